#include "commands.h"

#include "archive_session.h"
#include "json_output.h"
#include "listing.h"

#include <cstdio>

namespace kelpa::host {
namespace {

constexpr uint16_t kBuildDateQuery = 8;
constexpr uint16_t kBuildTimeQuery = 9;
constexpr size_t kAnswerSize = 64;

std::string TextAnswer(const FilterApi& api, uint16_t id) {
    char answer[kAnswerSize] = {};
    if (api.getInfo(answer, id) != 1) {
        return "?";
    }
    answer[kAnswerSize - 1] = '\0';
    return answer;
}

} // namespace

void PrintError(const std::string& message) {
    std::fprintf(stderr, "kelpa-host: %s\n", message.c_str());
}

int RunVersion(const FilterApi& api, const std::string& filterPath) {
    std::printf("kelpa-host %s\nfilter %s, built %s %s\n", KELPA_HOST_VERSION, filterPath.c_str(),
                TextAnswer(api, kBuildDateQuery).c_str(), TextAnswer(api, kBuildTimeQuery).c_str());
    return kExitOk;
}

int RunList(const FilterApi& api, const Options& options) {
    ArchiveSession session(api);
    std::string error;
    if (!session.Open(options.archive, options.charset, error)) {
        PrintError(error);
        return kExitFailure;
    }
    ListingOutcome outcome;
    if (options.json) {
        JsonListing json(stdout, options.archive, session.typeName(), session.fileId(),
                         session.charset());
        outcome = ListArchive(session, [&](const ListedEntry& entry) {
            json.Entry(session.recorder().section(), entry);
        });
        json.Finish(session.recorder().section(), outcome);
    } else {
        outcome = ListArchive(session, [](const ListedEntry& entry) {
            std::printf("%s\n", ListLine(entry).c_str());
        });
    }
    std::fflush(stdout);
    if (outcome.cancelled) {
        PrintError("cancelled");
        return kExitCancelled;
    }
    if (!outcome.complete) {
        PrintError(options.archive + ": " + outcome.error);
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace kelpa::host

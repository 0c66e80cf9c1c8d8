/*
 * Prints the filter's build details and lists an archive as a JSON document, JSON lines, bare
 * names or plain lines. A listing opens a session, passes each entry through the member selection
 * to the one printer chosen, and then turns the outcome into messages and an exit code. Those
 * messages go to stderr through PrintError, so they never mix into the listing on stdout.
 */
#include "commands.h"

#include "archive_session.h"
#include "json_output.h"
#include "listing.h"
#include "member_selection.h"
#include "progress_bar.h"
#include "shown_text.h"

#include <cstdio>
#include <functional>

namespace kelpa::host {
namespace {

constexpr uint16_t kBuildDateQuery = 8;
constexpr uint16_t kBuildTimeQuery = 9;
constexpr size_t kAnswerSize = 64;

// Any answer but 1 gives "?". The last byte is set to zero afterwards, so a text that fills the
// buffer ends after 63 characters.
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
    std::fprintf(stderr, "kelpa-host: %s\n", ShownMessage(message).c_str());
}

void PrintWarning(const std::string& archive, const ListingOutcome& outcome) {
    if (!outcome.warning.empty()) {
        PrintError(archive + ": warning: " + outcome.warning);
    }
}

void PrintStats(const Options& options, const ArchiveSession& session) {
    if (options.stats) {
        PrintError("the filter read " + std::to_string(session.bytesRead()) + " bytes of input");
    }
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
        // The JSON forms put an object on stdout even now, so their reader has something to parse;
        // the message on stderr comes as well.
        if (options.json || options.jsonLines) {
            std::printf("%s\n", OpenFailureJson(options.archive, error).c_str());
        }
        PrintError(error);
        return kExitFailure;
    }
    ListingHooks hooks;
    // Entries on a terminal show the progress themselves; the bar is for output sent elsewhere.
    hooks.showProgress = options.progress || (StderrIsTerminal() && !StdoutIsTerminal());
    hooks.progressAtOnce = options.progress;
    ListingOutcome outcome;
    // A reference, not a copy, so the printers see the section as the recorder holds it at each
    // entry.
    const SectionInfo& section = session.recorder().section();
    // MEMBER words and --exclude choose the entries shown, as for extract; the JSON count is
    // of the entries shown.
    MemberSelection selection(options.selectors, options.excludes);
    uint32_t shown = 0;
    // Runs the listing with show as the printer of the selected entries. The outer outcome keeps
    // the listing's own result for the exit code, while the returned copy carries the shown count:
    // 3 if three of ten entries were taken. The hook refers to show, so it must not be called once
    // this has returned.
    auto listed = [&](const std::function<void(const ListedEntry&)>& show) {
        hooks.onEntry = [&](const ListedEntry& entry) {
            if (selection.Takes(entry.name)) {
                ++shown;
                show(entry);
            }
            // Skipped entries get the same answer as shown ones, so the selection does not cut the
            // listing short.
            return false;
        };
        outcome = ListArchive(session, hooks);
        ListingOutcome counted = outcome;
        counted.entries = shown;
        return counted;
    };
    if (options.json) {
        JsonListing json(stdout, options.archive, session.typeName(), session.fileId(),
                         session.charset());
        // The listing runs while the argument of Finish is evaluated, so the entries are all
        // written before the document is closed.
        json.Finish(section, listed([&](const ListedEntry& entry) { json.Entry(section, entry); }));
    } else if (options.jsonLines) {
        JsonLines lines(stdout, options.archive, session.typeName(), session.fileId(),
                        session.charset());
        lines.Finish(listed([&](const ListedEntry& entry) { lines.Entry(section, entry); }));
    } else if (options.namesOnly) {
        listed(
            [](const ListedEntry& entry) { std::printf("%s\n", ShownText(entry.name).c_str()); });
    } else {
        std::string line;
        listed([&line](const ListedEntry& entry) { PrintListLine(entry, stdout, line); });
    }
    // Pushes the listing out before the messages below, which keeps the order right when both
    // streams end in one place.
    std::fflush(stdout);
    PrintStats(options, session);
    // Tested before completeness, or a cancelled listing that is also incomplete would be reported
    // as a plain failure.
    if (outcome.cancelled) {
        PrintError("cancelled");
        return kExitCancelled;
    }
    if (!outcome.complete) {
        PrintError(options.archive + ": " + outcome.error);
        return kExitFailure;
    }
    PrintWarning(options.archive, outcome);
    // Asked only after a complete listing: in one that broke off, a member may merely not have
    // been reached.
    std::vector<std::string> missing = selection.NotFound();
    for (const std::string& member : missing) {
        PrintError(options.archive + ": " + member + ": not found in archive");
    }
    // One unmatched member makes the command fail, although the listing itself is complete and the
    // JSON says so.
    return missing.empty() ? kExitOk : kExitFailure;
}

} // namespace kelpa::host

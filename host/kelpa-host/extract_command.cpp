#include "commands.h"

#include "archive_session.h"
#include "entry_extractor.h"
#include "extraction.h"
#include "extraction_modes.h"
#include "listing.h"
#include "parallel_extraction.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace kelpa::host {
namespace {

// Beyond this many threads the file system's own locks, not the processors, set the pace.
constexpr unsigned kDefaultJobs = 8;

// --jobs, or one thread per processor up to kDefaultJobs. Entries sent to standard output go
// one after another, in the archive's order, from one thread.
unsigned JobsFor(const Options& options) {
    if (options.toStdout) {
        return 1;
    }
    if (options.jobs != 0) {
        return options.jobs;
    }
    unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : std::min(processors, kDefaultJobs);
}

// --all takes regular files alone; the user hears, in one line, what else the archive held,
// counted by the filter as its listing passed each entry (so the same at any --jobs).
void PrintPassedOver(const std::string& archive, const ArchiveSession& session) {
    ListingNotes notes;
    if (!session.Notes(&notes)) {
        return;
    }
    const std::string passed = PassedOverText(notes);
    if (!passed.empty()) {
        PrintError(archive + ": " + passed + " passed over: kelpa extracts regular files");
    }
}

int Extract(ArchiveSession& session, const Options& options, WrittenNames& written,
            ParallelExtraction* threads) {
    Extractor extractor(session, options, ProgressFrom(options), written);
    if (options.hasAt) {
        if (!extractor.At(options.atRestart, options.atLogical)) {
            return kExitCancelled;
        }
        return extractor.failures() == 0 ? kExitOk : kExitFailure;
    }
    std::unique_ptr<ExtractionMode> mode = MakeExtractionMode(options, extractor, session, threads);
    ListingHooks hooks;
    hooks.onEntry = [&](const ListedEntry& entry) { return mode->OnEntry(entry); };
    hooks.onPause = [&]() { return mode->OnPause(); };
    // The threads' bar stands for the listing's: one bar, drawn by this thread alone.
    hooks.showProgress = threads == nullptr && ProgressFrom(options).show;
    hooks.progressAtOnce = options.progress;
    ListingOutcome listing = ListArchive(session, hooks);
    if (listing.cancelled || mode->cancelled()) {
        if (threads != nullptr) {
            threads->Cancel();
        } else if (!mode->cancelled()) {
            PrintError("cancelled");
        }
        return kExitCancelled;
    }
    if (!mode->TakeWaiting()) {
        return kExitCancelled;
    }
    bool listingFailed = !listing.complete && !listing.stopped;
    if (listingFailed) {
        PrintError(options.archive + ": " + listing.error);
    } else {
        PrintWarning(options.archive, listing);
    }
    if (!mode->Finish(options.archive)) {
        return kExitCancelled;
    }
    if (options.all) {
        PrintPassedOver(options.archive, session);
    }
    size_t asked = mode->asked();
    uint32_t failures = extractor.failures() + (threads != nullptr ? threads->failures() : 0);
    if (failures != 0 && asked > 1) {
        PrintError(std::to_string(failures) + " of " + std::to_string(asked) +
                   " entries not extracted");
    }
    return failures == 0 && !listingFailed ? kExitOk : kExitFailure;
}

} // namespace

int RunExtract(const FilterApi& api, const Options& options) {
    ArchiveSession session(api);
    std::string error;
    if (!session.Open(options.archive, options.charset, error)) {
        PrintError(error);
        return kExitFailure;
    }
    // Threads need the archive by its name, each to open it again; a copy of standard input or
    // of a pipe is read by this thread alone.
    unsigned jobs = JobsFor(options);
    WrittenNames written;
    std::unique_ptr<ParallelExtraction> threads;
    if (options.all && jobs > 1 && session.CanReopen()) {
        threads = std::make_unique<ParallelExtraction>(api, options, written);
        if (!threads->Start(jobs)) {
            threads.reset();
        }
    }
    int status = Extract(session, options, written, threads.get());
    if (threads != nullptr && options.stats) {
        uint64_t extracting = threads->bytesRead();
        PrintError("the filter read " + std::to_string(session.bytesRead() + extracting) +
                   " bytes of input: " + std::to_string(session.bytesRead()) + " listing, " +
                   std::to_string(extracting) + " extracting in " +
                   std::to_string(threads->threads()) + " threads");
    } else {
        PrintStats(options, session);
    }
    return status;
}

} // namespace kelpa::host

// What an extraction does with each entry the listing reports, one type per way of asking:
// entries chosen by name or index, every entry in this thread, or every entry on threads beside
// the listing. The listing asks each entry whether to pause after it, runs OnPause between two
// listing calls when it did, and after the listing the mode takes what still waits.
#pragma once

#include "archive_session.h"
#include "command_line.h"
#include "entry_extractor.h"
#include "listing.h"
#include "parallel_extraction.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kelpa::host {

class ExtractionMode {
public:
    virtual ~ExtractionMode() = default;

    // True to pause the listing after this entry, so that OnPause may take entries out.
    virtual bool OnEntry(const ListedEntry& entry) = 0;
    // Takes out what the last listing call paused for; false to end the listing.
    virtual bool OnPause() { return true; }
    // After the listing, also one that failed: takes out the entries still waiting. False when
    // the user cancelled.
    virtual bool TakeWaiting() { return true; }
    // After the listing and its message: what only the whole listing can decide. False when
    // the user cancelled.
    virtual bool Finish(const std::string& archive) {
        (void)archive;
        return true;
    }
    // How many entries were asked for, for the closing count of failures.
    virtual size_t asked() const = 0;

    bool cancelled() const { return cancelled_; }

protected:
    bool cancelled_ = false;
};

// The mode that `options` ask for; `threads` is null when this thread extracts.
std::unique_ptr<ExtractionMode> MakeExtractionMode(const Options& options, Extractor& extractor,
                                                   ArchiveSession& session,
                                                   ParallelExtraction* threads);

} // namespace kelpa::host

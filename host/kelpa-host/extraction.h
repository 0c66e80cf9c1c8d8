// Copying one entry out through VwDoSpecial, with a progress bar fed by the filter's progress
// reports and Ctrl-C passed back through the progress answer. A file is written under a
// temporary name and moved into place only when complete.
#pragma once

#include "archive_session.h"
#include "safe_file.h"

#include <cstdint>
#include <string>

namespace kelpa::host {

enum class ExtractStatus { Done, Failed, Cancelled };

struct ExtractReport {
    ExtractStatus status = ExtractStatus::Failed;
    std::string error;       // one line, for Failed
    bool notCreated = false; // Failed before anything was read: the file could not be made
};

struct ProgressOptions {
    bool show = false;        // draw the bar on stderr
    uint32_t interruptAt = 0; // test switch: raise SIGINT at this progress report (1-based)
};

// How a finished file is put in place.
struct FileTarget {
    std::string path;
    std::string entryName;    // the archive's name for it, under the -C folder; empty for -o
    bool replace = false;     // --force: an existing name is replaced
    bool hasModified = false; // the entry's listed date is known
    int64_t modified = 0;     // seconds since 1970, UTC
    int folder = -1;          // an open folder (EntryFolder) the file is made in, as `leaf`;
    std::string leaf;         // -1: the file is made by its path
};

// `mayExist` false: nothing had the target's name when it was looked at.
ExtractReport ExtractToFile(ArchiveSession& session, const EntryRef& entry,
                            const std::string& label, const FileTarget& target,
                            const ProgressOptions& progress, TemporaryNames& names,
                            bool mayExist = true);
ExtractReport ExtractToStdout(ArchiveSession& session, const EntryRef& entry,
                              const std::string& label, const ProgressOptions& progress);

} // namespace kelpa::host

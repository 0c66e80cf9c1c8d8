// Copying one entry out through VwDoSpecial, with a progress bar fed by the filter's progress
// reports and Ctrl-C passed back through the progress answer. A file that was not written
// completely is removed again.
#pragma once

#include "archive_session.h"

#include <string>

namespace kelpa::host {

enum class ExtractStatus { Done, Failed, Cancelled };

struct ExtractReport {
    ExtractStatus status = ExtractStatus::Failed;
    std::string error; // one line, for Failed
};

struct ProgressOptions {
    bool show = false;        // draw the bar on stderr
    uint32_t interruptAt = 0; // test switch: raise SIGINT at this progress report (1-based)
};

// Whether the bar is drawn by default: only when stderr is a terminal.
bool StderrIsTerminal();

ExtractReport ExtractToFile(ArchiveSession& session, const EntryRef& entry,
                            const std::string& label, const std::string& path,
                            const ProgressOptions& progress);
ExtractReport ExtractToStdout(ArchiveSession& session, const EntryRef& entry,
                              const std::string& label, const ProgressOptions& progress);

} // namespace kelpa::host

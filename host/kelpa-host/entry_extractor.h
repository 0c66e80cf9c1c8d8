// Taking one entry out to a file, to standard output or to -o FILE, with the checks that come
// before a write: a safe name, nothing in the way, never the archive itself. Its messages go to
// stderr at once, or, for a thread that extracts beside the listing, into a list that is
// printed later in the order of the archive.
#pragma once

#include "archive_session.h"
#include "command_line.h"
#include "extraction.h"
#include "listing.h"
#include "safe_file.h"
#include "safe_path.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace kelpa::host {

// The files this run has written, by their paths. A later copy of a name in the archive replaces
// the file that its earlier copy made, as with tar, while a file that was there before the run
// is kept unless --force. Two copies of a name give one path; a name spelt otherwise for one
// file ("a//b", a change of case on Windows) is refused as existing, the safe side to err on,
// and costs no normalized copy of every name. The threads of one run share one.
class WrittenNames {
public:
    void Add(const std::string& path);
    bool Has(const std::string& path) const;

private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> names_;
};

// A line an extraction has to say: a message for stderr, or with -v the name of a file written.
struct Said {
    std::string text;
    bool written = false;
};

// -v: the name of an entry written, as tar -v prints it: on stdout, or on stderr when the
// entries' bytes go to stdout.
void PrintWritten(const std::string& name, bool toStdout);

// The progress bar and the test switch that interrupts, as the options and environment ask.
ProgressOptions ProgressFrom(const Options& options);

class Extractor {
public:
    // With `messages`, every message is appended there instead of printed.
    Extractor(ArchiveSession& session, const Options& options, const ProgressOptions& progress,
              WrittenNames& written, std::vector<Said>* messages = nullptr);

    // Takes an entry of this session's listing by its index, or, once ByListedPosition is set,
    // an entry that another session listed by its position record. False when the user
    // cancelled: nothing more is to be done.
    bool One(const ListedEntry& entry);
    bool At(uint32_t restart, uint32_t logical);
    // Reports a failure that leaves the entry out; true, as the work goes on.
    bool Skip(const std::string& message);

    void ByListedPosition() { byListedPosition_ = true; }
    uint32_t failures() const { return failures_; }

private:
    // `seen` is what TargetRefusal saw of an entry's name under -C DIR; null for -o FILE.
    bool Write(const std::string& label, const EntryRef& ref, const FileTarget& target,
               const TargetState* seen);
    // Writes the entry into the folder held, where its name can be had without looking at the
    // folders; *done false when the long way must look (something other than a file to
    // replace has the name, or the folder is gone).
    bool InHeldFolder(const std::string& label, const EntryRef& ref, FileTarget& target,
                      const std::string& name, bool* done);
    bool Finish(const std::string& label, const std::string& path, const ExtractReport& report);
    void Say(const std::string& message);
    void SayWritten(const std::string& name);
    // Whether an existing file at `path` may be replaced: --force, or this run wrote it.
    bool MayReplace(const std::string& path) const;
    // Removes the file that TargetRefusal found where `name` wants a folder, when it may be
    // replaced; true when it is gone.
    bool ClearedTheWay(const std::string& name, const TargetState& seen);

    ArchiveSession& session_;
    const Options& options_;
    ProgressOptions progress_;
    WrittenNames& written_;
    std::vector<Said>* messages_;
    bool byListedPosition_ = false;
    TemporaryNames names_;
    EntryFolder folder_;     // the folder of the last file written by its entry's name
    std::string madeFolder_; // -o FILE: the folder of the last file written, known to exist
    uint32_t failures_ = 0;
};

} // namespace kelpa::host

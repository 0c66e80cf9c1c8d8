// Writing an extracted file without ever writing through what is already on disk. Where nothing
// has the target's name the file is created under it exclusively (never through a link), and a
// failed or cancelled extraction removes it again. Where a file must be replaced the data goes to
// a new file in the target's folder, one with no name where the file system can make one, else
// one created exclusively under a temporary name; once it is complete the old name is removed and
// the new file given the free name, so the name holds the old file, for a moment no file, then
// the whole new one. An existing file, a hard link to a file outside the target folder, or a
// symbolic link at the target is replaced as a name, never rewritten; a failed or cancelled
// extraction leaves no temporary file and the target as it was. A rename over the old file would
// replace it in one call, but ext4 then starts writing the new file's data out inside the rename,
// and the next run over the tree waits for those blocks to be freed: over a tree of small files
// that took four times as long in one thread (measured side by side on ext4 mounted with
// discard).
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace kelpa::host {

// Random tags for temporary names, seeded once: seeding a generator costs more than most small
// files take to write. Where the system can give a file with no name a name later (Linux, with
// /proc to name the open file by), replacements are made without temporary names at all.
class TemporaryNames {
public:
    TemporaryNames();
    // Eight hexadecimal digits.
    std::string NextTag();
    bool namelessFiles() const { return namelessFiles_; }

private:
    std::mt19937 random_;
    bool namelessFiles_ = false;
};

class TemporaryFile {
public:
    // With `folder`, an open folder (EntryFolder), every name given is a name inside it, and
    // the file is made there whatever has become of the names of the folders above; -1 for
    // names as they are. Windows takes names only.
    explicit TemporaryFile(int folder = -1);
    ~TemporaryFile() { Discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates a new, empty file in the folder of `target`: one with no name until Commit gives
    // it the target's, where the file system can make one (nothing is left behind whatever ends
    // the program, and the folder changes once, not three times), else one named with tags from
    // `names`. Returns it open for writing, or null with errno set.
    std::FILE* Create(const std::string& target, TemporaryNames& names);
    // Creates `target` itself, where nothing has its name (EEXIST when something has, even a
    // link); Commit then leaves it where it is, and Discard removes it.
    std::FILE* CreateInPlace(const std::string& target);
    // After the last write reached the file (flushed), before it is closed: gives the open file
    // this modification time (seconds since 1970, UTC), without looking its name up again.
    static void SetModified(std::FILE* file, int64_t seconds);
    // Moves the file to the target name. Without `replace` an existing target is left alone
    // and the move fails. False with a one-line reason. A file with no name is committed while
    // it is open, after its last write (closed, it would be gone); any other once it is closed.
    bool Commit(bool replace, std::string& error);
    bool nameless() const { return namelessFile_ >= 0; }
    // Removes the file if it has not been moved into place.
    void Discard();

private:
    int folder_; // what path_ and target_ are relative to
    std::string path_;
    std::string target_;
    bool inPlace_ = false;  // path_ is the target
    int namelessFile_ = -1; // the descriptor of a file with no name, until it has one
};

// The file a name leads to (links followed), kept so that each later name is checked against
// it with one look at that name alone.
class FileIdentity {
public:
    FileIdentity() = default;
    explicit FileIdentity(const std::string& path);
    // Whether `path` leads to this file: the same device and file number.
    bool Is(const std::string& path) const;
    // Whether the file of this device and number is this file. Windows, which has no numbers
    // without opening the file, answers yes: there every look goes by name.
    bool Is(uint64_t device, uint64_t file) const;

private:
#ifdef _WIN32
    std::string path_; // Windows' file numbers take opening the file: each look opens both
#else
    uint64_t device_ = 0;
    uint64_t file_ = 0;
    bool known_ = false;
#endif
};

} // namespace kelpa::host

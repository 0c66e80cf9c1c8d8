// Writing an extracted file without ever writing through what is already on disk: the data goes
// to a new file, created exclusively under a temporary name in the target's folder, which is
// renamed over the target once it is complete. An existing file, a hard link to a file outside
// the target folder, or a symbolic link at the target is replaced as a name, never rewritten;
// a failed or cancelled extraction removes its temporary file and leaves the target as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace kelpa::host {

// Random tags for temporary names, seeded once: seeding a generator costs more than most small
// files take to write.
class TemporaryNames {
public:
    TemporaryNames();
    // Eight hexadecimal digits.
    std::string NextTag();

private:
    std::mt19937 random_;
};

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() { Discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates a new, empty file in the folder of `target`, named with tags from `names`.
    // Returns it open for writing, or null with errno set.
    std::FILE* Create(const std::string& target, TemporaryNames& names);
    // After the last write reached the file (flushed), before it is closed: gives the open file
    // this modification time (seconds since 1970, UTC), without looking its name up again.
    static void SetModified(std::FILE* file, int64_t seconds);
    // Moves the file to the target name. Without `replace` an existing target is left alone
    // and the move fails. False with a one-line reason.
    bool Commit(bool replace, std::string& error);
    // Removes the file if it has not been moved into place.
    void Discard();

private:
    std::string path_;
    std::string target_;
};

// Whether both names are one file (the same device and file number; links followed).
bool SameFile(const std::string& a, const std::string& b);

} // namespace kelpa::host

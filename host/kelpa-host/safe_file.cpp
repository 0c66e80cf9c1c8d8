#include "safe_file.h"

#include "native_path.h"
#include "safe_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelpa::host {
namespace {

constexpr int kCreateAttempts = 100;
constexpr const char* kTemporaryPrefix = ".kelpa-";
constexpr const char* kTemporarySuffix = ".part";

// The folder part of the path, found without parsing the path into components (a name of
// megabytes would cost memory for each).
std::string FolderOf(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && !IsPathSeparator(path[end - 1])) {
        --end;
    }
    while (end > 1 && IsPathSeparator(path[end - 1])) {
        --end;
    }
    return end == 0 ? "." : path.substr(0, end);
}

// A new file opened for writing; fails rather than open a name that exists, even a link. A name
// inside an open folder where one is given.
std::FILE* CreateExclusive(int folder, const std::string& path) {
#ifdef _WIN32
    (void)folder;
    int fd = _wopen(NativePath(path).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
    std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
    if (folder != AT_FDCWD) {
        // O_EXCL never follows a link at the name either.
        int fd = openat(folder, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
        if (fd >= 0 && file == nullptr) {
            close(fd);
        }
        return file;
    }
    // "x" creates exclusively, which never follows a link at the name; "e" closes it on exec.
    // One open call: fdopen would ask the descriptor's flags once more for every file.
    std::FILE* file = std::fopen(path.c_str(), "wxe");
#endif
    return file;
}

#ifndef _WIN32
// How often a replacement removes what took the name again before it gives up.
constexpr int kReplaceAttempts = 3;

// Moves the file to a name that nothing has; EEXIST where something has it, even a link.
bool MoveToFreeName(int folder, const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    // One call that moves the name only where none exists, on file systems that offer it.
    if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
#endif
    // A hard link is made only where no name exists, which rename cannot promise.
    if (linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
        unlinkat(folder, from.c_str(), 0);
        return true;
    }
    struct stat existing;
    if (errno == EEXIST || fstatat(folder, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    // A file system without hard links: the name was free a moment ago.
    return renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

// Gives the open file with no name the name `to`, only where nothing has it (EEXIST).
bool LinkNameless(int fd, int folder, const std::string& to) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, path, folder, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Replaces what has the name by the finished file: the old name is removed, then the file is
// moved to the free name. A rename over an existing file would do it in one call, but ext4
// (auto_da_alloc) then starts writing the new file's data out inside the rename, which costs
// more than the whole rest of a small file's extraction; a rename to a free name does not. The
// name holds the old file until the new one is complete, then no file for a moment, then the
// whole new file. Something made under the name in that moment is removed in turn, as the old
// file was.
template <typename Place>
bool ReplaceWith(int folder, const std::string& to, Place placeAtFreeName) {
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        if (unlinkat(folder, to.c_str(), 0) != 0 && errno != ENOENT) {
            return false;
        }
        if (placeAtFreeName()) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}
#endif

bool MoveInto(int folder, const std::string& from, const std::string& to, bool replace) {
#ifdef _WIN32
    (void)folder;
    if (MoveFileExW(NativePath(from).c_str(), NativePath(to).c_str(),
                    replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0) {
        return true;
    }
    DWORD code = GetLastError();
    errno = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return false;
#else
    auto move = [&]() { return MoveToFreeName(folder, from, to); };
    return replace ? ReplaceWith(folder, to, move) : move();
#endif
}

#ifndef _WIN32
bool LinkInto(int fd, int folder, const std::string& to, bool replace) {
    auto link = [&]() { return LinkNameless(fd, folder, to); };
    return replace ? ReplaceWith(folder, to, link) : link();
}
#endif

#if defined(O_TMPFILE) && !defined(_WIN32)
// Test switch: replacements go through named temporary files, as on a file system that cannot
// make a file with no name.
constexpr const char* kNamedTemporariesVariable = "KELPA_HOST_TEST_NAMED_TEMPORARIES";
#endif

// Whether an open file with no name can be given one by its /proc name.
bool NamelessFilesWork() {
#if defined(O_TMPFILE) && !defined(_WIN32)
    struct stat status;
    return std::getenv(kNamedTemporariesVariable) == nullptr && stat("/proc/self/fd", &status) == 0;
#else
    return false;
#endif
}

#if defined(O_TMPFILE) && !defined(_WIN32)
// A new file with no name in `folder`; null with errno EOPNOTSUPP (or EISDIR or EINVAL, on
// systems that predate such files) where the file system cannot make one.
std::FILE* CreateNameless(int at, const std::string& folder, int* fd) {
    *fd = openat(at, folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    std::FILE* file = *fd < 0 ? nullptr : fdopen(*fd, "wb");
    if (*fd >= 0 && file == nullptr) {
        close(*fd);
    }
    return file;
}
#endif

} // namespace

TemporaryNames::TemporaryNames()
    : random_(std::random_device{}()), namelessFiles_(NamelessFilesWork()) {}

std::string TemporaryNames::NextTag() {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random_()));
    return tag;
}

#ifdef _WIN32
TemporaryFile::TemporaryFile(int) : folder_(-1) {}
#else
TemporaryFile::TemporaryFile(int folder) : folder_(folder < 0 ? AT_FDCWD : folder) {}
#endif

std::FILE* TemporaryFile::CreateInPlace(const std::string& target) {
    Discard();
    std::FILE* file = CreateExclusive(folder_, target);
    if (file != nullptr) {
        path_ = target;
        target_ = target;
        inPlace_ = true;
    }
    return file;
}

std::FILE* TemporaryFile::Create(const std::string& target, TemporaryNames& names) {
    Discard();
    inPlace_ = false;
#ifdef _WIN32
    std::string folder = FolderOf(target) + "/";
#else
    // Inside an open folder the target is a name of its own.
    std::string folder = folder_ == AT_FDCWD ? FolderOf(target) + "/" : std::string();
#endif
#if defined(O_TMPFILE) && !defined(_WIN32)
    if (names.namelessFiles()) {
        int fd = -1;
        if (std::FILE* file = CreateNameless(folder_, folder.empty() ? "." : folder, &fd)) {
            namelessFile_ = fd;
            target_ = target;
            return file;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return nullptr;
        }
    }
#endif
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string path = folder + kTemporaryPrefix + names.NextTag() + kTemporarySuffix;
        std::FILE* file = CreateExclusive(folder_, path);
        if (file != nullptr) {
            path_ = path;
            target_ = target;
            return file;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

void TemporaryFile::SetModified(std::FILE* file, int64_t seconds) {
#ifdef _WIN32
    struct _utimbuf times;
    times.actime = static_cast<time_t>(seconds);
    times.modtime = static_cast<time_t>(seconds);
    _futime(_fileno(file), &times);
#else
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    futimens(fileno(file), times);
#endif
}

bool TemporaryFile::Commit(bool replace, std::string& error) {
    if (inPlace_) {
        path_.clear();
        return true;
    }
#ifndef _WIN32
    const bool placed = nameless() ? LinkInto(namelessFile_, folder_, target_, replace)
                                   : MoveInto(folder_, path_, target_, replace);
    namelessFile_ = -1;
#else
    const bool placed = MoveInto(folder_, path_, target_, replace);
#endif
    if (!placed) {
        error = errno == EEXIST ? "exists (use --force to overwrite)"
                                : std::string("cannot write: ") + std::strerror(errno);
        Discard();
        return false;
    }
    path_.clear();
    return true;
}

void TemporaryFile::Discard() {
    namelessFile_ = -1; // goes with its descriptor, which the file's stream closes
    if (!path_.empty()) {
#ifdef _WIN32
        DeleteFileW(NativePath(path_).c_str());
#else
        unlinkat(folder_, path_.c_str(), 0);
#endif
        path_.clear();
    }
}

#ifdef _WIN32
FileIdentity::FileIdentity(const std::string& path) : path_(path) {}

bool FileIdentity::Is(const std::string& path) const {
    std::error_code ignored;
    // Most names looked at are new, which are no file at all.
    return !path_.empty() &&
           std::filesystem::exists(std::filesystem::symlink_status(NativePath(path), ignored)) &&
           std::filesystem::equivalent(NativePath(path_), NativePath(path), ignored);
}

bool FileIdentity::Is(uint64_t, uint64_t) const {
    return true;
}
#else
FileIdentity::FileIdentity(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        device_ = static_cast<uint64_t>(status.st_dev);
        file_ = static_cast<uint64_t>(status.st_ino);
        known_ = true;
    }
}

bool FileIdentity::Is(const std::string& path) const {
    struct stat status;
    return known_ && stat(path.c_str(), &status) == 0 &&
           Is(static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino));
}

bool FileIdentity::Is(uint64_t device, uint64_t file) const {
    return known_ && device == device_ && file == file_;
}
#endif

} // namespace kelpa::host

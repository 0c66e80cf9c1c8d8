#include "safe_file.h"

#include "native_path.h"
#include "safe_path.h"

#include <cerrno>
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

// A new file opened for writing; fails rather than open a name that exists, even a link.
std::FILE* CreateExclusive(const std::string& path) {
#ifdef _WIN32
    int fd = _wopen(NativePath(path).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
    std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
#endif
    return file;
}

bool MoveInto(const std::string& from, const std::string& to, bool replace) {
#ifdef _WIN32
    if (MoveFileExW(NativePath(from).c_str(), NativePath(to).c_str(),
                    replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0) {
        return true;
    }
    DWORD code = GetLastError();
    errno = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return false;
#else
    if (replace) {
        return std::rename(from.c_str(), to.c_str()) == 0;
    }
#ifdef RENAME_NOREPLACE
    // One call that moves the name only where none exists, on file systems that offer it.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
#endif
    // A hard link is made only where no name exists, which rename cannot promise.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    struct stat existing;
    if (errno == EEXIST || lstat(to.c_str(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    // A file system without hard links: the name was free a moment ago.
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

} // namespace

TemporaryNames::TemporaryNames() : random_(std::random_device{}()) {}

std::string TemporaryNames::NextTag() {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random_()));
    return tag;
}

std::FILE* TemporaryFile::CreateInPlace(const std::string& target) {
    Discard();
    std::FILE* file = CreateExclusive(target);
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
    std::string folder = FolderOf(target);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string path = folder + "/" + kTemporaryPrefix + names.NextTag() + kTemporarySuffix;
        std::FILE* file = CreateExclusive(path);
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
    if (!MoveInto(path_, target_, replace)) {
        error = errno == EEXIST ? "exists (use --force to overwrite)"
                                : std::string("cannot write: ") + std::strerror(errno);
        Discard();
        return false;
    }
    path_.clear();
    return true;
}

void TemporaryFile::Discard() {
    if (!path_.empty()) {
#ifdef _WIN32
        DeleteFileW(NativePath(path_).c_str());
#else
        std::remove(path_.c_str());
#endif
        path_.clear();
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ignored;
    return std::filesystem::equivalent(NativePath(a), NativePath(b), ignored);
}

} // namespace kelpa::host

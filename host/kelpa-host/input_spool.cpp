#include "input_spool.h"

#include "progress_bar.h"
#include "shown_text.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kelpa::host {
namespace {

constexpr size_t kCopyBuffer = 64 * 1024;
// A copy shorter than this says nothing: most pipes are done long before.
constexpr std::chrono::seconds kQuietCopy(2);
constexpr std::chrono::milliseconds kRedrawEvery(250);
constexpr double kMebibyte = 1024.0 * 1024.0;

// The line on stderr that tells how much has been copied, for a terminal only.
class SpoolProgress {
public:
    explicit SpoolProgress(const std::string& label)
        : show_(StderrIsTerminal()), label_(ShownText(label)),
          start_(std::chrono::steady_clock::now()), next_(start_ + kQuietCopy) {}
    ~SpoolProgress() {
        if (drawn_) {
            std::fputc('\n', stderr);
        }
    }
    SpoolProgress(const SpoolProgress&) = delete;
    SpoolProgress& operator=(const SpoolProgress&) = delete;

    void Copied(uint64_t bytes) {
        if (!show_) {
            return;
        }
        auto now = std::chrono::steady_clock::now();
        if (now < next_) {
            return;
        }
        next_ = now + kRedrawEvery;
        drawn_ = true;
        double seconds = std::chrono::duration<double>(now - start_).count();
        std::fprintf(stderr, "\rcopying %s to a temporary file: %.1f MiB in %.0f s ",
                     label_.c_str(), static_cast<double>(bytes) / kMebibyte, seconds);
        std::fflush(stderr);
    }

private:
    bool show_;
    std::string label_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point next_;
    bool drawn_ = false;
};

#ifdef _WIN32
// The runtime's tmpfile creates its file in the root of the drive, which a user may not write
// to; the user's temporary folder (TMP, TEMP) is used instead, and the file goes when closed.
std::FILE* AnonymousTemporaryFile() {
    char folder[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "klp", 0, path) == 0) {
        return nullptr;
    }
    int fd =
        _open(path, _O_CREAT | _O_TRUNC | _O_RDWR | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
    return fd < 0 ? nullptr : _fdopen(fd, "w+b");
}
#else
constexpr const char* kTemporaryFolderVariable = "TMPDIR";
constexpr const char* kDefaultTemporaryFolder = "/tmp";

// The runtime's tmpfile ignores TMPDIR; a user who points it at a larger disk means it.
std::FILE* AnonymousTemporaryFile() {
    std::string pattern = TemporaryFolder() + "/kelpa-input-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        return nullptr;
    }
    unlink(name.data()); // nothing is left behind, whatever ends the program
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}
#endif

} // namespace

std::string TemporaryFolder() {
#ifdef _WIN32
    char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    return length == 0 || length > MAX_PATH ? std::string() : std::string(folder, length);
#else
    const char* folder = std::getenv(kTemporaryFolderVariable);
    return folder != nullptr && *folder != '\0' ? folder : kDefaultTemporaryFolder;
#endif
}

std::FILE* SpoolToTemporaryFile(std::FILE* from, const std::string& label) {
#ifdef _WIN32
    _setmode(_fileno(from), _O_BINARY);
#endif
    std::FILE* spool = AnonymousTemporaryFile();
    if (spool == nullptr) {
        return nullptr;
    }
    SpoolProgress progress(label);
    std::vector<char> buffer(kCopyBuffer);
    uint64_t copied = 0;
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), from)) > 0) {
        if (std::fwrite(buffer.data(), 1, n, spool) != n) {
            std::fclose(spool);
            return nullptr;
        }
        copied += n;
        progress.Copied(copied);
    }
    if (std::ferror(from) != 0 || std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) {
        std::fclose(spool);
        return nullptr;
    }
    return spool;
}

} // namespace kelpa::host

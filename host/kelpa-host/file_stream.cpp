#include "file_stream.h"

#include "native_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>
#else
#include <unistd.h>
#endif

namespace kelpa::host {
namespace {

FileStream* Self(HostStream* stream) {
    return reinterpret_cast<FileStream*>(stream);
}

constexpr int32_t kOk = 0;
constexpr int32_t kFailed = 1;
constexpr uint32_t kNarrowName = 0;

int SeekFile(std::FILE* file, int whence, int64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, offset, whence);
#else
    return fseeko(file, static_cast<off_t>(offset), whence);
#endif
}

int64_t TellFile(std::FILE* file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return static_cast<int64_t>(ftello(file));
#endif
}

// The filter seeks from the start (origin 0) or from the current position.
int Whence(uint32_t origin) {
    return origin == 0 ? SEEK_SET : SEEK_CUR;
}

// Big enough that a listing of small files reads many entries per call to the system, and the
// decoder's reads of 32 KiB fit it twice.
constexpr size_t kReadBuffer = 128 * 1024;
// A fill that reads on close after the buffered bytes doubles, up to kReadBuffer; one after a
// jump reads this much again, so that a listing that seeks past large entries reads little more
// than their headers.
constexpr size_t kFirstFill = 8 * 1024;
// Reading on keeps this much of what came before, in room of its own beside the fill: in one
// thread the extraction of the entries the listing has just passed seeks back into it, and finds
// them there instead of reading them from the system once more.
constexpr size_t kKeptBehind = 16 * 1024;

bool ReadsOn(const FileStream* self, uint64_t at) {
    const uint64_t end = self->bufferStart + self->bufferLength;
    return self->bufferLength != 0 && at >= end && at - end < self->fillSize;
}

// Reads at a place of the file, whatever the stream's own position: up to `count` bytes, fewer
// only at the end of the file. False when the system fails.
bool ReadAt(std::FILE* file, uint64_t at, unsigned char* into, size_t count, size_t* got) {
    *got = 0;
#ifdef _WIN32
    const int fd = _fileno(file);
    if (_lseeki64(fd, static_cast<int64_t>(at), SEEK_SET) < 0) {
        return false;
    }
    while (*got < count) {
        const int n = _read(fd, into + *got, static_cast<unsigned>(count - *got));
        if (n <= 0) {
            return n == 0;
        }
        *got += static_cast<size_t>(n);
    }
#else
    const int fd = fileno(file);
    while (*got < count) {
        const ssize_t n = pread(fd, into + *got, count - *got, static_cast<off_t>(at + *got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        *got += static_cast<size_t>(n);
    }
#endif
    return true;
}

// Fills the buffer so that it holds `wanted` bytes at `at` where the input has them. Close
// after its end, the buffer reads on from there, the bytes passed over too, and keeps what it
// holds before them as far as room is left; anywhere else it starts afresh at `at`.
void Fill(FileStream* self, uint64_t at, size_t wanted) {
    unsigned char* buffer = self->readBuffer.get();
    const uint64_t end = self->bufferStart + self->bufferLength;
    size_t n = 0;
    if (ReadsOn(self, at)) {
        const size_t fill = std::max(std::min(self->fillSize * 2, kReadBuffer),
                                     static_cast<size_t>(at - end) + wanted);
        if (fill <= kReadBuffer) {
            const size_t keep = std::min(self->bufferLength, kKeptBehind);
            std::memmove(buffer, buffer + self->bufferLength - keep, keep);
            self->fillSize = fill;
            self->readFailed = !ReadAt(self->file, end, buffer + keep, fill, &n);
            self->bytesFetched += n;
            self->bufferStart = end - keep;
            self->bufferLength = keep + n;
            return;
        }
    }
    self->fillSize = std::max(kFirstFill, wanted);
    self->readFailed = !ReadAt(self->file, at, buffer, self->fillSize, &n);
    self->bytesFetched += n;
    self->bufferStart = at;
    self->bufferLength = n;
}

// A buffered input's read: what the buffer holds at the position, else the buffer filled from
// there. A request as big as the buffer that it does not hold goes straight to the caller.
int32_t BufferedRead(FileStream* self, unsigned char* into, uint32_t count, uint32_t* got) {
    size_t delivered = 0;
    while (delivered < count && !self->readFailed) {
        const uint64_t at = self->readPosition;
        if (at >= self->bufferStart && at - self->bufferStart < self->bufferLength) {
            const size_t offset = static_cast<size_t>(at - self->bufferStart);
            const size_t n = std::min<size_t>(count - delivered, self->bufferLength - offset);
            std::memcpy(into + delivered, self->readBuffer.get() + offset, n);
            delivered += n;
            self->readPosition += n;
            continue;
        }
        size_t n = 0;
        const size_t wanted = count - delivered;
        if (wanted >= kReadBuffer) {
            self->readFailed = !ReadAt(self->file, at, into + delivered, wanted, &n);
            self->bytesFetched += n;
            delivered += n;
            self->readPosition += n;
            break;
        }
        Fill(self, at, wanted);
        if (at < self->bufferStart || at - self->bufferStart >= self->bufferLength) {
            break; // the end of the input
        }
    }
    *got = static_cast<uint32_t>(delivered);
    self->bytesRead += delivered;
    return self->readFailed ? kFailed : kOk;
}

// A buffered input's seek moves its position only; as with a file, no place before the start.
int32_t BufferedSeek(FileStream* self, uint32_t origin, int64_t distance) {
    const int64_t base = origin == 0 ? 0 : static_cast<int64_t>(self->readPosition);
    if ((distance < 0 && base + distance < 0) || (distance > 0 && base > INT64_MAX - distance)) {
        return kFailed;
    }
    self->readPosition = static_cast<uint64_t>(base + distance);
    return kOk;
}

// The filter relies on a full count except at the end of the input, which fread gives.
int32_t Read(HostStream* stream, void* buffer, uint32_t count, uint32_t* got) {
    if (Self(stream)->readBuffer != nullptr) {
        return BufferedRead(Self(stream), static_cast<unsigned char*>(buffer), count, got);
    }
    size_t n = std::fread(buffer, 1, count, Self(stream)->file);
    *got = static_cast<uint32_t>(n);
    Self(stream)->bytesRead += n;
    return std::ferror(Self(stream)->file) != 0 ? kFailed : kOk;
}

int32_t Write(HostStream* stream, const void* buffer, uint32_t count, uint32_t* written) {
    size_t n = std::fwrite(buffer, 1, count, Self(stream)->file);
    *written = static_cast<uint32_t>(n);
    Self(stream)->bytesWritten += n;
    if (n != count) {
        Self(stream)->writeFailed = true;
        return kFailed;
    }
    return kOk;
}

// A seek forward from where an output stands passes over a sparse file's hole. POSIX file
// systems keep what is never written as a hole by themselves; NTFS does so only in a file marked
// sparse, so the file is marked at its first such seek (a file system without sparse files
// refuses, and then holds the zeros). Only an output has a write buffer.
void KeepHoles(FileStream* self, uint32_t origin, int64_t distance) {
#ifdef _WIN32
    if (origin != 0 && distance > 0 && !self->holesKept && self->writeBuffer != nullptr) {
        DWORD returned = 0;
        auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(self->file)));
        DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        self->holesKept = true;
    }
#else
    (void)self;
    (void)origin;
    (void)distance;
#endif
}

int32_t Seek(HostStream* stream, uint32_t origin, uint32_t offset) {
    // A 32-bit seek from the current position carries a signed distance.
    int64_t distance = origin == 0 ? static_cast<int64_t>(offset)
                                   : static_cast<int64_t>(static_cast<int32_t>(offset));
    if (Self(stream)->readBuffer != nullptr) {
        return BufferedSeek(Self(stream), origin, distance);
    }
    KeepHoles(Self(stream), origin, distance);
    return SeekFile(Self(stream)->file, Whence(origin), distance) == 0 ? kOk : kFailed;
}

int32_t Seek64(HostStream* stream, uint32_t origin, uint64_t offset) {
    if (Self(stream)->readBuffer != nullptr) {
        return BufferedSeek(Self(stream), origin, static_cast<int64_t>(offset));
    }
    KeepHoles(Self(stream), origin, static_cast<int64_t>(offset));
    return SeekFile(Self(stream)->file, Whence(origin), static_cast<int64_t>(offset)) == 0
               ? kOk
               : kFailed;
}

int64_t StreamPosition(const FileStream* self) {
    if (self->readBuffer != nullptr) {
        return static_cast<int64_t>(self->readPosition);
    }
    return self->file != nullptr ? TellFile(self->file) : -1;
}

int32_t Tell(HostStream* stream, uint32_t* position) {
    int64_t at = StreamPosition(Self(stream));
    *position = static_cast<uint32_t>(at);
    return at < 0 ? kFailed : kOk;
}

int32_t Tell64(HostStream* stream, uint64_t* position) {
    int64_t at = StreamPosition(Self(stream));
    *position = static_cast<uint64_t>(at);
    return at < 0 ? kFailed : kOk;
}

int32_t GetInfo(HostStream* stream, uint32_t id, void* buffer) {
    switch (id) {
    case KELPA_INFO_HAS_SEEK64:
        return kOk;
    case KELPA_INFO_FILE_NAME: {
        auto* out = static_cast<char*>(buffer);
        std::memset(out, 0, KELPA_FILE_NAME_SIZE);
        const std::string& name = Self(stream)->fileName;
        std::memcpy(out, name.data(), std::min<size_t>(name.size(), KELPA_FILE_NAME_SIZE - 1));
        return kOk;
    }
    case KELPA_INFO_NAME_KIND:
        std::memcpy(buffer, &kNarrowName, sizeof kNarrowName);
        return kOk;
    default:
        return kFailed;
    }
}

} // namespace

FileStream::FileStream() {
    ops.reserved0 = nullptr;
    ops.Read = &Read;
    ops.Write = &Write;
    ops.Seek = &Seek;
    ops.Tell = &Tell;
    ops.GetInfo = &GetInfo;
    ops.reserved6 = nullptr;
    ops.Seek64 = &Seek64;
    ops.Tell64 = &Tell64;
}

FileStream::~FileStream() {
    Close();
}

bool FileStream::OpenForReading(const std::string& path) {
#ifdef _WIN32
    file = _wfopen(NativePath(path).c_str(), L"rb");
#else
    file = std::fopen(path.c_str(), "rb");
#endif
    ownsFile = file != nullptr;
    fileName = BaseName(path);
    return file != nullptr;
}

void FileStream::Adopt(std::FILE* opened, const std::string& name) {
    file = opened;
    ownsFile = true;
    fileName = BaseName(name);
}

void FileStream::BufferWrites(size_t size) {
    writeBuffer = std::make_unique<char[]>(size);
    // The runtime takes the size only with a buffer of the caller's; its own would be 4 KiB.
    std::setvbuf(file, writeBuffer.get(), _IOFBF, size);
}

void FileStream::BufferReads() {
    readBuffer = std::make_unique<unsigned char[]>(kKeptBehind + kReadBuffer);
    bufferStart = 0;
    bufferLength = 0;
    readPosition = 0;
}

size_t FileStream::Peek(void* into, size_t count) {
    uint64_t kept = readPosition;
    uint64_t counted = bytesRead;
    readPosition = 0;
    uint32_t got = 0;
    Read(host(), into, static_cast<uint32_t>(count), &got);
    readPosition = kept;
    bytesRead = counted;
    readFailed = false; // the filter's reads try again, as after a rewind
    return got;
}

uint64_t FileStream::Position() const {
    int64_t at = StreamPosition(this);
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

uint64_t FileStream::Size() const {
    if (file == nullptr) {
        return 0;
    }
    int64_t at = TellFile(file);
    if (at < 0 || SeekFile(file, SEEK_END, 0) != 0) {
        return 0;
    }
    int64_t end = TellFile(file);
    SeekFile(file, SEEK_SET, at);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

void FileStream::AttachStdout() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    file = stdout;
    ownsFile = false;
}

bool FileStream::Flush() {
    return file != nullptr && std::fflush(file) == 0 && !writeFailed;
}

bool FileStream::Close() {
    if (file == nullptr) {
        return !writeFailed;
    }
    bool ok = std::fflush(file) == 0 && !writeFailed;
    if (ownsFile) {
        ok = std::fclose(file) == 0 && ok;
    }
    file = nullptr;
    return ok;
}

std::string BaseName(const std::string& path) {
#ifdef _WIN32
    size_t slash = path.find_last_of("\\/");
#else
    size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace kelpa::host

#include "file_stream.h"

#include "native_path.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>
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

// The filter relies on a full count except at the end of the input, which fread gives.
int32_t Read(HostStream* stream, void* buffer, uint32_t count, uint32_t* got) {
    size_t n = std::fread(buffer, 1, count, Self(stream)->file);
    *got = static_cast<uint32_t>(n);
    Self(stream)->bytesRead += n;
    return std::ferror(Self(stream)->file) != 0 ? kFailed : kOk;
}

int32_t Write(HostStream* stream, const void* buffer, uint32_t count, uint32_t* written) {
    size_t n = std::fwrite(buffer, 1, count, Self(stream)->file);
    *written = static_cast<uint32_t>(n);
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
    KeepHoles(Self(stream), origin, distance);
    return SeekFile(Self(stream)->file, Whence(origin), distance) == 0 ? kOk : kFailed;
}

int32_t Seek64(HostStream* stream, uint32_t origin, uint64_t offset) {
    KeepHoles(Self(stream), origin, static_cast<int64_t>(offset));
    return SeekFile(Self(stream)->file, Whence(origin), static_cast<int64_t>(offset)) == 0
               ? kOk
               : kFailed;
}

int32_t Tell(HostStream* stream, uint32_t* position) {
    int64_t at = TellFile(Self(stream)->file);
    *position = static_cast<uint32_t>(at);
    return at < 0 ? kFailed : kOk;
}

int32_t Tell64(HostStream* stream, uint64_t* position) {
    int64_t at = TellFile(Self(stream)->file);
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

uint64_t FileStream::Position() const {
    int64_t at = file != nullptr ? TellFile(file) : -1;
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

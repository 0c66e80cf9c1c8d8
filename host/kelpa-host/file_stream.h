// A host stream over a file: the input the filter reads from, or the output an extraction
// writes to. The HostStream table comes first, so the filter's stream pointer is this object.
#pragma once

#include <kelpa/host_abi.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kelpa::host {

struct FileStream {
    HostStream ops; // must stay first
    std::FILE* file = nullptr;
    bool ownsFile = false;
    std::string fileName; // what GetInfo 3 reports: the file's own name, without folders
    bool writeFailed = false;
    bool holesKept = false;              // Windows: the output file is marked sparse
    uint64_t bytesRead = 0;              // all that Read delivered, for --stats
    uint64_t bytesFetched = 0;           // BufferReads: all that came from the system
    uint64_t bytesWritten = 0;           // all that Write took, for a copy cut short
    std::unique_ptr<char[]> writeBuffer; // BufferWrites: outlives the file, which Close closes
    // BufferReads: the input's bytes from bufferStart on, read from the file at their place, and
    // where the filter stands; a seek moves only readPosition.
    std::unique_ptr<unsigned char[]> readBuffer;
    uint64_t bufferStart = 0;
    size_t bufferLength = 0;
    size_t fillSize = 0; // what the next fill reads (file_stream.cpp)
    uint64_t readPosition = 0;
    bool readFailed = false; // sticky, as a stream's error flag is

    FileStream();
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Returns false with errno set when the file cannot be opened.
    bool OpenForReading(const std::string& path);
    // Takes over a file already open (a temporary file), which Close closes.
    void Adopt(std::FILE* opened, const std::string& name);
    // Before the first write: writes go out through a buffer of this size, this stream's own.
    void BufferWrites(size_t size);
    // An input from its start: reads go through a buffer of this stream's own, filled by reads
    // at a place of the file, so that a seek inside it keeps it and each byte the filter reads
    // comes from the system once.
    void BufferReads();
    // Up to `count` bytes from the input's start, without moving or counting them as read.
    size_t Peek(void* into, size_t count);
    // Standard output, switched to binary on Windows so that bytes pass unchanged.
    void AttachStdout();
    // Hands what is buffered to the file; false when the data could not all be written.
    bool Flush();
    // Flushes and closes; false when the data could not all be written.
    bool Close();

    // The current position and the size of the file, for a progress bar.
    uint64_t Position() const;
    uint64_t Size() const;

    HostStream* host() { return &ops; }
};

// The last component of a path, as a host reports an input's name.
std::string BaseName(const std::string& path);

} // namespace kelpa::host

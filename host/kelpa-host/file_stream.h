// A host stream over a file: the input the filter reads from, or the output an extraction
// writes to. The HostStream table comes first, so the filter's stream pointer is this object.
#pragma once

#include <kelpa/host_abi.h>

#include <cstdio>
#include <string>

namespace kelpa::host {

struct FileStream {
    HostStream ops; // must stay first
    std::FILE* file = nullptr;
    bool ownsFile = false;
    std::string fileName; // what GetInfo 3 reports: the file's own name, without folders
    bool writeFailed = false;

    FileStream();
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Returns false with errno set when the file cannot be opened.
    bool OpenForReading(const std::string& path);
    bool CreateForWriting(const std::string& path);
    // Standard output, switched to binary on Windows so that bytes pass unchanged.
    void AttachStdout();
    // Flushes and closes; false when the data could not all be written.
    bool Close();

    HostStream* host() { return &ops; }
};

// The last component of a path, as a host reports an input's name.
std::string BaseName(const std::string& path);

} // namespace kelpa::host

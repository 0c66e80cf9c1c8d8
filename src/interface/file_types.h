// The file types the filter handles, by the ids the host assigns them.
#pragma once

#include <kelpa/host_abi.h>

#include <cstddef>
#include <cstdint>

namespace kelpa {

struct FileType {
    uint16_t fileId;
    const char* typeName;
};

constexpr FileType kFileTypeTable[] = {
    {KELPA_FILE_ID_COMPRESS, "UNIX Compress"},
    {KELPA_FILE_ID_TAR, "Tar"},
};
constexpr size_t kFileTypeCount = sizeof kFileTypeTable / sizeof kFileTypeTable[0];

} // namespace kelpa

#include "tar/tar_block.h"

#include "decode/block_reader.h"
#include "tar/tar_header.h"

namespace kelpa {

const uint8_t* ReadTarBlock(FilterProc* fp) {
    const uint16_t got = ReadBlock(static_cast<uint16_t>(kTarBlockSize), fp);
    if (fp->reader.failed != 0 || fp->reader.atEnd != 0 || got != kTarBlockSize) {
        return nullptr;
    }
    return fp->reader.block;
}

size_t AppendFieldText(char* dest, size_t length, size_t limit, const uint8_t* field,
                       size_t width) {
    for (size_t i = 0; i < width && length < limit && field[i] != '\0'; ++i) {
        dest[length++] = static_cast<char>(field[i]);
    }
    return length;
}

} // namespace kelpa

/*
 * Fetches whole blocks into the reader's one buffer, which the next read overwrites, and copies
 * bounded text out of header fields.
 */
#include "tar/tar_block.h"

#include "decode/block_reader.h"
#include "tar/tar_header.h"

#include <cstring>

namespace kelpa {

const uint8_t* ReadTarBlock(FilterProc* fp) {
    const uint16_t got = ReadBlock(static_cast<uint16_t>(kTarBlockSize), fp);
    // A short block is refused too, so callers may index all 512 bytes.
    if (fp->reader.failed != 0 || fp->reader.atEnd != 0 || got != kTarBlockSize) {
        return nullptr;
    }
    return fp->reader.block;
}

size_t AppendFieldText(char* dest, size_t length, size_t limit, const uint8_t* field,
                       size_t width) {
    // With length 250, limit 255 and width 100, at most 5 bytes are taken; a length past the limit
    // gives 0 instead of wrapping.
    const size_t room = length < limit ? limit - length : 0;
    const size_t most = width < room ? width : room;
    const void* nul = std::memchr(field, '\0', most);
    const size_t count =
        nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : most;
    std::memcpy(dest + length, field, count);
    return length + count;
}

} // namespace kelpa

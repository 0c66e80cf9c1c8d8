// GNU long names. The record's size tells how many blocks the name takes, so a name of exactly
// 512 or 1024 characters (whose NUL opens a block of zeros) is read whole and the zero block is
// taken as the name's, not as the archive's end.
#include "tar/long_name.h"

#include "tar/entry_records.h"
#include "tar/tar_block.h"
#include "tar/tar_header.h"

#include <cstdint>
#include <cstring>

namespace kelpa {
namespace {

// The text of a block: up to its first NUL.
size_t TextLength(const uint8_t* block) {
    const void* nul = std::memchr(block, '\0', kTarBlockSize);
    return nul == nullptr ? kTarBlockSize
                          : static_cast<size_t>(static_cast<const uint8_t*>(nul) - block);
}

} // namespace

Outcome ReadLongName(uint64_t size, EntryInfo* entry, FilterProc* fp) {
    entry->nameStorage[0] = '\0';
    if (size > kMaxLongNameSize) {
        return Outcome::kDamagedHeader;
    }
    const uint64_t blocks = BlocksOf(size);
    // The whole record and a NUL, in one growth: the size is bounded above.
    if (!GrowNameStorage(entry, static_cast<size_t>(blocks * kTarBlockSize))) {
        return Outcome::kReadError;
    }
    size_t length = 0;
    bool ended = false; // a NUL was met: later blocks are padding
    for (uint64_t i = 0; i < blocks; ++i) {
        const uint8_t* block = ReadTarBlock(fp);
        if (block == nullptr) {
            return Outcome::kReadError;
        }
        if (ended) {
            continue;
        }
        const size_t text = TextLength(block);
        std::memcpy(entry->nameStorage + length, block, text);
        length += text;
        ended = text < kTarBlockSize;
    }
    entry->nameStorage[length] = '\0';
    return Outcome::kOk;
}

Outcome PassOverLongRecord(uint64_t size, FilterProc* fp) {
    for (uint64_t i = BlocksOf(size); i > 0; --i) {
        if (ReadTarBlock(fp) == nullptr) {
            return Outcome::kReadError;
        }
    }
    return Outcome::kOk;
}

} // namespace kelpa

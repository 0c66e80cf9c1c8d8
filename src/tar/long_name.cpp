// GNU long names. The header's size tells how many blocks the name takes, so a name of exactly
// 512 or 1024 characters (whose NUL opens a block of zeros) is read whole and the zero block is
// taken as the name's, not as the archive's end. Only a record whose size is unusable falls back
// to finding the end by the NULs: a block whose last byte is not NUL is followed by another.
#include "tar/long_name.h"

#include "tar/entry_records.h"
#include "tar/tar_block.h"
#include "tar/tar_header.h"
#include "tar/tar_layout.h"

#include <cstdint>
#include <cstring>

namespace kelpa {
namespace {

bool SizeIsUsable(uint64_t size) {
    return size > 0 && size <= kMaxLongNameSize;
}

uint64_t BlocksOf(uint64_t size) {
    return size / kTarBlockSize + (size % kTarBlockSize != 0);
}

// 0 with the block in *block, 1 when the read failed or the input ended, 2 for an
// end-of-archive block.
uint16_t ReadNameBlock(FilterProc* fp, const uint8_t** block) {
    *block = ReadTarBlock(fp);
    if (*block == nullptr) {
        return 1;
    }
    return IsEndOfArchiveBlock(*block) ? 2 : 0;
}

// Appends textLength bytes of the block to the name, which holds *length characters, after
// making room for `room` more (the text and, past it, the terminating NUL). False when the heap
// refuses.
bool AppendNameText(const uint8_t* block, size_t textLength, size_t room, EntryInfo* entry,
                    size_t* length) {
    if (!GrowNameStorage(entry, *length + room)) {
        return false;
    }
    std::memcpy(entry->nameStorage + *length, block, textLength);
    *length += textLength;
    entry->nameStorage[*length] = '\0';
    return true;
}

// The text of the first `limit` bytes of a block: up to the first NUL.
size_t TextLength(const uint8_t* block, size_t limit) {
    const void* nul = std::memchr(block, '\0', limit);
    return nul == nullptr ? limit : static_cast<size_t>(static_cast<const uint8_t*>(nul) - block);
}

uint16_t ReadNameBySize(uint64_t size, EntryInfo* entry, size_t* length, FilterProc* fp) {
    bool ended = false; // a NUL was met: later blocks are padding
    for (uint64_t at = 0; at < size; at += kTarBlockSize) {
        const uint8_t* block = ReadTarBlock(fp);
        if (block == nullptr) {
            return 1;
        }
        if (ended) {
            continue;
        }
        const bool last = size - at <= kTarBlockSize;
        const size_t limit = last ? static_cast<size_t>(size - at) : kTarBlockSize;
        const size_t text = TextLength(block, limit);
        // A block that is not the last gets room for all of it, as in a name ended by NULs.
        if (!AppendNameText(block, text, last ? text : kTarBlockSize, entry, length)) {
            return 1;
        }
        ended = text < limit;
    }
    return 0;
}

uint16_t ReadNameByNuls(EntryInfo* entry, size_t* length, FilterProc* fp) {
    const uint8_t* block = nullptr;
    for (;;) {
        const uint16_t status = ReadNameBlock(fp, &block);
        if (status != 0) {
            return status;
        }
        const bool continued = block[kTarBlockSize - 1] != '\0';
        const size_t text = TextLength(block, kTarBlockSize);
        if (!AppendNameText(block, text, continued ? kTarBlockSize : text, entry, length)) {
            return 1;
        }
        if (!continued) {
            return 0;
        }
    }
}

} // namespace

uint16_t ReadLongName(uint64_t size, EntryInfo* entry, size_t* length, FilterProc* fp) {
    entry->nameStorage[0] = '\0';
    // The length is carried while the name grows, so that appending a block costs the block,
    // not the whole name: a name of many megabytes is read in linear time.
    *length = 0;
    return SizeIsUsable(size) ? ReadNameBySize(size, entry, length, fp)
                              : ReadNameByNuls(entry, length, fp);
}

uint16_t PassOverLongRecord(uint64_t size, FilterProc* fp) {
    if (!SizeIsUsable(size)) {
        const uint8_t* block = nullptr;
        do {
            const uint16_t status = ReadNameBlock(fp, &block);
            if (status != 0) {
                return status;
            }
        } while (block[kTarBlockSize - 1] != '\0');
        return 0;
    }
    for (uint64_t i = BlocksOf(size); i > 0; --i) {
        if (ReadTarBlock(fp) == nullptr) {
            return 1;
        }
    }
    return 0;
}

uint16_t DecodeAfterLongName(const uint8_t* header, size_t nameLength, EntryInfo* entry,
                             uint16_t archiveKind) {
    entry->baseNameIndex = 0;
    const char type = static_cast<char>(*FieldAt(header, tar_field::kTypeFlag));
    entry->typeFlag = nameLength == 0 ? '?' : (type == '\0' ? '0' : type);
    if (ParseTarNumber64(FieldAt(header, tar_field::kSize), FieldWidth(tar_field::kSize),
                         &entry->size) != 0 ||
        ParseTarNumber32(FieldAt(header, tar_field::kMtime), FieldWidth(tar_field::kMtime),
                         &entry->mtime) != 0) {
        return 1;
    }
    CopyHeaderTexts(header, archiveKind, entry);
    return 0;
}

} // namespace kelpa

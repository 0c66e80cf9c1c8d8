// GNU long names: the blocks after a "././@LongLink" header hold the name, each up to its first
// NUL; a block whose last byte is not NUL is followed by another name block. The header's size
// field is not trusted for the length: only the NUL bytes decide it.
#include "tar/long_name.h"

#include "platform/platform.h"
#include "tar/tar_block.h"
#include "tar/tar_header.h"
#include "tar/tar_layout.h"

#include <cstdint>
#include <cstring>

namespace kelpa {
namespace {

constexpr uint32_t kNameGrowthStep = 512;

// 0 with the block in *block, 1 when the read failed or the input ended, 2 for an
// end-of-archive block.
uint16_t ReadNameBlock(FilterProc* fp, const uint8_t** block) {
    *block = ReadTarBlock(fp);
    if (*block == nullptr) {
        return 1;
    }
    return IsEndOfArchiveBlock(*block) ? 2 : 0;
}

// Grows the storage in 512-byte steps until it holds more than `needed` bytes. A refused growth
// leaves the old block, `name` and `nameCapacity` as they were, still owned by the entry.
bool GrowNameStorage(EntryInfo* entry, size_t needed) {
    while (entry->nameCapacity <= needed) {
        const uint64_t capacity = uint64_t{entry->nameCapacity} + kNameGrowthStep;
        if (capacity > UINT32_MAX) {
            return false;
        }
        void* grown = platform::HeapReallocate(entry->nameStorage, static_cast<size_t>(capacity));
        if (grown == nullptr) {
            return false;
        }
        entry->nameStorage = static_cast<char*>(grown);
        entry->name = entry->nameStorage;
        entry->nameCapacity = static_cast<uint32_t>(capacity);
    }
    return true;
}

// Appends the first textLength bytes of the block to the name, which holds *length characters,
// growing the storage first so that the text and the terminating NUL fit. Returns false when
// the heap refuses.
bool AppendNameBlock(const uint8_t* block, size_t textLength, EntryInfo* entry, size_t* length) {
    if (!GrowNameStorage(entry, *length + textLength)) {
        return false;
    }
    std::memcpy(entry->nameStorage + *length, block, textLength);
    *length += textLength;
    entry->nameStorage[*length] = '\0';
    return true;
}

// The block's text: up to its first NUL, at most the whole block.
size_t BlockTextLength(const uint8_t* block) {
    const void* nul = std::memchr(block, '\0', kTarBlockSize);
    return nul == nullptr ? kTarBlockSize
                          : static_cast<size_t>(static_cast<const uint8_t*>(nul) - block);
}

// The real header after the name: its checksum is not tested and its own name and prefix are
// ignored, since the long name replaces them.
uint16_t DecodeRealHeader(const uint8_t* header, size_t nameLength, EntryInfo* entry,
                          FilterProc* fp) {
    entry->baseNameIndex = 0;
    const char type = static_cast<char>(*FieldAt(header, tar_field::kTypeFlag));
    entry->typeFlag = nameLength == 0 ? '?' : (type == '\0' ? '0' : type);
    if (ParseTarNumber64(FieldAt(header, tar_field::kSize), FieldWidth(tar_field::kSize),
                         &entry->size) != 0 ||
        ParseTarNumber32(FieldAt(header, tar_field::kMtime), FieldWidth(tar_field::kMtime),
                         &entry->mtime) != 0) {
        return 1;
    }
    CopyHeaderTexts(header, fp->archiveKind, entry);
    return 0;
}

} // namespace

uint16_t ReadLongName(EntryInfo* entry, FilterProc* fp) {
    const uint8_t* block = nullptr;
    uint16_t status = ReadNameBlock(fp, &block);
    if (status != 0) {
        return status;
    }
    entry->nameStorage[0] = '\0';
    // The length is carried here while the name grows, so that appending a block costs the
    // block, not the whole name: a name of many megabytes is read in linear time.
    size_t length = 0;
    while (block[kTarBlockSize - 1] != '\0') {
        // A non-final block may still hold a NUL before its last byte: only the text before it
        // counts, but room is made for a full block, as for any continued name.
        if (!GrowNameStorage(entry, length + kTarBlockSize) ||
            !AppendNameBlock(block, BlockTextLength(block), entry, &length)) {
            return 1;
        }
        status = ReadNameBlock(fp, &block);
        if (status != 0) {
            return status;
        }
    }
    if (!AppendNameBlock(block, BlockTextLength(block), entry, &length)) {
        return 1;
    }
    status = ReadNameBlock(fp, &block);
    if (status != 0) {
        return status;
    }
    return DecodeRealHeader(block, length, entry, fp);
}

} // namespace kelpa

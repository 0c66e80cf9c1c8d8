// Sparse maps in the three places writers keep them: old GNU headers and their extension blocks,
// a pax record (form 0.1), and the first blocks of the entry's data (form 1.0). The pax form 0.0
// gives its segments as repeated records, collected by the pax reader.
#include "tar/sparse_map.h"

#include "platform/platform.h"
#include "tar/tar_block.h"
#include "tar/tar_header.h"

namespace kelpa {
namespace {

constexpr uint32_t kFirstSparseCapacity = 16;

// Old GNU layout: 24-byte entries of a 12-byte offset and a 12-byte length.
constexpr size_t kSparseNumberWidth = 12;
constexpr size_t kSparseEntryWidth = 2 * kSparseNumberWidth;
constexpr size_t kHeaderSparseOffset = 386;
constexpr size_t kHeaderSparseEntries = 4;
constexpr size_t kHeaderExtendedFlag = 482;
constexpr size_t kExtensionEntries = 21;
constexpr size_t kExtensionExtendedFlag = 504;

// The entries of one header or extension block, up to the first empty slot, where the map ends.
// An invalid number leaves the map unusable; false only when the heap refuses.
bool TakeOldGnuEntries(const uint8_t* first, size_t count, SparseMap* map) {
    const auto width = static_cast<int32_t>(kSparseNumberWidth);
    for (size_t i = 0; i < count && !map->unusable; ++i) {
        const uint8_t* entry = first + i * kSparseEntryWidth;
        if (entry[0] == '\0') {
            return true;
        }
        uint64_t offset = 0;
        uint64_t length = 0;
        if (!ParseTarNumber64(entry, width, &offset) ||
            !ParseTarNumber64(entry + kSparseNumberWidth, width, &length)) {
            map->unusable = true;
            return true;
        }
        if (!AppendSparseSegment(map, offset, length)) {
            return false;
        }
    }
    return true;
}

// Decimal numbers, each ended by `separator` (the last one also by the end of the text).
class NumberReader {
public:
    // False when the byte is neither a digit nor the separator, or the number would wrap.
    bool Take(char c, char separator) {
        if (c == separator) {
            if (digits_ == 0) {
                return false;
            }
            complete_ = true;
            return true;
        }
        // A digit after a complete number begins the next one.
        uint64_t next = complete_ ? 0 : value_;
        if (!AppendDecimalDigit(next, c)) {
            return false;
        }
        if (complete_) {
            digits_ = 0;
            complete_ = false;
        }
        value_ = next;
        ++digits_;
        return true;
    }
    bool Complete() const { return complete_; }
    bool Pending() const { return !complete_ && digits_ > 0; }
    uint64_t Value() const { return value_; }
    void Consume() {
        value_ = 0;
        digits_ = 0;
        complete_ = false;
    }

private:
    uint64_t value_ = 0;
    uint32_t digits_ = 0;
    bool complete_ = false;
};

// Numbers of a map in order: offset, length, offset, length...
class PairCollector {
public:
    explicit PairCollector(SparseMap* map) : map_(map) {}
    bool Add(uint64_t number) {
        if (!haveOffset_) {
            offset_ = number;
            haveOffset_ = true;
            return true;
        }
        haveOffset_ = false;
        return AppendSparseSegment(map_, offset_, number);
    }
    bool Even() const { return !haveOffset_; }

private:
    SparseMap* map_;
    uint64_t offset_ = 0;
    bool haveOffset_ = false;
};

} // namespace

bool AppendSparseSegment(SparseMap* map, uint64_t offset, uint64_t length) {
    if (map->unusable) {
        return true; // nothing of it will be used
    }
    if (map->count == map->capacity) {
        if (map->capacity >= kMaxSparseSegments) {
            map->unusable = true;
            return true;
        }
        const uint32_t capacity = map->capacity == 0 ? kFirstSparseCapacity : map->capacity * 2;
        void* grown = platform::HeapReallocate(map->segments, capacity * sizeof(SparseSegment));
        if (grown == nullptr) {
            return false;
        }
        map->segments = static_cast<SparseSegment*>(grown);
        map->capacity = capacity;
    }
    map->segments[map->count++] = SparseSegment{offset, length};
    return true;
}

void ClearSparseMap(SparseMap* map) {
    map->count = 0;
    map->unusable = false;
}

void ReleaseSparseMap(SparseMap* map) {
    if (map->segments != nullptr) {
        platform::HeapRelease(map->segments);
    }
    *map = SparseMap{};
}

bool SparseMapFits(const SparseMap& map, uint64_t realSize, uint64_t storedSize) {
    uint64_t end = 0;
    uint64_t stored = 0;
    for (uint32_t i = 0; i < map.count; ++i) {
        const SparseSegment& s = map.segments[i];
        if (s.offset > kMaxSparseFileSize || s.length > kMaxSparseFileSize - s.offset) {
            return false;
        }
        // Writers end a map with an empty segment at the file's size, and old GNU headers may
        // hold empty ones anywhere: they place no bytes, so their order does not matter.
        if (s.length == 0) {
            continue;
        }
        if (s.offset < end || s.offset > realSize || s.length > realSize - s.offset ||
            s.length > storedSize - stored) {
            return false;
        }
        end = s.offset + s.length;
        stored += s.length;
    }
    return true;
}

Outcome ReadOldGnuSparseMap(const uint8_t* header, SparseMap* map, FilterProc* fp) {
    ClearSparseMap(map);
    if (!TakeOldGnuEntries(header + kHeaderSparseOffset, kHeaderSparseEntries, map)) {
        return Outcome::kReadError;
    }
    for (bool extended = header[kHeaderExtendedFlag] != 0; extended;) {
        const uint8_t* block = ReadTarBlock(fp);
        if (block == nullptr || !TakeOldGnuEntries(block, kExtensionEntries, map)) {
            return Outcome::kReadError;
        }
        extended = block[kExtensionExtendedFlag] != 0;
    }
    return Outcome::kOk;
}

void SparseMapTextReader::Start(SparseMap* map) {
    *this = SparseMapTextReader{};
    map_ = map;
    ClearSparseMap(map);
}

bool SparseMapTextReader::Take(const char* text, size_t length) {
    for (size_t i = 0; i < length && !map_->unusable; ++i) {
        const char c = text[i];
        any_ = true;
        if (c == ',') {
            if (digits_ == 0) {
                map_->unusable = true;
                return true;
            }
            if (haveOffset_ && !AppendSparseSegment(map_, offset_, value_)) {
                return false;
            }
            offset_ = value_;
            haveOffset_ = !haveOffset_;
            value_ = 0;
            digits_ = 0;
            continue;
        }
        if (!AppendDecimalDigit(value_, c)) {
            map_->unusable = true;
            return true;
        }
        ++digits_;
    }
    return true;
}

bool SparseMapTextReader::Finish() {
    if (!any_ || map_->unusable) {
        return true;
    }
    if (digits_ == 0 || !haveOffset_) {
        map_->unusable = true;
        return true;
    }
    return AppendSparseSegment(map_, offset_, value_);
}

Outcome ReadSparseMapBlocks(uint64_t* storedSize, SparseMap* map, FilterProc* fp) {
    ClearSparseMap(map);
    NumberReader reader;
    PairCollector pairs(map);
    bool haveCount = false;
    uint64_t count = 0;
    while (!haveCount || map->count < count || !pairs.Even()) {
        if (*storedSize < kTarBlockSize) {
            map->unusable = true; // the map claims more than the entry stores
            return Outcome::kOk;
        }
        const uint8_t* block = ReadTarBlock(fp);
        if (block == nullptr) {
            return Outcome::kReadError;
        }
        *storedSize -= kTarBlockSize;
        for (size_t i = 0; i < kTarBlockSize; ++i) {
            if (haveCount && map->count == count && pairs.Even()) {
                break; // the rest of the block is padding
            }
            if (!reader.Take(static_cast<char>(block[i]), '\n')) {
                map->unusable = true;
                return Outcome::kOk;
            }
            if (!reader.Complete()) {
                continue;
            }
            if (!haveCount) {
                count = reader.Value();
                haveCount = true;
                if (count > kMaxSparseSegments) {
                    map->unusable = true;
                    return Outcome::kOk;
                }
            } else if (!pairs.Add(reader.Value())) {
                return Outcome::kReadError;
            }
            reader.Consume();
        }
    }
    return Outcome::kOk;
}

} // namespace kelpa

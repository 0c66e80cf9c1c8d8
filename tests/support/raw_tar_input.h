// A FilterProc reading raw (uncompressed) TAR bytes from memory, prepared as the stream open
// leaves it: buffers allocated, working pointers loaded, a zeroed 256-byte name storage and the
// entry's records block, and the archive kind set. The block buffer is cut down to one 512-byte
// heap block, so that the sanitizer build catches any header read that strays past the block. The
// fields on either side of the EntryInfo are filled with a pattern that NeighboursIntact() checks,
// to catch writes that stray out of it.
#pragma once

#include "decode/reader_buffers.h"
#include "listing/stream_buffers.h"
#include "memory_stream.h"
#include "platform/platform.h"
#include "tar/entry_records.h"
#include "test_proc.h"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace kelpa::test {

// A readable test name from a case description: letters and digits kept, the rest '_'.
inline std::string CaseName(const std::string& what) {
    std::string name;
    for (char c : what) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += keep ? c : '_';
    }
    return name;
}

// The decoded fields of an EntryInfo as plain values, for comparing a whole entry at once.
struct EntrySnapshot {
    std::string name;
    char typeFlag = 0;
    uint64_t size = 0;
    uint32_t mtime = 0;
    std::string owner;
    std::string group;

    static EntrySnapshot Of(const EntryInfo& entry) {
        return {entry.name, entry.typeFlag, entry.size, entry.mtime, entry.owner, entry.group};
    }
    bool operator==(const EntrySnapshot& other) const {
        return name == other.name && typeFlag == other.typeFlag && size == other.size &&
               mtime == other.mtime && owner == other.owner && group == other.group;
    }
    bool operator!=(const EntrySnapshot& other) const { return !(*this == other); }
};

inline std::ostream& operator<<(std::ostream& out, const EntrySnapshot& e) {
    const std::string shownName =
        e.name.size() > 80 ? e.name.substr(0, 40) + "...(" + std::to_string(e.name.size()) +
                                 " chars)..." + e.name.substr(e.name.size() - 20)
                           : e.name;
    return out << "{name \"" << shownName << "\" type '" << e.typeFlag << "' size " << e.size
               << " mtime " << e.mtime << " owner \"" << e.owner << "\" group \"" << e.group
               << "\"}";
}

class RawTarInput {
public:
    static constexpr uint8_t kPattern = 0xA5;

    explicit RawTarInput(std::vector<uint8_t> bytes, uint16_t archiveKind = kUstarTar)
        : stream_(std::move(bytes)) {
        FilterProc* fp = proc_.fp();
        fp->reader.inStream = stream_.host();
        fp->reader.compressed = 0;
        fp->tar.archiveKind = archiveKind;
        if (AllocStreamBuffers(fp) == Outcome::kOk) {
            platform::HeapRelease(fp->reader.blockStorage);
            fp->reader.blockStorage = static_cast<uint8_t*>(platform::HeapAllocate(512));
        }
        LoadWorkingPointers(fp);
        AllocEntryStorage(&fp->tar.entry);
        fp->reader.compressFlags = kPatternHalf;
        std::memset(fp->listing.fileName, kPattern, sizeof fp->listing.fileName);
        fp->extract.progressContext = kPatternWord;
    }

    FilterProc* fp() const { return proc_.fp(); }
    EntryInfo* entry() const { return &proc_.fp()->tar.entry; }
    MemoryStream& stream() { return stream_; }

    bool NeighboursIntact() const {
        const FilterProc* fp = proc_.fp();
        if (fp->reader.compressFlags != kPatternHalf) {
            return false;
        }
        for (char c : fp->listing.fileName) {
            if (static_cast<uint8_t>(c) != kPattern) {
                return false;
            }
        }
        return fp->extract.progressContext == kPatternWord;
    }

private:
    static constexpr uint64_t kPatternWord = 0xA5A5A5A5A5A5A5A5u;
    static constexpr uint16_t kPatternHalf = 0xA5A5;

    MemoryStream stream_; // outlives the proc, which is closed first
    TestProc proc_;
};

} // namespace kelpa::test

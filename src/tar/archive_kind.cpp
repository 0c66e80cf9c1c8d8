// Telling what an input is: a TAR archive of either kind, or (compressed input only) one
// compressed file, decided once from the first 512 bytes of the LogicalStream, or from the
// header past damage within them.
#include "tar/archive_kind.h"

#include "decode/block_reader.h"
#include "decode/lzw_decoder.h"
#include "tar/archive_walk.h"
#include "tar/tar_header.h"
#include "tar/walk_scan.h"

#include <cstring>

namespace kelpa {
namespace {

// The six bytes that mark a ustar header; "ustar  " (two spaces) is the old GNU layout.
constexpr size_t kUstarMagicOffset = 257;
constexpr char kUstarMagic[6] = {'u', 's', 't', 'a', 'r', '\0'};

// An empty archive is its end blocks, padded with zeros to the writers' usual 10240-byte record.
// A compressed disk image or ISO also starts with zero blocks, but goes on past them: only an
// input that is zeros to its end within that record is taken for an empty archive. Called just
// after the first block was read. Bad compressed data after the first block makes the input one
// compressed file here; its extraction reports the failure.
constexpr uint32_t kUsualRecordSize = 10240;

bool OnlyZerosToTheEndOfTheRecord(FilterProc* fp) {
    bool zeros = true;
    for (uint32_t read = kTarBlockSize; zeros && fp->reader.atEnd == 0 && fp->reader.failed == 0;) {
        // Within the record, a block at a time; past it, one byte tells whether the input ends.
        const auto count = static_cast<uint16_t>(read < kUsualRecordSize ? kTarBlockSize : 1);
        const uint16_t got = ReadBlock(count, fp);
        if (got == 0) {
            break;
        }
        for (uint16_t i = 0; i < got && zeros; ++i) {
            zeros = fp->reader.block[i] == 0;
        }
        if (read >= kUsualRecordSize) {
            zeros = false; // more input after the first record
        }
        read += got;
    }
    if (fp->reader.failed != 0) {
        ClearReadFailure(fp);
        return false;
    }
    return zeros;
}

bool IsUstarMagic(const uint8_t* header) {
    return std::memcmp(header + kUstarMagicOffset, kUstarMagic, sizeof kUstarMagic) == 0;
}

// A first block that is no header may be a damaged first header: the input is still an archive
// when a later block of the first record is certainly a header, as the walk's scan past damage
// finds one. The listing then reports the damage at the start and goes on at that header, as it
// would anywhere else. Returns that header's kind, or kSingleCompressedFile. Called just after
// the first block was read; a read failure in the record counts as no header found.
ArchiveKind KindAfterDamagedFirstBlock(FilterProc* fp) {
    WalkCursor cursor{};
    PlaceCursor(fp->reader.restartOffset, fp->reader.logicalOffset, WalkMode::kBlockScan, &cursor);
    const Outcome found = ScanBlocksForHeader(&cursor, kUsualRecordSize / kTarBlockSize - 1, fp);
    ClearReadFailure(fp);
    if (found != Outcome::kOk) {
        return kSingleCompressedFile;
    }
    return IsUstarMagic(fp->reader.block) ? kUstarTar : kOldStyleTar;
}

// Damage in the code stream within the first block: the input is still an archive when a
// header that is certainly one follows past the next restart point, as the listing's walk finds
// it there. The restart point may lie far into the input, so the look is bounded by the walk's
// steps (each reads a bounded stretch), so that the open's cost stays bounded however long the
// input is.
constexpr uint32_t kOpenScanSteps = 8;

// kOk with the kind found; kReadError when no header follows within the look.
Outcome KindPastDamagedStart(FilterProc* fp) {
    WalkCursor cursor{};
    PlaceCursor(fp->reader.restartOffset, fp->reader.logicalOffset, WalkMode::kByteScan, &cursor);
    Outcome found = Outcome::kMoreInput;
    for (uint32_t step = 0; found == Outcome::kMoreInput && step < kOpenScanSteps; ++step) {
        found = ScanBytesForHeader(&cursor, fp);
    }
    ClearReadFailure(fp);
    if (found != Outcome::kOk) {
        return Outcome::kReadError;
    }
    fp->tar.archiveKind = IsUstarMagic(fp->reader.block) ? kUstarTar : kOldStyleTar;
    return Outcome::kOk;
}

} // namespace

Outcome DetectArchiveKind(uint32_t restart, uint32_t logical, FilterProc* fp) {
    const Outcome sought =
        SeekEntryPosition(restart, logical, static_cast<uint16_t>(kTarBlockSize), fp);
    if (sought != Outcome::kOk) {
        return sought;
    }
    const uint16_t got = ReadBlock(static_cast<uint16_t>(kTarBlockSize), fp);
    // A read that fails delivers less than the block; a `failed` set before it is told at the end.
    const bool full = got == kTarBlockSize && fp->reader.atEnd == 0;
    const bool header = full && CheckTarHeader(fp->reader.block) == Outcome::kOk;
    // A first block that is short, or no header and not followed by one within the first
    // record, makes the input one compressed file.
    if (full && !header && fp->reader.failed == 0) {
        fp->tar.archiveKind = KindAfterDamagedFirstBlock(fp);
    } else if (fp->reader.failed != 0 && CanSearchPastDamage(fp)) {
        return KindPastDamagedStart(fp);
    } else if (!header || (fp->reader.compressed != 0 && IsEndOfArchiveBlock(fp->reader.block) &&
                           !OnlyZerosToTheEndOfTheRecord(fp))) {
        fp->tar.archiveKind = kSingleCompressedFile;
    } else {
        fp->tar.archiveKind = IsUstarMagic(fp->reader.block) ? kUstarTar : kOldStyleTar;
    }
    return fp->reader.failed != 0 ? Outcome::kReadError : Outcome::kOk;
}

} // namespace kelpa

// Going on past damage in the code stream of a compressed archive. The decoder's search finds
// the next restart point; decoding begins afresh there, with ordinary positions after it. What
// it decodes is the archive from somewhere inside an entry, so the blocks no longer line up:
// the scan tries every byte offset as a header's start, keeping the sums of the 512 bytes from
// there as it moves on one byte, and takes only a block whose stored checksum matches.
#include "listing/listing_call.h"

#include "decode/lzw_restart_search.h"
#include "tar/tar_block.h"
#include "tar/tar_layout.h"

#include <cstring>

namespace kelpa {
namespace {

constexpr uint32_t kChecksumFieldAsSpaces = 8 * ' ';

// A block's unsigned and signed sums, as writers store them in the checksum field.
struct BlockSums {
    uint32_t unsignedSum = 0;
    int32_t signedSum = 0;

    void Add(uint8_t byte) {
        unsignedSum += byte;
        signedSum += static_cast<int8_t>(byte);
    }
    void Remove(uint8_t byte) {
        unsignedSum -= byte;
        signedSum -= static_cast<int8_t>(byte);
    }
};

// Whether the 512 bytes at `block`, whose sums are `sums`, hold a stored checksum that matches:
// only such a block is worth the full header check.
bool ChecksumMatches(const uint8_t* block, const BlockSums& sums) {
    const uint8_t* field = FieldAt(block, tar_field::kChecksum);
    const int32_t width = FieldWidth(tar_field::kChecksum);
    // The field holds octal digits after optional spaces: most bytes of data fail at once.
    if ((field[0] < '0' || field[0] > '7') && field[0] != ' ') {
        return false;
    }
    BlockSums inField;
    for (int32_t i = 0; i < width; ++i) {
        inField.Add(field[i]);
    }
    const uint32_t unsignedSum = sums.unsignedSum - inField.unsignedSum + kChecksumFieldAsSpaces;
    const int32_t signedSum =
        sums.signedSum - inField.signedSum + static_cast<int32_t>(kChecksumFieldAsSpaces);
    const TarNumber stored = ReadTarNumber(field, static_cast<size_t>(width));
    return stored.status == TarNumberStatus::kValid &&
           (stored.value == unsignedSum || stored.value == static_cast<uint32_t>(signedSum));
}

// The first offset below `count` at which `bytes` (at least count + 511 of them) hold a
// certain header, or count when none does.
size_t FirstHeaderAt(const uint8_t* bytes, size_t count) {
    BlockSums sums;
    for (size_t i = 0; i < kTarBlockSize; ++i) {
        sums.Add(bytes[i]);
    }
    for (size_t s = 0; s < count; ++s) {
        if (s != 0) {
            sums.Remove(bytes[s - 1]);
            sums.Add(bytes[s + kTarBlockSize - 1]);
        }
        if (ChecksumMatches(bytes + s, sums) && IsCertainHeader(bytes + s)) {
            return s;
        }
    }
    return count;
}

// The header found at `logical` bytes after the restart point: the stream stands after it, as
// after the header's read, and the block is left in fp->reader.block for the header read that follows.
Ending TakeHeaderAt(uint64_t restart, uint64_t logical, const uint8_t* block, FilterProc* fp) {
    EntryPosition header{};
    EntryPosition after{};
    if (!ToEntryPosition(restart, logical, fp, &header) ||
        !ToEntryPosition(restart, logical + kTarBlockSize, fp, &after)) {
        return EndBeyondReach(fp);
    }
    if (SeekEntryPosition(after.restart, after.logical, kHeaderReadSize, fp) != 0) {
        return EndWithReadError(fp);
    }
    std::memcpy(fp->reader.block, block, kTarBlockSize);
    fp->tar.headerRestart = header.restart;
    fp->tar.headerLogical = header.logical;
    return kGoOn;
}

} // namespace

bool CanPassOverDamage(const FilterProc* fp) {
    return CanSearchPastDamage(fp);
}

Ending ResumePastDamage(ListingCall* call, FilterProc* fp) {
    for (;;) {
        uint64_t restart = 0;
        const RestartSearch found = SearchRestartPoint(fp, &restart);
        if (found == RestartSearch::kNone) {
            return EndOfArchive(*call, fp);
        }
        if (found == RestartSearch::kFound) {
            EntryPosition at{};
            if (!ToEntryPosition(restart, 0, fp, &at)) {
                return EndBeyondReach(fp);
            }
            fp->reader.failed = 0;
            if (SeekEntryPosition(at.restart, at.logical, kHeaderReadSize, fp) != 0) {
                return EndWithReadError(fp);
            }
            call->byteScan = true;
            return kGoOn;
        }
        // The stream stands at the damage meanwhile: a call that goes on from there meets it
        // at once and searches on.
        if (OutBreak(fp, KELPA_BREAK_CHECKPOINT)) {
            SaveScanPosition(fp->reader.restartOffset, fp->reader.logicalOffset, kByteScanGoesOn, fp);
            return {true, 0};
        }
    }
}

Ending PassOverDamagedStream(ListingCall* call, FilterProc* fp) {
    if (FirstReportOfDamage(fp)) {
        OutReportError(fp, KELPA_ERROR_DAMAGED_STREAM);
    }
    call->damaged = true;
    fp->listing.listingDamage = 1; // remembered beyond the call, as damaged headers are (NoteDamage)
    const Ending resumed = ResumePastDamage(call, fp);
    if (!resumed.ends) {
        call->scanNext = true;
    }
    return resumed;
}

Ending ScanFromRestartPoint(uint64_t restart, ListingCall* call, FilterProc* fp) {
    EntryPosition at{};
    if (!ToEntryPosition(restart, 0, fp, &at)) {
        return EndBeyondReach(fp);
    }
    if (SeekEntryPosition(at.restart, 0, kHeaderReadSize, fp) != 0) {
        return EndWithReadError(fp);
    }
    call->byteScan = true;
    return ScanBytesForHeader(call, fp);
}

Ending ScanBytesForHeader(ListingCall* call, FilterProc* fp) {
    // Two blocks: a header that starts in the first may end in the second.
    uint8_t bytes[2 * kTarBlockSize];
    size_t held = 0;     // bytes in `bytes`, 0 or one block between reads
    uint64_t heldAt = 0; // the logical offset of bytes[0] after restartOffset
    for (uint64_t scanned = 1;; ++scanned) {
        EntryPosition at{};
        if (!PositionReachable(fp->reader.restartOffset, fp->reader.logicalOffset, fp, &at)) {
            return EndBeyondReach(fp);
        }
        const uint64_t readAt = fp->reader.logicalOffset;
        const uint16_t got = ReadBlock(kHeaderReadSize, fp);
        if (fp->reader.failed != 0) {
            if (!CanPassOverDamage(fp)) {
                return EndWithReadError(fp);
            }
            const Ending past = ResumePastDamage(call, fp);
            if (past.ends) {
                return past;
            }
            held = 0;
            continue;
        }
        const size_t fresh = fp->reader.atEnd != 0 ? 0 : got;
        if (held == 0) {
            heldAt = readAt;
        }
        std::memcpy(bytes + held, fp->reader.block, fresh);
        held += fresh;
        ++call->blocks;
        const bool ended = fresh < kTarBlockSize;
        if (held == 2 * kTarBlockSize || (ended && held >= kTarBlockSize)) {
            // Every offset in the first block whose 512 bytes are there.
            const size_t count =
                held == 2 * kTarBlockSize ? kTarBlockSize : held - kTarBlockSize + 1;
            const size_t s = FirstHeaderAt(bytes, count);
            if (s != count) {
                return TakeHeaderAt(fp->reader.restartOffset, heldAt + s, bytes + s, fp);
            }
            std::memmove(bytes, bytes + kTarBlockSize, held - kTarBlockSize);
            held -= kTarBlockSize;
            heldAt += kTarBlockSize;
        }
        if (ended) {
            return EndOfArchive(*call, fp);
        }
        if (scanned % kCheckpointBlocks == 0 && OutBreak(fp, KELPA_BREAK_CHECKPOINT)) {
            // The next call reads again from the first offset not yet tried.
            SaveScanPosition(fp->reader.restartOffset, heldAt, kByteScanGoesOn, fp);
            return {true, 0};
        }
    }
}

} // namespace kelpa

// Going on past damage. After a damaged header the blocks that follow are read one by one until
// one is certainly a header. Damage in a compressed stream is passed over by the decoder's
// search for the next restart point; decoding begins afresh there, with ordinary positions
// after it. What it decodes is the archive from somewhere inside an entry, so the blocks no
// longer line up: the scan tries every byte offset as a header's start, keeping the sums of the
// 512 bytes from there as it moves on one byte, and takes only a block whose stored checksum
// matches.
#include "tar/walk_scan.h"

#include "decode/block_reader.h"
#include "decode/lzw_decoder.h"
#include "tar/archive_walk.h"
#include "tar/tar_block.h"
#include "tar/tar_header.h"
#include "tar/tar_layout.h"

#include <cstring>

namespace kelpa {
namespace {

constexpr uint32_t kChecksumFieldAsSpaces = 8 * ' ';
constexpr uint16_t kHeaderReadSize = kTarBlockSize;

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

// Writers pad a name with NULs. Off the grid, the NULs that pad the data before a header shift
// into the name of the block that begins among them, before the real name's text, and the sums
// of such a block can match its checksum field by chance (which then holds a part of the size):
// the real header a few bytes on is the one.
bool NamePaddedWithNuls(const uint8_t* block) {
    const uint8_t* name = FieldAt(block, tar_field::kName);
    const size_t width = static_cast<size_t>(FieldWidth(tar_field::kName));
    const auto* end = static_cast<const uint8_t*>(std::memchr(name, 0, width));
    return end == nullptr || AllZeroBytes(end, width - static_cast<size_t>(end - name));
}

} // namespace

size_t FirstCertainHeaderAt(const uint8_t* bytes, size_t count) {
    BlockSums sums;
    for (size_t i = 0; i < kTarBlockSize; ++i) {
        sums.Add(bytes[i]);
    }
    for (size_t s = 0; s < count; ++s) {
        if (s != 0) {
            sums.Remove(bytes[s - 1]);
            sums.Add(bytes[s + kTarBlockSize - 1]);
        }
        if (ChecksumMatches(bytes + s, sums) && NamePaddedWithNuls(bytes + s) &&
            IsCertainHeader(bytes + s)) {
            return s;
        }
    }
    return count;
}

namespace {

bool StandsAtPlace(const WalkCursor& cursor, const FilterProc* fp) {
    return fp->reader.restartOffset == cursor.placeRestart &&
           fp->reader.logicalOffset == cursor.placeLogical;
}

// The header found at `logical` bytes after the restart point is read again through the block
// reader, which still holds it: the stream then stands after it, as after the header's read.
Outcome TakeHeaderAt(uint64_t restart, uint64_t logical, WalkCursor* cursor, FilterProc* fp) {
    EntryPosition header{};
    EntryPosition after{};
    if (!ToEntryPosition(restart, logical, fp, &header) ||
        !ToEntryPosition(restart, logical + kTarBlockSize, fp, &after)) {
        return Outcome::kBeyondReach;
    }
    if (SeekEntryPosition(header.restart, header.logical, kHeaderReadSize, fp) != Outcome::kOk ||
        ReadTarBlock(fp) == nullptr) {
        return Outcome::kReadError;
    }
    cursor->headerRestart = header.restart;
    cursor->headerLogical = header.logical;
    cursor->headerInBlock = 1;
    return Outcome::kOk;
}

// One step of the search for the next restart point past the damage the stream stands at.
// kOk: the stream stands at one, decoding afresh.
Outcome SearchStep(WalkCursor* cursor, FilterProc* fp) {
    uint64_t restart = 0;
    const RestartSearch found = SearchRestartPoint(fp, &restart);
    if (found == RestartSearch::kNone) {
        return Outcome::kEnd;
    }
    if (found == RestartSearch::kGoesOn) {
        // The stream stands at the damage meanwhile: a step that goes on from there meets it
        // at once and searches on.
        PlaceCursorAtStream(WalkMode::kByteScan, cursor, fp);
        return Outcome::kMoreInput;
    }
    EntryPosition at{};
    if (!ToEntryPosition(restart, 0, fp, &at)) {
        return Outcome::kBeyondReach;
    }
    return SeekPastDamage(at.restart, kHeaderReadSize, fp);
}

// The bytes the byte scan holds, two blocks at most, and where each of them lies. A CLEAR among
// them begins a new restart point: the bytes after it count from there, as the block reader
// counts them, so that a header found after it gets the position a read of it would have.
struct HeldBytes {
    struct Place {
        uint64_t restart;
        uint64_t logical;
    };
    static constexpr size_t kNoBoundary = ~size_t{0};

    // Less than two blocks stay between reads, and a read adds at most one.
    uint8_t bytes[3 * kTarBlockSize];
    size_t count = 0;
    Place first{};                 // where bytes[0] lies
    size_t boundary = kNoBoundary; // the first byte after a CLEAR, when one is held
    uint64_t boundaryRestart = 0;  // the restart point that CLEAR began

    Place PlaceOf(size_t i) const {
        if (boundary != kNoBoundary && i >= boundary) {
            return {boundaryRestart, i - boundary};
        }
        return {first.restart, first.logical + i};
    }

    // The bytes of one read, which began at (restartBefore, logicalBefore).
    void Append(const uint8_t* block, size_t fresh, uint64_t restartBefore, uint64_t logicalBefore,
                const FilterProc* fp) {
        if (count == 0) {
            first = {restartBefore, logicalBefore};
            boundary = kNoBoundary;
        }
        std::memcpy(bytes + count, block, fresh);
        count += fresh;
        if (fp->reader.restartOffset == restartBefore) {
            return;
        }
        // The read passed a CLEAR: the last logicalOffset bytes it delivered come after it.
        const uint64_t after = fp->reader.logicalOffset < fresh ? fp->reader.logicalOffset : fresh;
        const size_t at = count - static_cast<size_t>(after);
        if (boundary != kNoBoundary || at == 0) {
            // A second CLEAR so close to the first, or one at the first byte: the bytes before it
            // are let go, and the scan holds what lies after it alone.
            std::memmove(bytes, bytes + at, count - at);
            count -= at;
            first = {fp->reader.restartOffset, 0};
            boundary = kNoBoundary;
            return;
        }
        boundary = at;
        boundaryRestart = fp->reader.restartOffset;
    }

    void DropFirstBlock() {
        std::memmove(bytes, bytes + kTarBlockSize, count - kTarBlockSize);
        count -= kTarBlockSize;
        if (boundary == kNoBoundary) {
            first.logical += kTarBlockSize;
        } else if (boundary <= kTarBlockSize) {
            first = {boundaryRestart, kTarBlockSize - boundary};
            boundary = kNoBoundary;
        } else {
            boundary -= kTarBlockSize;
            first.logical += kTarBlockSize;
        }
    }
};

} // namespace

Outcome ScanBlocksForHeader(WalkCursor* cursor, uint64_t maxBlocks, FilterProc* fp) {
    const Outcome placed = GoToPlace(*cursor, fp);
    if (placed != Outcome::kOk) {
        return placed;
    }
    // A bounded scan (the open's look at the first record) only looks: it goes past no damage.
    const bool bounded = maxBlocks != ~uint64_t{0};
    const uint64_t restartAtStart = fp->reader.restartOffset;
    for (uint64_t scanned = 1;; ++scanned) {
        // Damage that changes a compressed stream's bytes but not their number decodes into
        // strings of other lengths, up to the next CLEAR: from there on the bytes are exact
        // again, but no longer in step with the blocks.
        if (!bounded && fp->reader.compressed != 0 && fp->reader.restartOffset != restartAtStart) {
            PlaceCursor(fp->reader.restartOffset, 0, WalkMode::kByteScan, cursor);
            return ScanBytesForHeader(cursor, fp);
        }
        // A cut of the input by no whole group of codes leaves the decoder reading every code
        // out of step, and on a full table all of them are valid: it decodes garbage past the
        // next restart point too, where the archive's bytes begin again. Within the current
        // restart point the scan finds any header first; once the reading has passed the next
        // one unseen, the scan goes on from there.
        uint64_t unseen = 0;
        const Outcome looked = bounded ? Outcome::kOk : RestartPassedUnseen(fp, &unseen);
        if (looked != Outcome::kOk) {
            return looked;
        }
        if (unseen != 0) {
            PlaceCursor(unseen, 0, WalkMode::kByteScan, cursor);
            return ScanBytesForHeader(cursor, fp);
        }
        EntryPosition at{};
        if (!PositionReachable(fp->reader.restartOffset, fp->reader.logicalOffset, fp, &at)) {
            return Outcome::kBeyondReach;
        }
        if (scanned > maxBlocks) {
            return Outcome::kEnd;
        }
        const uint16_t got = ReadBlock(kHeaderReadSize, fp);
        if (fp->reader.failed != 0) {
            if (bounded || !CanSearchPastDamage(fp)) {
                return Outcome::kReadError;
            }
            // The damaged header was the code stream's damage showing: told of already.
            PlaceCursorAtStream(WalkMode::kByteScan, cursor, fp);
            return ScanBytesForHeader(cursor, fp);
        }
        if (got != kHeaderReadSize || fp->reader.atEnd != 0) {
            return Outcome::kEnd;
        }
        ++cursor->blocks;
        if (IsCertainHeader(fp->reader.block)) {
            cursor->headerRestart = at.restart;
            cursor->headerLogical = at.logical;
            cursor->headerInBlock = 1;
            return Outcome::kOk;
        }
        // Decoding a long stretch of compressed data can take a while: the caller may end the
        // call, and the next step scans on from the block after this one; a restart point this
        // block passed is scanned from, as above, also when the step ends here.
        if (fp->reader.compressed != 0 && scanned % kCheckpointBlocks == 0) {
            if (!bounded && fp->reader.restartOffset != restartAtStart) {
                PlaceCursor(fp->reader.restartOffset, 0, WalkMode::kByteScan, cursor);
                return Outcome::kMoreInput;
            }
            PlaceCursorAtStream(WalkMode::kBlockScan, cursor, fp);
            return Outcome::kMoreInput;
        }
    }
}

Outcome ScanBytesForHeader(WalkCursor* cursor, FilterProc* fp) {
    // Where the stream stands at the damage it met, in this call or an earlier one, the search
    // goes on from there: a read would decode on past the damage as if it were sound.
    bool atDamage = StandsAtPlace(*cursor, fp) && DecoderMetDamage(fp);
    if (!atDamage) {
        const Outcome placed = GoToPlace(*cursor, fp);
        if (placed != Outcome::kOk) {
            return placed;
        }
    }
    HeldBytes held;
    for (uint64_t scanned = 1;; ++scanned, atDamage = false) {
        // A stream position that no position record can hold ends the scan, before any search:
        // nothing found past it could be handed out (a host stream whose Tell fails leaves the
        // restart points unknown).
        EntryPosition at{};
        if (!PositionReachable(fp->reader.restartOffset, fp->reader.logicalOffset, fp, &at)) {
            return Outcome::kBeyondReach;
        }
        if (atDamage || CanSearchPastDamage(fp)) {
            const Outcome searched = SearchStep(cursor, fp);
            if (searched != Outcome::kOk) {
                return searched;
            }
            held.count = 0;
            if (!PositionReachable(fp->reader.restartOffset, fp->reader.logicalOffset, fp, &at)) {
                return Outcome::kBeyondReach;
            }
        }
        uint64_t unseen = 0;
        const Outcome looked = RestartPassedUnseen(fp, &unseen);
        if (looked != Outcome::kOk) {
            return looked;
        }
        if (unseen != 0) {
            // What the scan holds was decoded out of step: it begins again at the restart point.
            PlaceCursor(unseen, 0, WalkMode::kByteScan, cursor);
            const Outcome placed = GoToPlace(*cursor, fp);
            if (placed != Outcome::kOk) {
                return placed;
            }
            held.count = 0;
        }
        const uint64_t restartBefore = fp->reader.restartOffset;
        const uint64_t logicalBefore = fp->reader.logicalOffset;
        const uint16_t got = ReadBlock(kHeaderReadSize, fp);
        if (fp->reader.failed != 0) {
            if (!CanSearchPastDamage(fp)) {
                return Outcome::kReadError;
            }
            continue; // met damage while passing over damage: the search goes on
        }
        const size_t fresh = fp->reader.atEnd != 0 ? 0 : got;
        held.Append(fp->reader.block, fresh, restartBefore, logicalBefore, fp);
        ++cursor->blocks;
        const bool ended = fresh < kTarBlockSize;
        // Every offset in the first block, while the 512 bytes from each are there; at the end
        // of the input, every offset that still has its 512 bytes.
        while (held.count >= 2 * kTarBlockSize || (ended && held.count >= kTarBlockSize)) {
            const size_t count =
                held.count >= 2 * kTarBlockSize ? kTarBlockSize : held.count - kTarBlockSize + 1;
            const size_t s = FirstCertainHeaderAt(held.bytes, count);
            if (s != count) {
                const HeldBytes::Place header = held.PlaceOf(s);
                return TakeHeaderAt(header.restart, header.logical, cursor, fp);
            }
            if (held.count < 2 * kTarBlockSize) {
                break; // the last offsets of the input are tried
            }
            held.DropFirstBlock();
        }
        if (ended) {
            return Outcome::kEnd;
        }
        if (scanned % kCheckpointBlocks == 0) {
            // The next step reads again from the first offset not yet tried.
            const HeldBytes::Place next =
                held.count != 0
                    ? held.PlaceOf(0)
                    : HeldBytes::Place{fp->reader.restartOffset, fp->reader.logicalOffset};
            PlaceCursor(next.restart, next.logical, WalkMode::kByteScan, cursor);
            return Outcome::kMoreInput;
        }
    }
}

} // namespace kelpa

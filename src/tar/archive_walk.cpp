#include "tar/archive_walk.h"

#include "decode/block_reader.h"
#include "decode/lzw_decoder.h"
#include "tar/entry_headers.h"
#include "tar/global_records.h"
#include "tar/tar_header.h"
#include "tar/walk_scan.h"

#include <cstring>

namespace kelpa {
namespace {

// The compress header (magic and flags) before the first code: where decoding begins.
constexpr uint64_t kCompressHeaderSize = 3;

// Whether the input ended just where the header that could not be read begins: nothing of it
// was delivered and, for raw input, whose skip over data seeks without reading, the byte before
// it exists. Only then did the archive end at an entry boundary rather than inside an entry.
bool EndedAtHeaderStart(const WalkCursor& cursor, FilterProc* fp) {
    EntryPosition now{};
    if (!ToEntryPosition(fp->reader.restartOffset, fp->reader.logicalOffset, fp, &now) ||
        now.restart != cursor.headerRestart || now.logical != cursor.headerLogical) {
        return false;
    }
    const uint64_t offset = fp->reader.restartOffset;
    if (fp->reader.compressed != 0 || offset == 0) {
        return true;
    }
    const uint64_t before = offset - 1;
    return SeekEntryPosition(static_cast<uint32_t>(before), static_cast<uint32_t>(before >> 32),
                             kTarBlockSize, fp) == Outcome::kOk &&
           ReadBlock(1, fp) == 1;
}

// The block after an entry is no header: a damaged header stands there, or the entry's data was
// decoded out of step. Decoding in step keeps every later header on the archive's grid of
// blocks, also past restart points, where the decoder's bytes are the archive's again; decoding
// out of step shifts every header after it off the grid by the bytes it made too many or too
// few. So the next block that is certainly a header tells: off the grid, the copy was out of
// step. Damage the decoder meets first, or the end of the input, leaves the copy as sound as
// the decoder could tell: damage after an entry's data is no reason to lose the entry.
bool NextHeaderOnTheGrid(FilterProc* fp) {
    uint8_t bytes[2 * kTarBlockSize];
    size_t held = 0;
    for (;;) {
        const uint16_t got = ReadBlock(static_cast<uint16_t>(kTarBlockSize), fp);
        if (fp->reader.failed != 0 || fp->reader.atEnd != 0 || got != kTarBlockSize) {
            return true;
        }
        if (IsCertainHeader(fp->reader.block)) {
            return true;
        }
        std::memcpy(bytes + held, fp->reader.block, kTarBlockSize);
        held += kTarBlockSize;
        if (held == sizeof bytes) {
            // Offsets 1 to 511 of the first block: a header there is off the grid.
            if (FirstCertainHeaderAt(bytes + 1, kTarBlockSize - 1) != kTarBlockSize - 1) {
                return false;
            }
            std::memmove(bytes, bytes + kTarBlockSize, kTarBlockSize);
            held = kTarBlockSize;
        }
    }
}

// After the data of a compressed entry that passed restart points: how far back the first of
// them lies from the place's own restart point, plus one, when a SavePoint can keep it (0: it
// cannot, or none was passed).
uint32_t RescanBack(const WalkCursor& cursor, const FilterProc* fp) {
    const uint64_t first = fp->reader.compressed != 0 ? FirstRestartSinceMark(fp) : 0;
    if (first == 0 || first > cursor.placeRestart ||
        cursor.placeRestart - first >= kMaxRescanBack) {
        return 0;
    }
    return static_cast<uint32_t>(cursor.placeRestart - first) + 1;
}

// Whether the damaged block the stream stands after is the first of the sequence at the place.
// A CLEAR within that block begins a new restart point, and the position after it no longer
// tells one block from several: reading the first block again from the place tells.
bool FirstBlockDamaged(const WalkCursor& cursor, FilterProc* fp) {
    const uint64_t restart = fp->reader.restartOffset;
    const uint64_t logical = fp->reader.logicalOffset;
    if (restart == cursor.placeRestart) {
        return logical == cursor.placeLogical + kTarBlockSize;
    }
    if (logical >= kTarBlockSize || GoToPlace(cursor, fp) != Outcome::kOk) {
        return false;
    }
    ReadBlock(static_cast<uint16_t>(kTarBlockSize), fp);
    return fp->reader.failed == 0 && fp->reader.restartOffset == restart &&
           fp->reader.logicalOffset == logical;
}

// A damaged header in a compressed stream may be damage that left valid codes: those decode
// into strings of other lengths, so the data before the header may have been passed over too
// far or not far enough, and the real header may lie anywhere after a restart point, where the
// decoder's bytes are the archive's again. So the scan goes on at every byte from the first
// restart point the data before it passed (only when the damaged block is the sequence's first:
// a later one of the sequence was read in step), else from the restart point that the reading
// of the damaged sequence itself passed, else, within one restart point, on the grid of blocks.
bool RescanFromRestartPoint(WalkCursor* cursor, FilterProc* fp) {
    if (fp->reader.compressed == 0 || static_cast<WalkMode>(cursor->mode) != WalkMode::kAtHeader) {
        return false;
    }
    const uint64_t restart = fp->reader.restartOffset;
    if (cursor->rescanBack != 0 && FirstBlockDamaged(*cursor, fp)) {
        PlaceCursor(cursor->placeRestart - (cursor->rescanBack - 1), 0, WalkMode::kByteScan,
                    cursor);
        return true;
    }
    if (restart != cursor->placeRestart) {
        PlaceCursor(restart, 0, WalkMode::kByteScan, cursor);
        return true;
    }
    return false;
}

// Compressed input, after an end-of-archive block: codes overwritten with zeros decode as NUL
// bytes, and such a stretch reads as the archive's end. A genuine end is zeros up to the end of a
// code stream that decodes soundly. Anything else after the end block means that the end came
// from damage: the walk goes on at the next restart point after it, where the decoder's bytes
// are the archive's again. Reading the padding after a genuine end costs next to nothing.
Outcome AfterEndBlock(WalkCursor* cursor, FilterProc* fp) {
    const uint64_t restart = fp->reader.restartOffset;
    bool zeros = true;
    for (;;) {
        const uint16_t got = ReadBlock(static_cast<uint16_t>(kTarBlockSize), fp);
        if (fp->reader.failed != 0) {
            if (!CanSearchPastDamage(fp)) {
                return zeros ? Outcome::kEnd : Outcome::kReadError;
            }
            PlaceCursorAtStream(WalkMode::kByteScan, cursor, fp);
            return Outcome::kDamagedStream;
        }
        const size_t fresh = fp->reader.atEnd != 0 ? 0 : got;
        zeros = zeros && AllZeroBytes(fp->reader.block, fresh);
        if (!zeros && fp->reader.restartOffset != restart) {
            PlaceCursor(fp->reader.restartOffset, 0, WalkMode::kByteScan, cursor);
            return Outcome::kDamagedStream;
        }
        if (fresh < kTarBlockSize) {
            if (zeros) {
                return Outcome::kEnd;
            }
            // Damage up to the end, and no restart point after it: nothing more to find.
            PlaceCursorAtStream(WalkMode::kByteScan, cursor, fp);
            return Outcome::kDamagedStream;
        }
    }
}

// The header at the place itself. A place the host stream cannot reach ends the walk there,
// before anything is read.
Outcome HeaderAtPlace(WalkCursor* cursor, FilterProc* fp) {
    const Outcome there = GoToPlace(*cursor, fp);
    if (there != Outcome::kOk) {
        return there;
    }
    EntryPosition at{};
    ToEntryPosition(cursor->placeRestart, cursor->placeLogical, fp, &at); // reachable, as above
    cursor->headerRestart = at.restart;
    cursor->headerLogical = at.logical;
    cursor->headerInBlock = 0;
    return Outcome::kOk;
}

// The damage that the data of the entry before met, at the place. When anything but the walk
// has read since (an extraction, which clears dataSkipped, or a new record), the stream meets
// it there again, decoding afresh from the place's restart point, so that what the host asks of
// the damage it is told of (where the decoder stopped) is what the walk met: an extraction that
// read through the same damage leaves the decoder where its own reading met it. A place that
// holds no damage after all has the scan seek back to it.
void StandAtDamage(const WalkCursor& cursor, FilterProc* fp) {
    const bool there = fp->reader.restartOffset == cursor.placeRestart &&
                       fp->reader.logicalOffset == cursor.placeLogical;
    if (there && cursor.dataSkipped != 0 && DecoderMetDamage(fp)) {
        return;
    }
    EntryPosition restart{};
    if (!PositionReachable(cursor.placeRestart, 0, fp, &restart) ||
        SeekEntryPosition(restart.restart, restart.logical, kTarBlockSize, fp) != Outcome::kOk ||
        GoToPlace(cursor, fp) != Outcome::kOk) {
        return;
    }
    ReadBlock(static_cast<uint16_t>(kTarBlockSize), fp);
}

// What a header sequence that could not be read means. An input that ends inside a header, a
// long-name record or the data before it is cut short: a read error; one that ends just before
// the header is the end of the archive. Otherwise a read failed or the heap refused: no fault of
// the entry's own ends the walk, as every one is passed over or scanned past.
Outcome UnreadSequence(const WalkCursor& cursor, FilterProc* fp) {
    if (fp->reader.atEnd != 0 && fp->reader.failed == 0) {
        return EndedAtHeaderStart(cursor, fp) ? Outcome::kEnd : Outcome::kReadError;
    }
    return Outcome::kReadError;
}

// Raw input: one seek past the data. A size whose skip would wrap makes the entry unusable. A
// next header that the host cannot seek to is not sought, and the next step ends there.
Outcome SkipRawData(const EntryInfo& entry, FilterProc* fp) {
    const uint64_t size = entry.storedSize;
    if (size > ~uint64_t{0} - (kTarBlockSize - 1) ||
        PaddedSize(size) > ~uint64_t{0} - fp->reader.restartOffset) {
        return Outcome::kUnusable;
    }
    return SkipRawForward(PaddedSize(size), fp);
}

// Compressed input: the data can only be passed over by decoding it. Damage inside the data
// cuts the entry short; the next step meets that damage where the next header should be.
Outcome SkipCompressedData(const EntryInfo& entry, WalkCursor* cursor, FilterProc* fp) {
    const uint64_t dataBlocks = BlocksOf(entry.storedSize);
    // Block by block, as far as the input goes; a count past 64 bits cannot be there anyway.
    const uint64_t bytes =
        dataBlocks > ~uint64_t{0} / kTarBlockSize ? ~uint64_t{0} : dataBlocks * kTarBlockSize;
    MarkRestartPoints(fp);
    const uint64_t delivered = fp->reader.atEnd != 0 ? 0 : PassOverDecoded(bytes, fp);
    if (fp->reader.failed != 0 && !CanSearchPastDamage(fp)) {
        return Outcome::kReadError;
    }
    cursor->entryCut = delivered < dataBlocks * kTarBlockSize ? 1 : 0;
    cursor->dataDelivered = delivered < entry.storedSize ? delivered : entry.storedSize;
    cursor->blocks += dataBlocks + 1;
    return Outcome::kOk;
}

} // namespace

bool PositionReachable(uint64_t restart, uint64_t logical, FilterProc* fp,
                       EntryPosition* position) {
    return ToEntryPosition(restart, logical, fp, position) && PositionInReach(*position, fp);
}

void PlaceCursor(uint64_t restart, uint64_t logical, WalkMode mode, WalkCursor* cursor) {
    cursor->placeRestart = restart;
    cursor->placeLogical = logical;
    cursor->mode = static_cast<uint16_t>(mode);
    cursor->dataSkipped = 0;
    cursor->entryCut = 0;
    cursor->rescanBack = 0;
    cursor->placeFrom = 0;
}

void PlaceCursorAtStream(WalkMode mode, WalkCursor* cursor, const FilterProc* fp) {
    PlaceCursor(fp->reader.restartOffset, fp->reader.logicalOffset, mode, cursor);
    // Restart offsets of compressed input that positions can hold fit 32 bits; others keep none.
    const uint64_t from = PreviousRestartPoint(fp);
    cursor->placeFrom = from <= 0xFFFFFFFFu ? static_cast<uint32_t>(from) : 0;
}

Outcome GoToPlace(const WalkCursor& cursor, FilterProc* fp) {
    EntryPosition at{};
    if (!PositionReachable(cursor.placeRestart, cursor.placeLogical, fp, &at)) {
        return Outcome::kBeyondReach;
    }
    if (fp->reader.restartOffset == cursor.placeRestart &&
        fp->reader.logicalOffset == cursor.placeLogical) {
        return Outcome::kOk;
    }
    // The place was found reachable above: a failure here is the seek's.
    const Outcome sought = SeekEntryPosition(at.restart, at.logical, kTarBlockSize, fp);
    if (sought == Outcome::kOk) {
        // Damage met from here is then searched past from where the first search began.
        ResumeFromRestartPoint(cursor.placeFrom, fp);
    }
    return sought;
}

void PlaceCursorAtStart(WalkCursor* cursor, const FilterProc* fp) {
    PlaceCursor(fp->reader.compressed != 0 ? kCompressHeaderSize : 0, 0, WalkMode::kAtHeader,
                cursor);
}

Outcome FindHeader(WalkCursor* cursor, FilterProc* fp) {
    switch (static_cast<WalkMode>(cursor->mode)) {
    case WalkMode::kBlockScan:
        return ScanBlocksForHeader(cursor, ~uint64_t{0}, fp);
    case WalkMode::kByteScan:
        return ScanBytesForHeader(cursor, fp);
    case WalkMode::kAtDamage:
        cursor->mode = static_cast<uint16_t>(WalkMode::kByteScan);
        StandAtDamage(*cursor, fp);
        return Outcome::kDamagedStream;
    default:
        return HeaderAtPlace(cursor, fp);
    }
}

Outcome ReadHeaders(WalkCursor* cursor, FilterProc* fp) {
    EntryInfo* entry = &fp->tar.entry;
    cursor->dataSkipped = 0;
    cursor->entryCut = 0;
    cursor->headerUnderGlobals = GlobalsInForce(*entry) ? 1 : 0;
    // A block found by a scan is certainly a header, and is in the block buffer already.
    const Outcome read = ReadEntryHeaders(
        entry, fp, cursor->headerInBlock != 0 ? HeaderStart::kInBlock : HeaderStart::kRead);
    cursor->headerInBlock = 0;
    if (read == Outcome::kOk) {
        return EntryRecordsDamaged(*entry) ? Outcome::kDamagedRecords : Outcome::kOk;
    }
    if (read == Outcome::kDamagedHeader) {
        // The scan goes on from the block after the one found damaged.
        if (!RescanFromRestartPoint(cursor, fp)) {
            PlaceCursorAtStream(WalkMode::kBlockScan, cursor, fp);
        }
        return Outcome::kDamagedHeader;
    }
    if (read == Outcome::kEnd) {
        return fp->reader.compressed != 0 ? AfterEndBlock(cursor, fp) : Outcome::kEnd;
    }
    if (CanSearchPastDamage(fp)) {
        PlaceCursorAtStream(WalkMode::kByteScan, cursor, fp);
        return Outcome::kDamagedStream;
    }
    return UnreadSequence(*cursor, fp);
}

Outcome SkipData(WalkCursor* cursor, FilterProc* fp) {
    const EntryInfo& entry = fp->tar.entry;
    const Outcome skipped =
        fp->reader.compressed != 0 ? SkipCompressedData(entry, cursor, fp) : SkipRawData(entry, fp);
    if (skipped != Outcome::kOk) {
        return skipped;
    }
    const uint8_t cut = cursor->entryCut;
    // Damage the decoder met in the data, or just after it, is where the stream stands; a later
    // call must not read on there as if it were sound, so the place says so.
    const bool atDamage = CanSearchPastDamage(fp);
    PlaceCursorAtStream(atDamage ? WalkMode::kAtDamage : WalkMode::kAtHeader, cursor, fp);
    cursor->entryCut = cut;
    cursor->dataSkipped = 1;
    cursor->rescanBack = RescanBack(*cursor, fp);
    return Outcome::kOk;
}

Outcome NextEntry(WalkCursor* cursor, FilterProc* fp) {
    const Outcome found = FindHeader(cursor, fp);
    if (found != Outcome::kOk) {
        return found;
    }
    const Outcome read = ReadHeaders(cursor, fp);
    if (read != Outcome::kOk && read != Outcome::kDamagedRecords) {
        return read;
    }
    const Outcome skipped = SkipData(cursor, fp);
    return skipped != Outcome::kOk ? skipped : read;
}

Outcome ReadEntryHere(FilterProc* fp) {
    fp->tar.walk.dataSkipped = 0;
    WalkCursor cursor{};
    PlaceCursorAtStream(WalkMode::kAtHeader, &cursor, fp);
    const Outcome found = FindHeader(&cursor, fp);
    if (found != Outcome::kOk) {
        return found;
    }
    const Outcome read = ReadHeaders(&cursor, fp);
    if ((read == Outcome::kOk || read == Outcome::kDamagedRecords) &&
        !EntryCanBeCopied(fp->tar.entry)) {
        return Outcome::kUnusable; // listed, as its map could not place its data
    }
    return read;
}

bool EntryEndsInStep(FilterProc* fp) {
    const EntryInfo& entry = fp->tar.entry;
    const auto padding = static_cast<uint16_t>(PaddedSize(entry.storedSize) - entry.size);
    bool inStep = true;
    // Data decoded short leaves the next header's first bytes where its padding of NULs was,
    // and the header after them shifted: after padding that reads as NULs, a block whose name
    // and numbers read stands where the header began, damaged within (a changed code in its
    // name shifts what follows). Without padding nothing tells the two apart, and the entry
    // keeps the benefit of the doubt; padding that holds anything else tells of the shift.
    bool lookOn = fp->reader.atEnd == 0;
    bool paddingNuls = false;
    if (lookOn && padding != 0) {
        lookOn = ReadBlock(padding, fp) == padding && fp->reader.failed == 0;
        paddingNuls = lookOn && AllZeroBytes(fp->reader.block, padding);
    }
    if (lookOn) {
        const uint16_t got = ReadBlock(static_cast<uint16_t>(kTarBlockSize), fp);
        const uint8_t* block = fp->reader.block;
        const bool followed = fp->reader.failed != 0 || fp->reader.atEnd != 0 ||
                              (got == kTarBlockSize &&
                               (CheckTarHeader(block) == Outcome::kOk ||
                                IsEndOfArchiveBlock(block) || BeginsAsHeader(block) ||
                                ((padding == 0 || paddingNuls) && NumbersReadUpToChecksum(block))));
        inStep = followed || NextHeaderOnTheGrid(fp);
    }
    // What the look after the data met is no part of the copy: damage there, or the end of the
    // input, leaves the entry's own bytes as they were decoded.
    ClearReadFailure(fp);
    return inStep;
}

bool DamageFirstMet(FilterProc* fp) {
    return FirstReportOfDamage(fp);
}

uint64_t PaddedSize(uint64_t storedSize) {
    return BlocksOf(storedSize) * kTarBlockSize;
}

} // namespace kelpa

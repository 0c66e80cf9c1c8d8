// The one walk over an archive's headers. A cursor stands at a place in the LogicalStream; each
// step finds the next header sequence (scanning past damage where it must), reads it into the
// entry with every record applied and passes over the entry's data. The listing, the gathering
// of global values for a position, the telling of what an input is and the extraction's header
// read all go through it, so that every one of them finds the same entries at the same
// positions, damage or not. The walk reports nothing to the host: it says what it met, and the
// caller decides what the host is told.
//
//   place --FindHeader--> header found --ReadHeaders--> entry, at its data --SkipData--> place
//     |                      ^                            |
//     | damaged header:      | a certain header           | damaged header: block scan
//     | block scan ----------+ (whole blocks, then every  | damage in the code stream: the
//     | damaged stream:      |  byte after a restart)     | restart search, then a byte scan
//     | search, byte scan ---+                            v
//                                                       the step's Outcome
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"

#include <cstdint>

namespace kelpa {

// How the next header is found from the cursor's place. A SavePoint keeps it in two bits.
enum class WalkMode : uint16_t {
    kAtHeader = 0,  // it starts at the place
    kBlockScan = 1, // past a damaged header: the next block that is certainly a header
    kByteScan = 2,  // past damage in a code stream: the restart search where the stream stands
                    // at the damage, then every byte offset from the restart point on
    kAtDamage = 3,  // the stream stands at damage in a code stream that the data of the entry
                    // before met: the next step tells of it, then goes on as kByteScan
};

// A compressed listing offers the host a checkpoint once a call has consumed this many blocks
// and listed this many entries; a scan past damage gives the caller one every this many blocks.
constexpr uint64_t kCheckpointBlocks = 151;

// A SavePoint keeps a cursor's rescanBack in 28 bits.
constexpr uint64_t kMaxRescanBack = uint64_t{1} << 28;

// The EntryPosition of a stream position, when the walk can record it and come back to it.
bool PositionReachable(uint64_t restart, uint64_t logical, FilterProc* fp, EntryPosition* position);

// Puts the cursor at a place, with no entry read: the next step finds a header from there.
void PlaceCursor(uint64_t restart, uint64_t logical, WalkMode mode, WalkCursor* cursor);
// At the start of the archive (the LogicalStream's first byte).
void PlaceCursorAtStart(WalkCursor* cursor, const FilterProc* fp);
// Where the stream stands, keeping how decoding reached it, so that a step that finds the stream
// moved meanwhile (an extraction between two listing calls) goes on as from the stream itself.
void PlaceCursorAtStream(WalkMode mode, WalkCursor* cursor, const FilterProc* fp);
// Stands the stream at the cursor's place, unless it is there already. kOk, kBeyondReach for a
// place no position record can hold or the host cannot reach, or the seek's failure.
Outcome GoToPlace(const WalkCursor& cursor, FilterProc* fp);

// Stands at the next header: at the place, or by a scan. kOk with the header's position in
// cursor->headerRestart and headerLogical; kMoreInput when a scan or search has read a stretch
// and goes on in the next step (the cursor's place is where); kDamagedStream when the place is
// damage the entry before met (the next step passes over it); kEnd, kReadError or
// kBeyondReach.
Outcome FindHeader(WalkCursor* cursor, FilterProc* fp);
// Reads the header sequence FindHeader found into fp->tar.entry, and stands at its data. kOk or
// kDamagedRecords (an entry listed with what was usable: records malformed or past their bounds
// passed over, or a sparse map that cannot place the data); kDamagedHeader or kDamagedStream
// (the data cannot be placed: the cursor scans on from there in the next step); kEnd,
// kReadError. No fault of the entry's own ends the walk.
Outcome ReadHeaders(WalkCursor* cursor, FilterProc* fp);
// Passes over the data the archive stores for the entry read last, its padding too, and puts
// the place after it. kOk, also when the input cuts the data short (cursor->entryCut; damage in
// a code stream found there is passed over in the next step); kUnusable or kReadError.
Outcome SkipData(WalkCursor* cursor, FilterProc* fp);
// FindHeader, ReadHeaders and SkipData: the next entry, or what came first.
Outcome NextEntry(WalkCursor* cursor, FilterProc* fp);

// The extraction's read of the headers of the entry the stream stands at. The entry's storage is
// the listing's too: the listing's walk no longer takes up the entry it had read. kOk or
// kDamagedRecords when the entry can be copied; the stream then stands at its data. kUnusable for
// a sparse file listed whose map cannot place its data.
Outcome ReadEntryHere(FilterProc* fp);
// Compressed input, after an entry's data: damage that the decoder cannot see (a changed byte
// makes other but valid codes) decodes into strings of other lengths, and then the headers after
// the entry stand off the archive's grid of blocks. False when the next header that is certainly
// one stands off the grid; true when the block after the data is a header, an end block or a
// block that begins as a header (damaged further on), when a later header stands on the grid,
// and when damage the decoder meets or the end of the input comes first. Whatever the look met,
// `failed` is clear after it.
bool EntryEndsInStep(FilterProc* fp);

// Whether the damage in the code stream just met is met for the first time (and so is told to
// the host once, however often the walk comes back to it).
bool DamageFirstMet(FilterProc* fp);

// The bytes an entry's stored data takes in the archive: whole blocks.
uint64_t PaddedSize(uint64_t storedSize);

} // namespace kelpa

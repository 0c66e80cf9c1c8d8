#include "tar/global_records.h"

#include "decode/block_reader.h"
#include "tar/archive_walk.h"
#include "tar/entry_headers.h"
#include "tar/entry_records.h"
#include "tar/pax_records.h"
#include "tar/tar_block.h"
#include "tar/tar_header.h"

#include <utility>

namespace kelpa {
namespace {

constexpr uint32_t kMark = 0x80000000u;

bool Beyond(const EntryPosition& now, const EntryPosition& target, const FilterProc* fp) {
    if (fp->reader.compressed == 0) {
        return RawOffsetOf(now.restart, now.logical) > RawOffsetOf(target.restart, target.logical);
    }
    return now.restart > target.restart ||
           (now.restart == target.restart && now.logical > target.logical);
}

bool Same(const EntryPosition& a, const EntryPosition& b) {
    return a.restart == b.restart && a.logical == b.logical;
}

} // namespace

Outcome MarkGlobals(EntryPosition* position, const FilterProc* fp) {
    if (fp->reader.compressed == 0) {
        if ((position->logical & kMark) != 0) {
            return Outcome::kBeyondReach;
        }
        position->logical |= kMark;
        return Outcome::kOk;
    }
    if ((position->restart & kMark) != 0 && (position->logical & kMark) != 0) {
        return Outcome::kBeyondReach;
    }
    position->restart |= kMark;
    position->logical |= kMark;
    return Outcome::kOk;
}

bool TakeGlobalsMark(EntryPosition* position, const FilterProc* fp) {
    if (fp->reader.compressed == 0) {
        const bool marked = (position->logical & kMark) != 0;
        position->logical &= ~kMark;
        return marked;
    }
    if ((position->restart & kMark) == 0 || (position->logical & kMark) == 0) {
        return false;
    }
    position->restart &= ~kMark;
    position->logical &= ~kMark;
    return true;
}

namespace {

// The cursor's place as a position, to compare with the target.
EntryPosition PlaceOf(const WalkCursor& cursor, const FilterProc* fp) {
    EntryPosition place{};
    ToEntryPosition(cursor.placeRestart, cursor.placeLogical, fp, &place);
    return place;
}

// Where a gathering begins: where the last one stopped or last noted its place, with the values
// there, when that lies before the target; else at the archive's start with none.
void StartGathering(EntryPosition target, WalkCursor* cursor, FilterProc* fp) {
    EntryRecords& records = *fp->tar.entry.records;
    if (fp->tar.gatheredKnown != 0 && !Beyond(PlaceOf(fp->tar.gathered, fp), target, fp) &&
        CopyPaxValues(records.gatheredGlobal, &records.global)) {
        *cursor = fp->tar.gathered;
        cursor->dataSkipped = 0;
        return;
    }
    ClearPaxValues(&records.global);
    PlaceCursorAtStart(cursor, fp);
}

// The cursor and the values at its place, kept for the next gathering; none kept when the heap
// refuses. Noted at every stop and at every stretch a scan reads, so that a gathering that fails
// (a position that names no header, a host stream that fails) leaves the next one of a later
// position little to read again.
void NoteGathering(const WalkCursor& cursor, FilterProc* fp) {
    EntryRecords& records = *fp->tar.entry.records;
    fp->tar.gatheredKnown = CopyPaxValues(records.global, &records.gatheredGlobal) ? 1 : 0;
    fp->tar.gathered = cursor;
}

// The cursor at the header it found, for a gathering that stops there.
void StopAtHeader(WalkCursor cursor, FilterProc* fp) {
    uint64_t restart = cursor.headerRestart;
    uint64_t logical = cursor.headerLogical;
    if (fp->reader.compressed == 0) {
        restart = RawOffsetOf(cursor.headerRestart, cursor.headerLogical);
        logical = 0;
    }
    PlaceCursor(restart, logical, WalkMode::kAtHeader, &cursor);
    NoteGathering(cursor, fp);
}

} // namespace

Outcome GatherGlobalRecords(EntryPosition target, GatherUpTo upTo, bool* metGlobals,
                            FilterProc* fp) {
    EntryInfo* entry = &fp->tar.entry;
    WalkCursor cursor{};
    StartGathering(target, &cursor, fp);
    *metGlobals = GlobalsInForce(*entry);
    // The same walk as the listing's: the same headers, past the same damage.
    for (;;) {
        const Outcome found = FindHeader(&cursor, fp);
        if (found == Outcome::kMoreInput) {
            NoteGathering(cursor, fp);
            continue;
        }
        if (found == Outcome::kDamagedStream) {
            continue;
        }
        if (found != Outcome::kOk) {
            return upTo == GatherUpTo::kPlace && found == Outcome::kEnd ? Outcome::kOk
                                                                        : Outcome::kReadError;
        }
        const EntryPosition now{cursor.headerRestart, cursor.headerLogical};
        if (Same(now, target) || (upTo == GatherUpTo::kPlace && Beyond(now, target, fp))) {
            StopAtHeader(cursor, fp);
            return Outcome::kOk;
        }
        if (Beyond(now, target, fp)) {
            return Outcome::kReadError; // the target names no header
        }
        const Outcome read = ReadHeaders(&cursor, fp);
        if (read == Outcome::kDamagedHeader || read == Outcome::kDamagedStream) {
            continue;
        }
        if (read != Outcome::kOk && read != Outcome::kDamagedRecords) {
            return Outcome::kReadError;
        }
        *metGlobals = *metGlobals || GlobalsInForce(*entry);
        if (SkipData(&cursor, fp) != Outcome::kOk) {
            return Outcome::kReadError;
        }
    }
}

Outcome TakeGlobalsOfPlace(EntryPosition* position, FilterProc* fp) {
    const EntryPosition literal = *position;
    if (!TakeGlobalsMark(position, fp)) {
        return Outcome::kOk;
    }
    bool met = false;
    if (GatherGlobalRecords(*position, GatherUpTo::kHeader, &met, fp) == Outcome::kOk) {
        return Outcome::kOk;
    }
    if (met || fp->reader.failed != 0) {
        return Outcome::kReadError;
    }
    ClearPaxValues(&fp->tar.entry.records->global);
    *position = literal;
    return Outcome::kOk;
}

void SetListingGlobalsAside(EntryInfo* entry) {
    std::swap(entry->records->global, entry->records->listingGlobal);
    ClearPaxValues(&entry->records->global);
}

void TakeBackListingGlobals(EntryInfo* entry) {
    std::swap(entry->records->global, entry->records->listingGlobal);
}

bool GlobalsInForce(const EntryInfo& entry) {
    // A deleted field changes the entries after it as a value does; an emptied path or size
    // leaves the header's own and so changes nothing.
    const PaxValues& global = entry.records->global;
    return (global.set | (global.deleted & ~uint32_t{kPaxPath | kPaxSize})) != 0;
}

} // namespace kelpa

// VwStreamRead: reports the regular-file entries of the stream one by one, each as its field
// values, its position record and an entry break, and keeps the SavePoint past every entry it
// lists so that a later call goes on (or, with a restored SavePoint, lists again) from there.
//
// One pass of the TAR loop:
//
//   header position -> a header? -> ReadEntryHeaders -> skip stored data -> regular file?
//        ^               | no: report    ^                                  | no     | yes
//        |               v               |                                  |        v
//        |         ScanForHeader --------+                                  |     list it
//        +------------------------------------------------------------------+        |
//        +---- host answers 0 <- OutBreak(5) <- record position <- fields <----------+
//
// A call that resumes after the entry it decoded last starts at "regular file?" with that entry;
// one whose scan the host ended at a checkpoint starts in ScanForHeader.
#include "listing/entry_listing.h"

#include "decode/block_reader.h"
#include "decode/lzw_decoder.h"
#include "decode/reader_buffers.h"
#include "interface/routines.h"
#include "listing/entry_fields.h"
#include "listing/entry_index_bound.h"
#include "listing/listing_call.h"
#include "listing/listing_notes.h"
#include "listing/stream_buffers.h"
#include "platform/platform.h"
#include "tar/archive_walk.h"
#include "tar/entry_records.h"
#include "tar/global_records.h"
#include "tar/pax_records.h"
#include "tar/tar_header.h"

#include <cstring>

namespace kelpa {
namespace {

// The entry table never grows past this many positions (4 GiB of storage).
constexpr uint64_t kMaxEntrySlots = uint64_t{1} << 29;

struct PositionRecord {
    uint64_t length;
    uint32_t restart;
    uint32_t logical;
};
static_assert(sizeof(PositionRecord) == 16, "the host reads a 16-byte record");

uint32_t Low32(uint64_t value) {
    return static_cast<uint32_t>(value);
}

bool IsListable(const EntryInfo& entry) {
    return entry.name[0] != '\0' && entry.typeFlag == '0';
}

// The SavePoint's reserved word keeps what the walk needs beyond the position: whether global
// values hold there (bit 0), how the next header is found from there (bits 1 and 2), and whether
// the listing has passed over damage before it (bit 3), so that a listing resumed at any
// SavePoint, in any record, goes on and ends as the listing that made it would have.
constexpr uint32_t kSaveWalkModeShift = 1;
constexpr uint32_t kSaveWalkModeMask = 3u << kSaveWalkModeShift;
constexpr uint32_t kSaveDamageMet = 1u << 3;
// Bits 4 to 31, at a header: the cursor's rescanBack, where the data before the place passed
// restart points. Where the next header is found by a scan or past damage, no rescan begins at
// the place: they keep how far before the place's restart point the one lies that decoding
// reached it from, plus one (0: none kept), so that damage met from there is passed over alike.
constexpr uint32_t kSaveRescanShift = 4;

uint32_t SavedBack(const WalkCursor& walk) {
    if (static_cast<WalkMode>(walk.mode) == WalkMode::kAtHeader) {
        return walk.rescanBack;
    }
    if (walk.placeFrom == 0 || walk.placeFrom > walk.placeRestart ||
        walk.placeRestart - walk.placeFrom >= kMaxRescanBack - 1) {
        return 0;
    }
    return static_cast<uint32_t>(walk.placeRestart - walk.placeFrom) + 1;
}

// Sets the cursor's rescanBack or placeFrom, as its mode says, from what SavedBack kept.
void TakeSavedBack(uint32_t back, WalkCursor* walk) {
    if (static_cast<WalkMode>(walk->mode) == WalkMode::kAtHeader) {
        walk->rescanBack = back;
    } else if (back != 0 && back - 1 < walk->placeRestart) {
        walk->placeFrom = static_cast<uint32_t>(walk->placeRestart - (back - 1));
    }
}

WalkMode SavedWalkMode(const SavePoint& save) {
    // Two bits hold every mode.
    return static_cast<WalkMode>((save.reserved & kSaveWalkModeMask) >> kSaveWalkModeShift);
}

// The SavePoint at the walk's place: the next call goes on from there.
void SaveWalkPlace(FilterProc* fp) {
    SavePoint& save = fp->listing.save;
    const WalkCursor& walk = fp->tar.walk;
    save.nextRestart = walk.placeRestart;
    save.nextLogical = walk.placeLogical;
    save.reserved = (GlobalsInForce(fp->tar.entry) ? kSaveGlobalsInForce : 0) |
                    (uint32_t{walk.mode} << kSaveWalkModeShift) |
                    (fp->listing.listingDamage != 0 ? kSaveDamageMet : 0) |
                    (SavedBack(walk) << kSaveRescanShift);
}

// How a call begins: with the next header, or with the entry decoded last.
enum class Start { kWalk, kDecodedEntry };

// Where the call starts. The entry decoded last is taken up again when the SavePoint still names
// its header and its data was passed over; the walk goes on as it stands when the SavePoint is
// its place; anywhere else (a SavePoint the host restored) the walk is set up at the SavePoint
// from what it keeps alone: its place, its way of finding the next header, and the global values
// that hold there, gathered afresh.
Outcome PositionForCall(Start* start, FilterProc* fp) {
    const SavePoint& save = fp->listing.save;
    WalkCursor* walk = &fp->tar.walk;
    *start = Start::kWalk;
    if (fp->listing.cutKnown != 0 && save.nextRestart == fp->listing.cutRestart &&
        save.nextLogical == fp->listing.cutLogical) {
        return Outcome::kReadError; // the entry before this position was cut short
    }
    EntryPosition at{};
    const bool reachable = PositionReachable(save.nextRestart, save.nextLogical, fp, &at);
    if (reachable && walk->dataSkipped != 0 && at.restart == walk->headerRestart &&
        at.logical == walk->headerLogical) {
        *start = Start::kDecodedEntry;
        return Outcome::kOk;
    }
    const WalkMode mode = SavedWalkMode(save);
    const uint32_t back = save.reserved >> kSaveRescanShift;
    if (save.nextRestart == walk->placeRestart && save.nextLogical == walk->placeLogical &&
        mode == static_cast<WalkMode>(walk->mode) && back == SavedBack(*walk)) {
        return Outcome::kOk;
    }
    if (!reachable) {
        return Outcome::kBeyondReach;
    }
    if ((save.reserved & kSaveDamageMet) != 0) {
        fp->listing.listingDamage = 1;
    }
    if ((save.reserved & kSaveGlobalsInForce) != 0) {
        bool met = false;
        if (GatherGlobalRecords(at, GatherUpTo::kPlace, &met, fp) != Outcome::kOk) {
            return Outcome::kReadError;
        }
    } else {
        ClearPaxValues(&fp->tar.entry.records->global);
    }
    PlaceCursor(save.nextRestart, save.nextLogical, mode, walk);
    TakeSavedBack(back, walk);
    return Outcome::kOk;
}

// Lists the entry the walk read last: its fields, its position record and its break. kBreak
// when the host ends the call there.
Outcome ListEntry(FilterProc* fp) {
    const WalkCursor& walk = fp->tar.walk;
    PutEntryFields(&fp->tar.entry, fp);
    SaveWalkPlace(fp);
    EntryPosition position{walk.headerRestart, walk.headerLogical};
    if (walk.headerUnderGlobals != 0) {
        const Outcome marked = MarkGlobals(&position, fp);
        if (marked != Outcome::kOk) {
            return marked;
        }
    }
    const Outcome recorded = RecordEntryPosition(position.restart, position.logical, fp);
    if (recorded != Outcome::kOk) {
        return recorded;
    }
    return OutBreak(fp, KELPA_BREAK_ENTRY_END) ? Outcome::kBreak : Outcome::kOk;
}

// An entry whose data the input cuts short, after its break. Damage in a code stream is passed
// over in the walk's next step; otherwise the input ends inside the entry. As a raw listing
// finds the cut at the next header, a host that stops at the entry hears of it in its next
// call, and so does every later call from this SavePoint.
bool DamageToPassOver(const FilterProc* fp) {
    return fp->reader.compressed != 0 && CanSearchPastDamage(fp);
}

Outcome AfterCutEntry(Outcome listed, FilterProc* fp) {
    if (DamageToPassOver(fp)) {
        return listed;
    }
    fp->listing.cutKnown = 1;
    fp->listing.cutRestart = fp->listing.save.nextRestart;
    fp->listing.cutLogical = fp->listing.save.nextLogical;
    return listed == Outcome::kBreak ? listed : Outcome::kReadError;
}

int32_t ListTarArchive(FilterProc* fp) {
    WalkCursor* walk = &fp->tar.walk;
    Start start = Start::kWalk;
    const Outcome positioned = PositionForCall(&start, fp);
    if (positioned != Outcome::kOk) {
        return EndCall(positioned, false, fp);
    }
    bool damaged = false; // damage was met and reported in this call
    uint32_t listed = 0;
    const uint64_t blocksAtStart =
        walk->blocks - (start == Start::kDecodedEntry ? 1 + BlocksOf(fp->tar.entry.storedSize) : 0);
    for (bool takeDecoded = start == Start::kDecodedEntry;; takeDecoded = false) {
        const Outcome step = takeDecoded ? Outcome::kOk : NextEntry(walk, fp);
        switch (step) {
        case Outcome::kOk:
            break;
        case Outcome::kDamagedRecords:
            NoteDamage(KELPA_ERROR_DAMAGED_RECORDS, fp);
            damaged = true;
            break;
        case Outcome::kDamagedHeader:
            NoteDamage(KELPA_ERROR_DAMAGED_HEADER, fp);
            damaged = true;
            continue;
        case Outcome::kDamagedStream:
            if (DamageFirstMet(fp)) {
                OutReportError(fp, KELPA_ERROR_DAMAGED_STREAM);
            }
            fp->listing.listingDamage = 1;
            damaged = true;
            continue;
        case Outcome::kMoreInput:
            if (OutBreak(fp, KELPA_BREAK_CHECKPOINT)) {
                SaveWalkPlace(fp);
                return 0;
            }
            continue;
        default:
            return EndCall(step, damaged, fp);
        }
        const bool cut = walk->entryCut != 0;
        NoteEntryData(fp);
        if (!IsListable(fp->tar.entry)) {
            NotePassedOver(fp->tar.entry, fp);
            if (cut && !DamageToPassOver(fp)) {
                return EndCall(Outcome::kReadError, damaged, fp);
            }
            continue;
        }
        // An entry whose data is cut short is listed all the same, and the cut reported after
        // it.
        Outcome listedOutcome = ListEntry(fp);
        if (cut && (listedOutcome == Outcome::kOk || listedOutcome == Outcome::kBreak)) {
            listedOutcome = AfterCutEntry(listedOutcome, fp);
        }
        if (listedOutcome == Outcome::kBreak) {
            return 0;
        }
        if (listedOutcome != Outcome::kOk) {
            return EndCall(listedOutcome, damaged, fp);
        }
        if (fp->reader.compressed != 0 && ++listed >= kCheckpointEntries &&
            walk->blocks - blocksAtStart >= kCheckpointBlocks &&
            OutBreak(fp, KELPA_BREAK_CHECKPOINT)) {
            return 0;
        }
    }
}

// A compressed file that is no TAR archive is one entry, named after the input without its
// ".Z" or ".z".
int32_t ListSingleFile(FilterProc* fp) {
    size_t length = 0;
    while (length < kFileNameSize && fp->listing.fileName[length] != '\0') {
        ++length;
    }
    const char* name = fp->listing.fileName;
    if (length >= 3 && name[length - 2] == '.' &&
        (name[length - 1] == 'Z' || name[length - 1] == 'z')) {
        length -= 2;
    }
    PutText(reinterpret_cast<const uint8_t*>(name), static_cast<uint32_t>(length), fp);
    if (RecordEntryPosition(Low32(fp->listing.save.nextRestart),
                            Low32(fp->listing.save.nextLogical), fp) != Outcome::kOk) {
        return 1;
    }
    OutBreak(fp, KELPA_BREAK_ENTRY_END);
    OutBreak(fp, KELPA_BREAK_LISTING_END);
    return 0;
}

uint8_t* RecordedBits(const FilterProc* fp) {
    return reinterpret_cast<uint8_t*>(fp->listing.entryTable + fp->listing.entryTableSlots);
}

// Doubles the table's real size until it holds `index`. A restored SavePoint may carry any
// index, so the real size, not the SavePoint's capacity, decides.
bool GrowEntryTable(uint32_t index, FilterProc* fp) {
    uint64_t slots =
        fp->listing.entryTableSlots != 0 ? fp->listing.entryTableSlots : kInitialEntryCapacity;
    while (slots <= index) {
        slots *= 2;
    }
    if (slots > kMaxEntrySlots) {
        return false;
    }
    const uint32_t oldSlots = fp->listing.entryTableSlots;
    void* grown = platform::HeapReallocate(fp->listing.entryTable, EntryTableBytes(slots));
    if (grown == nullptr) {
        return false;
    }
    fp->listing.entryTable = static_cast<EntryPosition*>(grown);
    // The bits move behind the larger table; positions and bits the listing has not stored read
    // as zeros, never as heap contents.
    auto* bytes = static_cast<uint8_t*>(grown);
    const size_t oldBits = (uint64_t{oldSlots} + 7) / 8;
    std::memmove(bytes + slots * sizeof(EntryPosition), bytes + oldSlots * sizeof(EntryPosition),
                 oldBits);
    std::memset(bytes + oldSlots * sizeof(EntryPosition), 0,
                static_cast<size_t>(slots - oldSlots) * sizeof(EntryPosition));
    std::memset(bytes + slots * sizeof(EntryPosition) + oldBits, 0,
                EntryTableBytes(slots) - slots * sizeof(EntryPosition) - oldBits);
    fp->listing.entryTableSlots = static_cast<uint32_t>(slots);
    fp->listing.save.entryCapacity = fp->listing.entryTableSlots;
    return true;
}

} // namespace

Outcome RecordEntryPosition(uint32_t restart, uint32_t logical, FilterProc* fp) {
    SavePoint& save = fp->listing.save;
    const uint32_t index = save.entryIndex;
    // Sent before, by this record or by the one that made a SavePoint this one restored.
    const bool sent = index < save.entryCount;
    // Growing the table is where a restored index costs memory: an index the input cannot hold
    // fails as a refused enlargement does. An entry sent before is kept where the table can.
    if (index >= fp->listing.entryTableSlots &&
        (index > MaxEntryIndex(restart, logical, fp) || !GrowEntryTable(index, fp))) {
        if (!sent) {
            return Outcome::kReadError;
        }
        ++save.entryIndex;
        return Outcome::kOk;
    }
    fp->listing.entryTable[index] = EntryPosition{restart, logical};
    RecordedBits(fp)[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
    ++save.entryIndex;
    if (!sent) {
        save.entryCount = save.entryIndex;
        PositionRecord record{sizeof(PositionRecord), restart, logical};
        OutFieldData(fp, &record);
    }
    return Outcome::kOk;
}

bool RecordedEntryPosition(uint32_t index, const FilterProc* fp, EntryPosition* position) {
    if (index >= fp->listing.save.entryCount || index >= fp->listing.entryTableSlots ||
        (RecordedBits(fp)[index / 8] & (1u << (index % 8))) == 0) {
        return false;
    }
    *position = fp->listing.entryTable[index];
    return true;
}

} // namespace kelpa

using namespace kelpa;

extern "C" int32_t VwStreamRead(HostStream* in, void* proc) {
    FilterProc* fp = AsFilterProc(proc);
    int32_t result = 1;
    const Outcome taken = TakeInputStream(in, fp);
    if (taken != Outcome::kOk) {
        EndCall(taken, false, fp);
    } else {
        result =
            fp->tar.archiveKind == kSingleCompressedFile ? ListSingleFile(fp) : ListTarArchive(fp);
    }
    ClearWorkingPointers(fp);
    return result;
}

// The SavePoint is the listing's: the host copies it out and back in unchanged.
extern "C" void VwGetData(void* save32, void* proc) {
    std::memcpy(save32, &AsFilterProc(proc)->listing.save, sizeof(SavePoint));
}

extern "C" void VwSetData(const void* save32, void* proc) {
    std::memcpy(&AsFilterProc(proc)->listing.save, save32, sizeof(SavePoint));
}

#include "tar/global_records.h"

#include "decode/block_reader.h"
#include "tar/entry_headers.h"
#include "tar/entry_records.h"
#include "tar/pax_records.h"
#include "tar/tar_block.h"
#include "tar/tar_header.h"

#include <utility>

namespace kelpa {
namespace {

constexpr uint32_t kMark = 0x80000000u;
// The compress header (magic and flags) before the first code: where decoding begins.
constexpr uint32_t kCompressHeaderSize = 3;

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

// Past the entry's stored data and its padding.
bool SkipData(uint64_t storedSize, FilterProc* fp) {
    const uint64_t blocks = storedSize / kTarBlockSize + (storedSize % kTarBlockSize != 0);
    if (blocks > ~uint64_t{0} / kTarBlockSize) {
        return false;
    }
    const uint64_t bytes = blocks * kTarBlockSize;
    if (fp->reader.compressed == 0) {
        return SkipRawForward(bytes, fp) == 0;
    }
    return PassOverDecoded(bytes, fp) == bytes && fp->reader.failed == 0;
}

} // namespace

bool MarkGlobals(EntryPosition* position, const FilterProc* fp) {
    if (fp->reader.compressed == 0) {
        if ((position->logical & kMark) != 0) {
            return false;
        }
        position->logical |= kMark;
        return true;
    }
    if ((position->restart & kMark) != 0 && (position->logical & kMark) != 0) {
        return false;
    }
    position->restart |= kMark;
    position->logical |= kMark;
    return true;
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

// Where a gathering begins: at the header where the last one stopped, with its values, when that
// lies before the target; else at the archive's start with none.
uint16_t StartGathering(EntryPosition target, FilterProc* fp) {
    EntryRecords& records = *fp->tar.entry.records;
    if (fp->tar.gatheredKnown != 0 && !Beyond(fp->tar.gatheredAt, target, fp) &&
        CopyPaxValues(records.gatheredGlobal, &records.global)) {
        return SeekEntryPosition(fp->tar.gatheredAt.restart, fp->tar.gatheredAt.logical, kTarBlockSize, fp);
    }
    ClearPaxValues(&records.global);
    const uint32_t start = fp->reader.compressed != 0 ? kCompressHeaderSize : 0;
    return SeekEntryPosition(start, 0, kTarBlockSize, fp);
}

// The values at the target kept for the next gathering; none kept when the heap refuses.
uint16_t StopGathering(EntryPosition target, FilterProc* fp) {
    EntryRecords& records = *fp->tar.entry.records;
    fp->tar.gatheredKnown = CopyPaxValues(records.global, &records.gatheredGlobal) ? 1 : 0;
    fp->tar.gatheredAt = target;
    return 0;
}

} // namespace

uint16_t GatherGlobalRecords(EntryPosition target, bool* metGlobals, FilterProc* fp) {
    EntryInfo* entry = &fp->tar.entry;
    if (StartGathering(target, fp) != 0) {
        return 1;
    }
    *metGlobals = GlobalsInForce(*entry);
    // A block that fails the header check is passed over, as the listing does, up to the next
    // block that is certainly a header.
    for (bool scanning = false;;) {
        EntryPosition now{};
        if (!ToEntryPosition(fp->reader.restartOffset, fp->reader.logicalOffset, fp, &now) ||
            Beyond(now, target, fp)) {
            return 1;
        }
        if (!scanning && Same(now, target)) {
            return StopGathering(target, fp);
        }
        const uint8_t* block = ReadTarBlock(fp);
        if (block == nullptr) {
            return 1;
        }
        if (scanning ? !IsCertainHeader(block) : CheckTarHeader(block) != 0) {
            scanning = true;
            continue;
        }
        if (Same(now, target)) {
            return SeekEntryPosition(target.restart, target.logical, kTarBlockSize, fp) != 0
                       ? 1
                       : StopGathering(target, fp);
        }
        scanning = false;
        const uint16_t read = ReadEntryHeaders(entry, fp, HeaderStart::kInBlock);
        if (read == kHeaderDamaged) {
            scanning = true; // damage later in the sequence, passed over as the listing does
            continue;
        }
        if (read != kHeaderRead) {
            return 1;
        }
        *metGlobals = *metGlobals || GlobalsInForce(*entry);
        if (!SkipData(entry->storedSize, fp)) {
            return 1;
        }
    }
}

uint16_t GatherGlobalsForListing(FilterProc* fp) {
    SavePoint& save = fp->listing.save;
    if (fp->listing.globalsKnown != 0 && save.nextRestart == fp->listing.globalsRestart &&
        save.nextLogical == fp->listing.globalsLogical) {
        return 0;
    }
    if ((save.reserved & kSaveGlobalsInForce) == 0) {
        ClearPaxValues(&fp->tar.entry.records->global);
        return 0;
    }
    EntryPosition at{};
    bool met = false;
    // The headers read on the way leave no decoded entry for the call to take up.
    fp->tar.dataSkipped = 0;
    if (!ToEntryPosition(save.nextRestart, save.nextLogical, fp, &at) ||
        GatherGlobalRecords(at, &met, fp) != 0) {
        return 1;
    }
    return 0;
}

void NoteListingGlobals(FilterProc* fp) {
    fp->listing.globalsKnown = 1;
    fp->listing.globalsRestart = fp->listing.save.nextRestart;
    fp->listing.globalsLogical = fp->listing.save.nextLogical;
    if (GlobalsInForce(fp->tar.entry)) {
        fp->listing.save.reserved |= kSaveGlobalsInForce;
    } else {
        fp->listing.save.reserved &= ~kSaveGlobalsInForce;
    }
}

bool TakeGlobalsOfPlace(EntryPosition* position, FilterProc* fp) {
    const EntryPosition literal = *position;
    if (!TakeGlobalsMark(position, fp)) {
        return true;
    }
    bool met = false;
    if (GatherGlobalRecords(*position, &met, fp) == 0) {
        return true;
    }
    if (met || fp->reader.failed != 0) {
        return false;
    }
    ClearPaxValues(&fp->tar.entry.records->global);
    *position = literal;
    return true;
}

void SetListingGlobalsAside(EntryInfo* entry) {
    std::swap(entry->records->global, entry->records->listingGlobal);
    ClearPaxValues(&entry->records->global);
}

void TakeBackListingGlobals(EntryInfo* entry) {
    std::swap(entry->records->global, entry->records->listingGlobal);
}

bool GlobalsInForce(const EntryInfo& entry) {
    return entry.records->global.set != 0;
}

} // namespace kelpa

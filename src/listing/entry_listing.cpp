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
#include "decode/reader_buffers.h"
#include "interface/routines.h"
#include "listing/entry_fields.h"
#include "listing/entry_index_bound.h"
#include "listing/listing_call.h"
#include "listing/stream_buffers.h"
#include "platform/platform.h"
#include "tar/entry_headers.h"
#include "tar/global_records.h"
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

// Whether the input ended just where the header that could not be read begins: nothing of it
// was delivered and, for raw input, whose skip over data seeks without reading, the byte before
// it exists. Only then did the archive end at an entry boundary rather than inside an entry.
bool EndedAtHeaderStart(FilterProc* fp) {
    EntryPosition now{};
    if (!ToEntryPosition(fp->reader.restartOffset, fp->reader.logicalOffset, fp, &now) ||
        now.restart != fp->tar.headerRestart || now.logical != fp->tar.headerLogical) {
        return false;
    }
    const uint64_t offset = fp->reader.restartOffset;
    if (fp->reader.compressed != 0 || offset == 0) {
        return true;
    }
    const uint64_t before = offset - 1;
    return SeekEntryPosition(static_cast<uint32_t>(before), static_cast<uint32_t>(before >> 32),
                             kHeaderReadSize, fp) == 0 &&
           ReadBlock(1, fp) == 1;
}

// What ReadEntryHeaders' result, other than an entry or damage, means for the listing. An input
// that ends inside a header, a long-name record or the data before it is cut short: a read
// error. A sequence that is otherwise unusable ends the listing with result 1.
Ending EndOnHeaderResult(uint16_t decoded, const ListingCall& call, FilterProc* fp) {
    if (decoded == kHeaderEnd) {
        return EndOfArchive(call, fp);
    }
    if (fp->reader.failed != 0) {
        return EndWithReadError(fp);
    }
    if (fp->reader.atEnd != 0) {
        return EndedAtHeaderStart(fp) ? EndOfArchive(call, fp) : EndWithReadError(fp);
    }
    return EndListing(fp, 1);
}

// Raw input: one seek past the data. A size whose skip would wrap makes the header unusable. A
// next header that the host cannot seek to is not sought, and the next pass ends there, before
// reading anything.
Ending SkipRawData(FilterProc* fp) {
    const uint64_t size = fp->tar.entry.storedSize;
    const uint64_t skip = BlocksOf(size) * kTarBlockSize;
    if (size > ~uint64_t{0} - (kTarBlockSize - 1) || skip > ~uint64_t{0} - fp->reader.restartOffset) {
        return EndListing(fp, 1);
    }
    return SkipRawForward(skip, fp) != 0 ? EndWithReadError(fp) : kGoOn;
}

// Compressed input: the data can only be passed over by decoding it. `cut` tells that the input
// ended before the data and its padding were all there.
Ending SkipCompressedData(FilterProc* fp, uint64_t* blocks, bool* cut) {
    const uint64_t dataBlocks = BlocksOf(fp->tar.entry.storedSize);
    // Block by block, as far as the input goes; a count past 64 bits cannot be there anyway.
    const uint64_t bytes =
        dataBlocks > ~uint64_t{0} / kTarBlockSize ? ~uint64_t{0} : dataBlocks * kTarBlockSize;
    const uint64_t delivered = fp->reader.atEnd != 0 ? 0 : PassOverDecoded(bytes, fp);
    if (fp->reader.failed != 0 && !CanPassOverDamage(fp)) {
        return EndWithReadError(fp);
    }
    // Damage inside the data: the entry is listed as a cut one, then the listing goes on past it.
    *cut = delivered < dataBlocks * kTarBlockSize;
    *blocks += dataBlocks + 1;
    return kGoOn;
}

// The header's position, where the stream stands, when the listing can come back to it.
Ending NoteHeaderPosition(FilterProc* fp) {
    EntryPosition header{};
    if (!PositionReachable(fp->reader.restartOffset, fp->reader.logicalOffset, fp, &header)) {
        return EndBeyondReach(fp);
    }
    fp->tar.headerRestart = header.restart;
    fp->tar.headerLogical = header.logical;
    return kGoOn;
}

// Reads the next entry's headers and skips the data the archive stores for it. A damaged
// header (a block that is no header, a size that is negative or out of range) is reported, and
// the listing goes on at the next block that is certainly a header;
// scanFirst starts there, for a scan that an earlier call left. A raw entry cut short is found
// at the next header, since its data is never read.
Ending ReadNextEntry(bool scanFirst, ListingCall* call, bool* cut, FilterProc* fp) {
    for (bool scan = scanFirst;; scan = true) {
        const Ending found = scan ? ScanForHeader(call, fp) : NoteHeaderPosition(fp);
        if (found.ends) {
            return found;
        }
        fp->tar.dataSkipped = 0;
        // A block found by the scan is certainly a header, and is in the block buffer already.
        fp->tar.headerUnderGlobals = GlobalsInForce(fp->tar.entry) ? 1 : 0;
        const uint16_t decoded =
            ReadEntryHeaders(&fp->tar.entry, fp, scan ? HeaderStart::kInBlock : HeaderStart::kRead);
        if (decoded == kHeaderRead) {
            if (EntryRecordsDamaged(fp->tar.entry)) {
                NoteDamage(KELPA_ERROR_DAMAGED_RECORDS, call, fp);
            }
            break;
        }
        if (decoded == kHeaderDamaged) {
            // The scan goes on from the block after the one found damaged.
            NoteDamage(KELPA_ERROR_DAMAGED_HEADER, call, fp);
            continue;
        }
        if (decoded == kHeaderEnd || !CanPassOverDamage(fp)) {
            return EndOnHeaderResult(decoded, *call, fp);
        }
        const Ending past = PassOverDamagedStream(call, fp);
        if (past.ends) {
            return past;
        }
    }
    Ending skipped =
        fp->reader.compressed != 0 ? SkipCompressedData(fp, &call->blocks, cut) : SkipRawData(fp);
    if (skipped.ends) {
        return skipped;
    }
    fp->tar.dataSkipped = kHeaderDataSkipped;
    return kGoOn;
}

// After an entry whose data is cut short: the end of a cut archive, or damage in a compressed
// stream that the listing passes over.
Ending EndCutEntry(ListingCall* call, FilterProc* fp) {
    return CanPassOverDamage(fp) ? PassOverDamagedStream(call, fp) : EndWithReadError(fp);
}

bool IsListable(const EntryInfo& entry) {
    return entry.name[0] != '\0' && entry.typeFlag == '0';
}

// How a call begins: with the next header, with the entry decoded last, or in a scan past damage.
enum class Start { kNextHeader, kDecodedEntry, kScan };

// Positions the stream where the call starts: after the entry decoded last when the SavePoint
// still names that entry's header and its data was skipped, else at the SavePoint. A resumed
// call lists that entry even when the header after it is out of reach; the next pass ends there.
Ending PositionForCall(Start* start, FilterProc* fp) {
    const SavePoint& save = fp->listing.save;
    if (fp->listing.cutKnown != 0 && save.nextRestart == fp->listing.cutRestart &&
        save.nextLogical == fp->listing.cutLogical) {
        return EndWithReadError(fp); // the entry before this position was cut short
    }
    EntryPosition at{};
    const bool reachable = PositionReachable(save.nextRestart, save.nextLogical, fp, &at);
    const bool named =
        reachable && at.restart == fp->tar.headerRestart && at.logical == fp->tar.headerLogical;
    *start = Start::kNextHeader;
    if (named && fp->tar.dataSkipped == kHeaderDataSkipped) {
        *start = Start::kDecodedEntry;
        if (!PositionReachable(fp->reader.restartOffset, fp->reader.logicalOffset, fp, &at)) {
            return kGoOn;
        }
    } else if (named && (fp->tar.dataSkipped == kScanGoesOn || fp->tar.dataSkipped == kByteScanGoesOn)) {
        *start = Start::kScan;
    } else if (!reachable) {
        return EndBeyondReach(fp);
    }
    if (SeekEntryPosition(at.restart, at.logical, kHeaderReadSize, fp) != 0) {
        return EndWithReadError(fp);
    }
    return kGoOn;
}

int32_t ListTarArchive(FilterProc* fp) {
    SavePoint& save = fp->listing.save;
    if (GatherGlobalsForListing(fp) != 0) {
        return EndWithReadError(fp).result;
    }
    Start start = Start::kNextHeader;
    const Ending positioned = PositionForCall(&start, fp);
    if (positioned.ends) {
        return positioned.result;
    }
    ListingCall call;
    if (start == Start::kDecodedEntry) {
        call.blocks = 1 + BlocksOf(fp->tar.entry.storedSize);
    }
    call.byteScan = start == Start::kScan && fp->tar.dataSkipped == kByteScanGoesOn;
    for (bool takeDecoded = start == Start::kDecodedEntry;; takeDecoded = false) {
        bool cut = false;
        if (!takeDecoded) {
            const bool scanFirst = start == Start::kScan || call.scanNext;
            start = Start::kNextHeader;
            call.scanNext = false;
            Ending ending = ReadNextEntry(scanFirst, &call, &cut, fp);
            if (ending.ends) {
                return ending.result;
            }
        }
        if (!IsListable(fp->tar.entry)) {
            if (cut) {
                const Ending past = EndCutEntry(&call, fp);
                if (past.ends) {
                    return past.result;
                }
            }
            continue;
        }
        // An entry whose data is cut short is listed all the same, and the cut reported after
        // it.
        PutEntryFields(&fp->tar.entry, fp);
        save.nextRestart = fp->reader.restartOffset;
        save.nextLogical = fp->reader.logicalOffset;
        EntryPosition position{fp->tar.headerRestart, fp->tar.headerLogical};
        if (fp->tar.headerUnderGlobals != 0 && !MarkGlobals(&position, fp)) {
            return EndBeyondReach(fp).result;
        }
        if (RecordEntryPosition(position.restart, position.logical, fp) != 0) {
            return EndWithReadError(fp).result;
        }
        const bool hostEnds = OutBreak(fp, KELPA_BREAK_ENTRY_END);
        if (cut && CanPassOverDamage(fp)) {
            // A host that ends the call here meets the damage again at the next header.
            const Ending past = hostEnds ? Ending{true, 0} : EndCutEntry(&call, fp);
            if (past.ends) {
                return past.result;
            }
            continue;
        }
        if (cut) {
            // The input ends inside the entry. As a raw listing finds the cut at the next
            // header: a host that stops here hears of it in its next call, and so does every
            // later call from this SavePoint.
            fp->listing.cutKnown = 1;
            fp->listing.cutRestart = save.nextRestart;
            fp->listing.cutLogical = save.nextLogical;
            return hostEnds ? 0 : EndWithReadError(fp).result;
        }
        if (hostEnds) {
            return 0;
        }
        if (fp->reader.compressed != 0 && ++call.listed >= kCheckpointEntries &&
            call.blocks >= kCheckpointBlocks && OutBreak(fp, KELPA_BREAK_CHECKPOINT)) {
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
    if (RecordEntryPosition(Low32(fp->listing.save.nextRestart), Low32(fp->listing.save.nextLogical), fp) != 0) {
        return 1;
    }
    OutBreak(fp, KELPA_BREAK_ENTRY_END);
    OutBreak(fp, KELPA_BREAK_LISTING_END);
    return 0;
}

// Doubles the table's real size until it holds `index`. A restored SavePoint may carry any
// index, so the real size, not the SavePoint's capacity, decides.
bool GrowEntryTable(uint32_t index, FilterProc* fp) {
    uint64_t slots = fp->listing.entryTableSlots != 0 ? fp->listing.entryTableSlots : kInitialEntryCapacity;
    while (slots <= index) {
        slots *= 2;
    }
    if (slots > kMaxEntrySlots) {
        return false;
    }
    void* grown = platform::HeapReallocate(fp->listing.entryTable,
                                           static_cast<size_t>(slots) * sizeof(EntryPosition));
    if (grown == nullptr) {
        return false;
    }
    fp->listing.entryTable = static_cast<EntryPosition*>(grown);
    // Positions the listing has not stored read as (0, 0), never as heap contents.
    std::memset(fp->listing.entryTable + fp->listing.entryTableSlots, 0,
                static_cast<size_t>(slots - fp->listing.entryTableSlots) * sizeof(EntryPosition));
    fp->listing.entryTableSlots = static_cast<uint32_t>(slots);
    fp->listing.save.entryCapacity = fp->listing.entryTableSlots;
    return true;
}

} // namespace

uint16_t RecordEntryPosition(uint32_t restart, uint32_t logical, FilterProc* fp) {
    SavePoint& save = fp->listing.save;
    if (save.entryIndex < save.entryCount) {
        ++save.entryIndex; // recorded and sent before
        return 0;
    }
    // Growing the table is where a restored index costs memory: an index the input cannot hold
    // fails as a refused enlargement does.
    if (save.entryIndex >= fp->listing.entryTableSlots &&
        (save.entryIndex > MaxEntryIndex(restart, logical, fp) ||
         !GrowEntryTable(save.entryIndex, fp))) {
        return 1;
    }
    fp->listing.entryTable[save.entryIndex] = EntryPosition{restart, logical};
    ++save.entryIndex;
    save.entryCount = save.entryIndex;
    PositionRecord record{sizeof(PositionRecord), restart, logical};
    OutFieldData(fp, &record);
    return 0;
}

} // namespace kelpa

using namespace kelpa;

extern "C" int32_t VwStreamRead(HostStream* in, void* proc) {
    FilterProc* fp = AsFilterProc(proc);
    fp->reader.failed = 0;
    int32_t result = 1;
    if (TakeInputStream(in, fp) != 0) {
        EndWithReadError(fp);
    } else {
        result = fp->tar.archiveKind == kSingleCompressedFile ? ListSingleFile(fp) : ListTarArchive(fp);
        NoteListingGlobals(fp);
    }
    ClearWorkingPointers(fp);
    return result;
}

// The per-stream record. Every call of the filter works on one FilterProc, passed in last; nothing
// of a stream lives anywhere else. The head, FilterState, is cleared by every open; the routine
// slots, the user words and `self` survive from one stream to the next.
#pragma once

#include <kelpa/host_abi.h>

#include <cstddef>
#include <cstdint>

namespace kelpa {

// A position in the LogicalStream: the input offset of a restart point and the number of
// decoded bytes delivered since it. Raw input uses (input offset, 0).
struct EntryPosition {
    uint32_t restart;
    uint32_t logical;
};
static_assert(sizeof(EntryPosition) == 8, "the entry table stores 8-byte positions");

// Where the listing goes on; the host copies it out and back in unchanged.
struct SavePoint {
    uint64_t nextRestart;
    uint64_t nextLogical;
    uint32_t entryIndex;
    uint32_t entryCapacity;
    uint32_t entryCount;
    uint32_t reserved;
};
static_assert(sizeof(SavePoint) == KELPA_SAVE_POINT_SIZE, "the host exchanges 32 bytes");

// Room for the longest name a header holds by itself (155 + 1 + 100 characters) and its NUL.
constexpr uint32_t kMinNameCapacity = 512;

// Heap state behind an EntryInfo: the owner and group texts, the pax record blocks and the sparse
// map (src/tar/entry_records.h).
struct EntryRecords;

// The decoded fields of the entry read last.
struct EntryInfo {
    char* name;          // always nameStorage
    char* nameStorage;   // owned, grown by long names and pax paths
    uint64_t size;       // the file's own size (a sparse file's with its holes)
    uint64_t storedSize; // the data bytes the archive holds after the headers read
    const char* owner;   // NUL-terminated, in `records` (a header text or a pax value)
    const char* group;
    EntryRecords* records; // owned, allocated with the name storage
    uint32_t nameCapacity; // bytes of nameStorage, at least kMinNameCapacity
    uint32_t mtime;
    char typeFlag;
    uint8_t sparse; // nonzero: the data is the sparse map's segments, holes between them
};

// The decoder of a compressed stream, whole: its tables, window and input buffer and all of its
// state (decode/lzw_workspace.h).
struct LzwWorkspace;

constexpr size_t kBlockBufferSize = 8192;
constexpr size_t kFileNameSize = KELPA_FILE_NAME_SIZE;
constexpr int kRoutineSlotCount = KELPA_ROUTINE_COUNT;

using HostRoutine = void (*)(void);

// Each layer's state is a struct of its own, written by that layer alone; the layers above read
// what they need of it through the layer's own functions.

// The block reader and the decoder: the LogicalStream, where it stands and how its reads went.
struct ReaderState {
    LzwWorkspace* lzw;  // working pointer to lzwWorkspace during a call
    uint8_t* block;     // working pointer to blockStorage during a call
    void* lzwWorkspace; // owned; compressed input only
    uint8_t* blockStorage;
    uint64_t restartOffset;
    uint64_t logicalOffset;
    HostStream* inStream;
    uint16_t blockSize;
    // The compress header's flag byte, read by the open before the decoder exists; every reset
    // of the decoder takes block mode and the widest code from it.
    uint16_t compressFlags;
    uint32_t atEnd;
    uint32_t compressed;
    // The first restart point the decoder passed since the reader was told to note one (0: none
    // yet).
    uint64_t firstRestartSinceMark;
    uint16_t failed; // sticky for the call: a read, positioning or decoding failure
};

// Where one walk over the archive stands (tar/archive_walk.h).
struct WalkCursor {
    // Where the next step starts, as the block reader counts positions, and how it finds the
    // header there (a WalkMode).
    uint64_t placeRestart;
    uint64_t placeLogical;
    uint16_t mode;
    // The header sequence found last: whether its first block is in the block buffer already (a
    // scan found it).
    uint8_t headerInBlock;
    // The entry read last has had its data passed over: the place is just after it.
    uint8_t dataSkipped;
    // Global pax values held where that sequence begins: its position carries the mark.
    uint8_t headerUnderGlobals;
    // The input cut that entry's data short.
    uint8_t entryCut;
    // The position of the header sequence found last.
    uint32_t headerRestart;
    uint32_t headerLogical;
    // When the data before the place passed restart points of a compressed stream: how far
    // before the place's restart point (plus one) the first of them lies; else 0.
    uint32_t rescanBack;
    // Compressed input, when the place is where the stream stood: the restart point decoding
    // reached the place's own from, which a seek back to the place cannot know (0: none kept).
    uint32_t placeFrom;
    // Blocks the walk has consumed, for the listing's checkpoints.
    uint64_t blocks;
    // Compressed input: of the data of the entry read last, the bytes the input delivered.
    uint64_t dataDelivered;
};

// The archive: its kind, the entry read last and the listing's walk over it.
struct TarState {
    EntryInfo entry;
    uint16_t archiveKind;
    // Where the last gathering of global pax values stood when it stopped, or last noted its
    // place on the way (gatheredKnown set); the values there are kept beside the entry's records.
    uint16_t gatheredKnown;
    WalkCursor gathered;
    WalkCursor walk;
};

// The listing: the SavePoint the host exchanges, the entry table and what outlives a call.
struct ListingState {
    SavePoint save;
    EntryPosition* entryTable;
    // The EntryTable's real size in positions. A SavePoint the host restores may carry any
    // entryCapacity, so stores and loads are bounded by this, never by save.entryCapacity.
    uint32_t entryTableSlots;
    // Nonzero once a listing has passed over damage: it outlives the calls a host ends at a
    // break, so that the listing's last call still fails.
    uint16_t listingDamage;
    uint16_t fileId;
    uint32_t charset;
    // Where the SavePoint stood after a compressed entry whose data the input cuts short
    // (cutKnown): a call that starts there reports the cut again, as a raw listing finds it.
    uint32_t cutKnown;
    uint64_t cutRestart;
    uint64_t cutLogical;
    // What the host may ask of the listing beside its entries (VwGetListingNotes): the entries
    // passed over by kind, and the entry whose data the walk passed over last, by its position
    // and where that data lies (dataKnown set), for the cut that the next header may meet.
    uint32_t passedOver[KELPA_PASSED_KIND_COUNT];
    uint32_t dataKnown;
    EntryPosition dataEntry;
    uint64_t dataStart;
    uint64_t dataSize;
    char fileName[kFileNameSize];
};

// One extraction: where its bytes go and whom it tells of its progress.
struct ExtractState {
    HostStream* outStream;
    ProgressProc progressProc;
    uint64_t progressContext;
    uint16_t copyFailed; // a write the host refused, a cancel, input ending inside the entry
};

// What the host installed: its routines and the user words passed back to each of them.
struct HostLink {
    HostRoutine routines[kRoutineSlotCount];
    uint64_t user1;
    uint64_t user2;
};

struct FilterProc {
    // --- FilterState: cleared by VwStreamOpen ---
    ReaderState reader;
    TarState tar;
    ListingState listing;
    ExtractState extract;
    // --- end of FilterState ---
    HostLink host;
    FilterProc* self;
};

// The part of the record that every open clears.
constexpr size_t kFilterStateSize = offsetof(FilterProc, host);
// What the host is told the state occupies.
constexpr uint16_t kReportedFilterStateSize = 960;
static_assert(kFilterStateSize <= kReportedFilterStateSize,
              "the state must fit the size the host is told");

// ArchiveKind values.
enum ArchiveKind : uint16_t {
    kSingleCompressedFile = 0,
    kOldStyleTar = 1,
    kUstarTar = 2,
};

inline FilterProc* AsFilterProc(void* proc) {
    return static_cast<FilterProc*>(proc);
}

} // namespace kelpa

// VwGetListingNotes: the entries a listing passed over, and the places of the walk and of the
// decoder that tell where the error reported last lies. The places are read from the walk
// and the decoder as they stand, so the record of the stream keeps nothing for them; only the
// counts and the last entry's data, which the walk moves past, are kept.
#include "listing/listing_notes.h"

#include "decode/block_reader.h"
#include "decode/lzw_decoder.h"
#include "tar/archive_walk.h"

#include <cstring>

namespace kelpa {
namespace {

struct PassedKind {
    char typeFlag;
    uint32_t kind;
};

// The type bytes of the entries a listing passes over. A name ending in '/' is a folder whatever
// its type (the header reads it as '?'), as old archives write folders as files so named.
constexpr PassedKind kPassedKinds[] = {
    {'5', KELPA_PASSED_FOLDER},
    {'D', KELPA_PASSED_FOLDER},
    {'2', KELPA_PASSED_SYMBOLIC_LINK},
    {'1', KELPA_PASSED_HARD_LINK},
    {'3', KELPA_PASSED_CHARACTER_DEVICE},
    {'4', KELPA_PASSED_BLOCK_DEVICE},
    {'6', KELPA_PASSED_FIFO},
};

uint32_t PassedKindOf(const EntryInfo& entry) {
    if (entry.typeFlag == '?') {
        return entry.name[0] != '\0' ? KELPA_PASSED_FOLDER : KELPA_PASSED_OTHER;
    }
    for (const PassedKind& known : kPassedKinds) {
        if (known.typeFlag == entry.typeFlag) {
            return known.kind;
        }
    }
    return KELPA_PASSED_OTHER;
}

// A raw position travels as the two halves of its input offset; a place is given whole.
void PutPlace(uint8_t* notes, size_t restartAt, size_t logicalAt, uint64_t restart,
              uint64_t logical) {
    std::memcpy(notes + restartAt, &restart, sizeof restart);
    std::memcpy(notes + logicalAt, &logical, sizeof logical);
}

void PutU32(uint8_t* notes, size_t at, uint32_t value) {
    std::memcpy(notes + at, &value, sizeof value);
}

void PutU64(uint8_t* notes, size_t at, uint64_t value) {
    std::memcpy(notes + at, &value, sizeof value);
}

} // namespace

void NotePassedOver(const EntryInfo& entry, FilterProc* fp) {
    ++fp->listing.passedOver[PassedKindOf(entry)];
}

void NoteEntryData(FilterProc* fp) {
    const WalkCursor& walk = fp->tar.walk;
    ListingState& listing = fp->listing;
    listing.dataKnown = 1;
    listing.dataEntry = EntryPosition{walk.headerRestart, walk.headerLogical};
    listing.dataSize = fp->tar.entry.storedSize;
    // Raw data is passed over by one seek to the place after it, so it begins that far before.
    listing.dataStart =
        fp->reader.compressed != 0 ? 0 : walk.placeRestart - PaddedSize(fp->tar.entry.storedSize);
}

} // namespace kelpa

using namespace kelpa;

extern "C" void VwGetListingNotes(void* out, void* proc) {
    const FilterProc* fp = AsFilterProc(proc);
    const bool compressed = fp->reader.compressed != 0;
    const WalkCursor& walk = fp->tar.walk;
    uint8_t notes[KELPA_LISTING_NOTES_SIZE] = {};
    std::memcpy(notes, fp->listing.passedOver, sizeof fp->listing.passedOver);
    PutU32(notes, KELPA_NOTES_FLAGS,
           (compressed ? KELPA_NOTES_COMPRESSED : 0) |
               (fp->reader.atEnd != 0 && fp->reader.failed == 0 ? KELPA_NOTES_INPUT_ENDED : 0) |
               (fp->listing.dataKnown != 0 ? KELPA_NOTES_DATA_READ : 0));
    if (compressed) {
        PutPlace(notes, KELPA_NOTES_HEADER_RESTART, KELPA_NOTES_HEADER_LOGICAL, walk.headerRestart,
                 walk.headerLogical);
    } else {
        PutPlace(notes, KELPA_NOTES_HEADER_RESTART, KELPA_NOTES_HEADER_LOGICAL,
                 RawOffsetOf(walk.headerRestart, walk.headerLogical), 0);
    }
    // The walk's place, not the reader's: an extraction between two listing calls moves the
    // reader, and damage that the data of an entry met is told by the next call.
    PutPlace(notes, KELPA_NOTES_PLACE_RESTART, KELPA_NOTES_PLACE_LOGICAL, walk.placeRestart,
             walk.placeLogical);
    PutU64(notes, KELPA_NOTES_INPUT,
           compressed ? DecoderInputReached(fp) : fp->reader.restartOffset);
    PutU32(notes, KELPA_NOTES_DATA_RESTART, fp->listing.dataEntry.restart);
    PutU32(notes, KELPA_NOTES_DATA_LOGICAL, fp->listing.dataEntry.logical);
    PutU64(notes, KELPA_NOTES_DATA_SIZE, fp->listing.dataSize);
    PutU64(notes, KELPA_NOTES_DATA_START, fp->listing.dataStart);
    PutU64(notes, KELPA_NOTES_DATA_DELIVERED, compressed ? walk.dataDelivered : 0);
    std::memcpy(out, notes, sizeof notes);
}

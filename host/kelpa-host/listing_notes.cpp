#include "listing_notes.h"

#include <cstring>

namespace kelpa::host {
namespace {

// The first restart point of every compressed input: just after its 3-byte header. A decoded
// position from there is a position in the whole archive.
constexpr uint64_t kFirstRestart = 3;

struct KindWords {
    const char* one;
    const char* many;
};

constexpr KindWords kKindWords[KELPA_PASSED_KIND_COUNT] = {
    {"folder", "folders"},
    {"symbolic link", "symbolic links"},
    {"hard link", "hard links"},
    {"character device", "character devices"},
    {"block device", "block devices"},
    {"FIFO", "FIFOs"},
    {"other entry", "other entries"},
};

template <typename T> T Field(const unsigned char* record, size_t at) {
    T value{};
    std::memcpy(&value, record + at, sizeof value);
    return value;
}

bool Compressed(const ListingNotes& notes) {
    return (notes.flags & KELPA_NOTES_COMPRESSED) != 0;
}

// "at byte N of the input", or for a compressed input the decoded place and the compressed
// offset the decoder had reached.
std::string PlaceText(uint64_t restart, uint64_t logical, const ListingNotes& notes) {
    if (!Compressed(notes)) {
        return "at byte " + std::to_string(restart) + " of the input";
    }
    std::string text = "at decoded byte " + std::to_string(logical);
    if (restart != kFirstRestart) {
        text += " from the restart point at compressed offset " + std::to_string(restart);
    }
    return text + " (compressed offset " + std::to_string(notes.input) + ")";
}

std::string EntryNamed(const ListingNotes& notes, const LastListed& last) {
    if (last.known && last.restart == notes.dataRestart && last.logical == notes.dataLogical) {
        return "entry " + last.name;
    }
    return "the entry at position " + std::to_string(notes.dataRestart) + ":" +
           std::to_string(notes.dataLogical);
}

// How much of the data of the entry read last the input holds, when it is less than all.
bool DataCut(const ListingNotes& notes, uint64_t inputSize, uint64_t* held) {
    const bool ended = !Compressed(notes) || (notes.flags & KELPA_NOTES_INPUT_ENDED) != 0;
    if ((notes.flags & KELPA_NOTES_DATA_READ) == 0 || !ended) {
        return false;
    }
    if (Compressed(notes)) {
        *held = notes.dataDelivered;
    } else {
        *held = inputSize > notes.dataStart ? inputSize - notes.dataStart : 0;
    }
    return *held < notes.dataSize;
}

ErrorDetail InputEnded(const ListingNotes& notes, const LastListed& last, const InputSeen& input) {
    const uint64_t inputSize = input.size;
    uint64_t held = 0;
    if (DataCut(notes, inputSize, &held)) {
        return {KELPA_ERROR_READ,
                "the input ended inside " + EntryNamed(notes, last) + " after " +
                    std::to_string(held) + " of its " + std::to_string(notes.dataSize) + " bytes",
                true};
    }
    const bool ended = (notes.flags & KELPA_NOTES_INPUT_ENDED) != 0 || input.readToEnd;
    if (!ended) {
        return {KELPA_ERROR_READ, "", false}; // a read failed: any of the causes
    }
    if (!Compressed(notes) && inputSize <= notes.headerRestart) {
        return {KELPA_ERROR_READ,
                "the input ended at byte " + std::to_string(inputSize) +
                    ", before the next header at byte " + std::to_string(notes.headerRestart),
                true};
    }
    return {KELPA_ERROR_READ,
            "the input ended inside the headers of the entry " +
                PlaceText(notes.headerRestart, notes.headerLogical, notes),
            true};
}

} // namespace

ListingNotes ReadListingNotes(const unsigned char* record) {
    ListingNotes notes;
    std::memcpy(notes.passed, record, sizeof notes.passed);
    notes.flags = Field<uint32_t>(record, KELPA_NOTES_FLAGS);
    notes.headerRestart = Field<uint64_t>(record, KELPA_NOTES_HEADER_RESTART);
    notes.headerLogical = Field<uint64_t>(record, KELPA_NOTES_HEADER_LOGICAL);
    notes.placeRestart = Field<uint64_t>(record, KELPA_NOTES_PLACE_RESTART);
    notes.placeLogical = Field<uint64_t>(record, KELPA_NOTES_PLACE_LOGICAL);
    notes.input = Field<uint64_t>(record, KELPA_NOTES_INPUT);
    notes.dataRestart = Field<uint32_t>(record, KELPA_NOTES_DATA_RESTART);
    notes.dataLogical = Field<uint32_t>(record, KELPA_NOTES_DATA_LOGICAL);
    notes.dataSize = Field<uint64_t>(record, KELPA_NOTES_DATA_SIZE);
    notes.dataStart = Field<uint64_t>(record, KELPA_NOTES_DATA_START);
    notes.dataDelivered = Field<uint64_t>(record, KELPA_NOTES_DATA_DELIVERED);
    return notes;
}

std::string PassedOverText(const ListingNotes& notes) {
    std::string text;
    for (size_t kind = 0; kind < KELPA_PASSED_KIND_COUNT; ++kind) {
        const uint32_t count = notes.passed[kind];
        if (count != 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(count) + " " +
                    (count == 1 ? kKindWords[kind].one : kKindWords[kind].many);
        }
    }
    return text;
}

ErrorDetail DetailOf(uint32_t code, const ListingNotes& notes, const LastListed& last,
                     const InputSeen& input) {
    switch (code) {
    case KELPA_ERROR_DAMAGED_HEADER:
        return {code, PlaceText(notes.headerRestart, notes.headerLogical, notes), false};
    case KELPA_ERROR_DAMAGED_STREAM:
        return {code, PlaceText(notes.placeRestart, notes.placeLogical, notes), false};
    case KELPA_ERROR_READ:
        return InputEnded(notes, last, input);
    default:
        return {code, "", false};
    }
}

} // namespace kelpa::host

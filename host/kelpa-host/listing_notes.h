// What the filter tells beside the entries of a listing (VwGetListingNotes): the entries it
// passed over, and where the errors it reported lie, in the words this program prints.
#pragma once

#include <kelpa/host_abi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelpa::host {

// The filter's ListingNotes record, field by field.
struct ListingNotes {
    uint32_t passed[KELPA_PASSED_KIND_COUNT] = {};
    uint32_t flags = 0;
    uint64_t headerRestart = 0;
    uint64_t headerLogical = 0;
    uint64_t placeRestart = 0;
    uint64_t placeLogical = 0;
    uint64_t input = 0;
    uint32_t dataRestart = 0;
    uint32_t dataLogical = 0;
    uint64_t dataSize = 0;
    uint64_t dataStart = 0;
    uint64_t dataDelivered = 0;
};

ListingNotes ReadListingNotes(const unsigned char* record);

// "3 folders, 2 symbolic links, 1 hard link"; empty when nothing was passed over.
std::string PassedOverText(const ListingNotes& notes);

// The entry listed last, which an input that ends inside its data names.
struct LastListed {
    bool known = false;
    std::string name; // as shown
    uint32_t restart = 0;
    uint32_t logical = 0;
};

// A reported error told with its place: the words after the error's own, or, for an input that
// ended inside an entry, the words in place of them.
struct ErrorDetail {
    uint32_t code = 0;
    std::string text;
    bool replaces = false;
};

// What this program knows of the input itself: its size, which tells how much of a raw entry's
// data the input holds (the filter passes over raw data by a seek and meets the cut only at the
// next header), and whether the filter's reading has reached its end (a raw read that got part
// of a block is no end to the filter, but is one here).
struct InputSeen {
    uint64_t size = 0;
    bool readToEnd = false;
};

// The detail of an error reported while `notes` were taken; empty text when the notes say
// nothing of it.
ErrorDetail DetailOf(uint32_t code, const ListingNotes& notes, const LastListed& last,
                     const InputSeen& input);

} // namespace kelpa::host

// Codes taken out of the buffered input ahead of decoding them, so that the decoder knows the
// codes to come and can ask for their table entries and strings before it needs them.
//
// They are taken exactly as the decoder will take them while every code assigns an entry: the
// width grows as the entries do, with the rest of the group dropped at every width increase.
// Taking ends before anything only the one-by-one path takes (a CLEAR, a code above
// freeEnt + 1, a group not wholly read, the end of the input), so that reads, restart points,
// atEnd and failed stay where that path puts them. Nothing but the batch changes: a code taken
// and not decoded costs nothing but the work of taking it.
#pragma once

#include "decode/lzw_hot.h"
#include "decode/lzw_workspace.h"

#include <cstdint>

namespace kelpa {

// Where the input stands (the current group's start and size, the bits of it used) in 32 bits.
static_assert(kLzwCarriedGroup + kLzwReadSize <= 0xFFFF, "a group start fits 16 bits");
inline uint32_t PackInputPlace(uint32_t groupStart, uint32_t groupSize, uint32_t bitPos) {
    return groupStart | bitPos << 16 | groupSize << 24;
}

inline void UnpackInputPlace(uint32_t place, LzwHot& h) {
    h.groupStart = place & 0xFFFF;
    h.bitPos = (place >> 16) & 0xFF;
    h.groupSize = place >> 24;
}

// Where the input stands after a code of `width` bits taken at `place` that assigned no entry
// (its walk failed): just past it. The place taken ahead for it counted on an entry, and so on
// the width increase that an entry may bring, which drops the rest of the group.
inline uint32_t PlaceAfterUnassigned(uint32_t place, uint32_t width) {
    uint32_t groupStart = place & 0xFFFF;
    uint32_t bitPos = (place >> 16) & 0xFF;
    uint32_t groupSize = place >> 24;
    if (bitPos + width > groupSize * 8) {
        groupStart += groupSize; // codes are taken ahead only from whole groups
        groupSize = width;
        bitPos = 0;
    }
    return PackInputPlace(groupStart, groupSize, bitPos + width);
}

inline CodesAhead StartCodesAhead(const LzwHot& h) {
    return {h.groupStart, h.groupSize, h.bitPos, h.nBits, h.maxCode, h.freeEnt, false};
}

// Appends codes to ws->batchCodes from index n until it holds `limit` (at most kLzwBatchCodes)
// or the codes ahead end; ws->batchPlaces[i] is where the input stands after code i. Returns
// the new count; the kLzwBatchLookahead codes past it are made 0, for the requests ahead.
uint32_t TakeCodesAhead(CodesAhead& a, const LzwHot& h, uint32_t n, uint32_t limit,
                        LzwWorkspace* ws);

} // namespace kelpa

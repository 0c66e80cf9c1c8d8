// Decoding once the code table is full. From then until the next CLEAR no entry is added and the
// width stays where it is, so the codes are one even run of bits and every code of that width
// names an entry: the decoder only copies strings. This is most of a stream whose content does
// not make its encoder clear (random-like text), and half of one that clears now and then.
#pragma once

#include "decode/lzw_hot.h"
#include "decode/lzw_workspace.h"

#include <cstdint>

namespace kelpa {

// True when the table is full and no code of the current width can be above freeEnt + 1: the
// codes need no test but for a CLEAR. (A 9-bit table widens to 10 bits when it fills, so its
// codes can still be invalid; it stays on the general path.)
inline bool TableIsFull(const LzwHot& h) {
    return h.freeEnt >= h.maxMaxCode && (1u << h.nBits) <= h.freeEnt + 2;
}

// Decodes the codes of the whole groups buffered, while fewer than `wanted` bytes wait since
// readPos, and stops before a code that needs the general path: a CLEAR, or an entry whose
// string is not fixed (only damaged streams make those). The input, the window and the state of
// the previous code then stand exactly as after decoding those codes one by one. Returns the
// count of codes decoded; 0 when the next code is not for this path or no whole group is left.
uint32_t DecodeWithFullTable(uint32_t wanted, uint32_t readPos, LzwHot& h, LzwWorkspace* ws);

// The same codes passed over: the output position moves as far as their strings would, up to
// `most` bytes, and nothing is written. The window then holds none of those strings, and the
// previous code's is marked as not there. Returns the count of codes passed over.
uint32_t PassOverWithFullTable(uint32_t most, LzwHot& h, LzwWorkspace* ws);

} // namespace kelpa

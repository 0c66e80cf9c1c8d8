// Decoding while the code table grows. In a valid stream every code from the second after a
// reset on names a literal, a fixed entry or the entry it defines itself, and adds one entry;
// the width grows when the next entry needs it, after a known count of codes. So between two
// width increases the codes of the whole groups buffered are one even run of bits, and a loop
// can decode them with no test but those of the code itself.
#pragma once

#include "decode/lzw_hot.h"
#include "decode/lzw_workspace.h"

#include <cstdint>

namespace kelpa {

// Decodes codes while fewer than `wanted` bytes wait since readPos and the table is not full,
// across width increases, from whole groups buffered. It stops before a code that needs the
// general path: a CLEAR, a code above freeEnt, an entry whose string is not fixed, or a code
// after one whose string is not fixed. The input, the window, the table and the state of the
// previous code then stand exactly as after decoding those codes one by one. Returns the count
// of codes decoded.
uint32_t DecodeWithGrowingTable(uint32_t wanted, uint32_t readPos, LzwHot& h, LzwWorkspace* ws);

// The same codes passed over, up to `most` bytes of output: the table grows as it would, and
// nothing is written. The new entries' strings are then in no place of the window, the codes
// passed over keep the places they had, and the previous code's string is marked as not there.
// Needs only the previous string to be fixed. Returns the count of codes passed over.
uint32_t PassOverWithGrowingTable(uint32_t most, LzwHot& h, LzwWorkspace* ws);

} // namespace kelpa

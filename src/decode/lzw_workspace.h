// The heap block behind the decoder of one compressed stream: code tables, the output window
// that strings are copied from, the input buffer, and the state that ties them together
// (decode/lzw_state.h).
// Allocated by the stream open, freed by the stream close; reached through fp->reader.lzw during a call.
#pragma once

#include "decode/lzw_state.h"

#include <kelpa/host_abi.h>

#include <cstddef>
#include <cstdint>

namespace kelpa {

constexpr uint32_t kLzwTableSize = 65536;
// The output window keeps the most recent decoded bytes; a power of two, so a position wraps
// with a mask. Most strings are still inside it when their code comes again.
constexpr uint32_t kLzwWindowSize = 256 * 1024;
constexpr uint32_t kLzwWindowMask = kLzwWindowSize - 1;
// Short strings are copied in two 8-byte moves, which may write this far past their end.
constexpr uint32_t kLzwCopyOverrun = 16;
// The longest string a chain may build before the walk gives up (a damaged stream).
constexpr uint32_t kLzwWalkSize = 65536;
// The most bytes decoded ahead of delivery in one go (rule 1 of decode/lzw_state.h): with a
// string of up to kLzwWalkSize bytes on top, the bytes not yet delivered never reach the oldest
// part of the window being written.
constexpr uint32_t kLzwMostDecodedAhead = 65536;
static_assert(kLzwMostDecodedAhead + kLzwWalkSize + kLzwCopyOverrun <= kLzwWindowSize,
              "bytes not yet delivered must never be overwritten");
// One host Read asks for up to this much; at most a group's worth is kept from the previous one.
// After a restart the first Read asks for kLzwFirstReadSize and each next one for twice as much:
// a restart to take out one small entry reads little more than it decodes.
constexpr uint32_t kLzwReadSize = 32768;
constexpr uint32_t kLzwFirstReadSize = 1024;
constexpr uint32_t kLzwCarriedGroup = 16;
// Codes are loaded four bytes at a time, and the decoding loops read codes up to 16 codes of
// 16 bits past the last whole group for their hints: the buffer has room past its data.
constexpr uint32_t kLzwInputSlack = 40;

// The length of an entry whose string is not known to be fixed: not assigned, or reached
// through an entry not yet assigned when it was made, so that its bytes follow the decoder's
// state at the time of each use.
constexpr uint16_t kLzwUnstable = 0;

// What the decoder needs of a code on its common path, in one 8-byte load.
struct LzwEntry {
    // The window position where its string was last written; or, while the table is full and
    // short strings are kept in their entries, the bytes of a string that short.
    uint32_t lastPos;
    uint16_t length; // its length when the string is fixed, else kLzwUnstable
    uint16_t prefix; // the code of the string without its last byte; 0xFFFF: not assigned
};

// An entry in one 8-byte store.
inline LzwEntry MakeEntry(uint32_t lastPos, uint32_t length, uint32_t prefix) {
    return {lastPos, static_cast<uint16_t>(length), static_cast<uint16_t>(prefix)};
}

struct LzwWorkspace {
    LzwEntry entries[kLzwTableSize];
    uint8_t suffix[kLzwTableSize]; // the last byte of each code's string
    uint8_t first[kLzwTableSize];  // the first byte of each fixed string
    uint8_t window[kLzwWindowSize + kLzwCopyOverrun];
    uint8_t walk[kLzwWalkSize];
    uint8_t input[kLzwCarriedGroup + kLzwReadSize + kLzwInputSlack];

    // The decoder's state (decode/lzw_state.h); everything above is data.
    LzwState state;
};

constexpr size_t kLzwWorkspaceDataSize = offsetof(LzwWorkspace, state);

} // namespace kelpa

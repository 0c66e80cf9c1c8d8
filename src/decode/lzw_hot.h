// The decoder's hot state: what it changes with every code, copied out of FilterProc and the
// workspace into locals for a run of codes and written back at its end.
#pragma once

#include "decode/lzw_workspace.h"

#include <cstdint>

// A loop that is worth a copy per width at its call sites.
#if defined(__GNUC__)
#define KELPA_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define KELPA_ALWAYS_INLINE inline
#endif

namespace kelpa {

// In block mode this code empties the table.
constexpr uint32_t kLzwClearCode = 256;

struct LzwHot {
    uint32_t freeEnt;
    uint32_t maxCode;
    uint32_t maxMaxCode;
    uint32_t maxBits;
    uint32_t nBits;
    uint32_t oldCode;
    uint32_t finChar;
    uint32_t firstFree;
    bool blockMode;
    uint32_t writePos;
    uint32_t oldPos;
    uint32_t oldLength;
    uint32_t groupStart;
    uint32_t groupSize;
    uint32_t bitPos;
};

// The code of `width` bits that starts bitPos bits into the group at `group`: one unaligned
// load, shifted and masked.
inline uint32_t CodeAt(uint32_t bitPos, uint32_t width, const uint8_t* group) {
    const uint8_t* p = group + (bitPos >> 3);
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return (bits >> (bitPos & 7)) & ((1u << width) - 1);
}

// How many codes ahead of the one decoded the table entry of a code is asked for, and its
// string: only hints, the table may change before those codes are decoded.
constexpr uint32_t kEntryAhead = 16;
constexpr uint32_t kStringAhead = 6;
static_assert(kEntryAhead * 16 / 8 + 4 <= kLzwInputSlack, "hints read inside the input buffer");

// Asks for the cache line at p ahead of its use; only a hint.
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    static_cast<void>(p);
#endif
}

} // namespace kelpa

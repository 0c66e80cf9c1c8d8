// What the loops over runs of codes share: reading a code out of its group, where a run leaves
// the code reader and the previous code, and the hints asked for ahead. The hot state itself,
// and the rules the loops keep, are in decode/lzw_state.h.
#pragma once

#include "decode/lzw_code_reader.h"
#include "decode/lzw_workspace.h"

#include <cstdint>

// A loop that is worth a copy per width at its call sites.
#if defined(__GNUC__)
#define KELPA_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define KELPA_ALWAYS_INLINE inline
#endif
// A test whose branch is taken once per run: the compiler then keeps the loop's own values in
// registers rather than what the branch needs.
#if defined(__GNUC__)
#define KELPA_UNLIKELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
#else
#define KELPA_UNLIKELY(condition) (condition)
#endif

namespace kelpa {

// In block mode this code empties the table.
constexpr uint32_t kLzwClearCode = 256;

// The count of codes of `width` bits in the whole groups buffered from bitPos bits into the
// group at groupStart. Groups of `width` bytes hold eight codes each and follow one another
// without a gap, so those codes are one even run of bits.
inline uint32_t CodesInWholeGroups(uint32_t groupStart, uint32_t bitPos, uint32_t width,
                                   uint32_t inEnd) {
    const uint32_t endBit = (inEnd - groupStart) / width * (width * 8);
    return endBit > bitPos ? (endBit - bitPos) / width : 0;
}

// Where a one-by-one reader stands after `done` codes of `width` bits taken from bitPos bits
// into the group at groupStart: in the group of the last code, with its bits used up when that
// code ended the group.
inline void StandAfterCodes(uint32_t groupStart, uint32_t bitPos, uint32_t done, uint32_t width,
                            LzwHot& h) {
    const uint32_t groupBits = width * 8;
    const uint32_t used = bitPos + done * width;
    uint32_t group = used / groupBits;
    uint32_t rest = used % groupBits;
    if (rest == 0 && group != 0) {
        --group;
        rest = groupBits;
    }
    h.groupStart = groupStart + group * width;
    h.groupSize = width;
    h.bitPos = rest;
}

// The state a run of codes leaves: where the output stands, and the last code with its string
// (written at oldPos, oldLength bytes), whose first byte the next entry may need.
inline void EndRunAt(uint32_t writePos, uint32_t oldCode, uint32_t oldPos, uint32_t oldLength,
                     LzwHot& h, const LzwWorkspace* ws) {
    h.writePos = writePos;
    h.oldCode = oldCode;
    h.oldPos = oldPos;
    h.oldLength = oldLength;
    h.finChar = ws->window[oldPos & kLzwWindowMask];
}

// The state a run of codes passed over leaves: their strings are not in the window, so neither
// is the last one's; its first byte is in the table.
inline void PassOverEndAt(uint32_t writePos, uint32_t oldCode, uint32_t oldLength, LzwHot& h,
                          const LzwWorkspace* ws) {
    h.writePos = writePos;
    h.oldCode = oldCode;
    h.oldPos = writePos - oldLength - kLzwFarBehind;
    h.oldLength = oldLength;
    h.finChar = ws->first[oldCode];
}

// How many codes ahead of the one decoded the table entry of a code is asked for, and its
// string: only hints, the table may change before those codes are decoded.
constexpr uint32_t kEntryAhead = 16;
constexpr uint32_t kStringAhead = 6;
static_assert(kEntryAhead * 16 / 8 + 4 <= kLzwInputSlack, "hints read inside the input buffer");

// Asks for the cache line at p ahead of its use; only a hint. Always inlined: a call of it has
// no effect the compiler can see, and once the call stands inside another inlined function the
// compiler drops it.
KELPA_ALWAYS_INLINE void Prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    static_cast<void>(p);
#endif
}

} // namespace kelpa

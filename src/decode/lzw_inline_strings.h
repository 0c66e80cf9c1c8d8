// Short strings kept in their table entries once the table is full.
//
// From the moment the table fills until the next CLEAR no entry changes, so the bytes of a fixed
// string never do either. When most strings are short (text of few distinct bytes, as base64 of
// random data), the decoder then keeps the bytes of every fixed string of up to
// kLzwInlineLength bytes in the entry itself, where it otherwise keeps the string's last window
// position: writing such a string is one store, with no load from the window and no walk of a
// chain whose strings have left it. Literals are kept the same way (length 1). Longer strings
// and strings that are not fixed keep their positions.
//
// While the entries are in this form, whatever reads or writes a position honours it: the test
// is `entry.length - 1 < ws->state.inlineLength` (0 when every entry keeps a position). A reset or
// a CLEAR leaves the form; the entries it cleared are assigned afresh, with positions.
#pragma once

#include "decode/lzw_hot.h"
#include "decode/lzw_workspace.h"

#include <cstdint>
#include <cstring>

namespace kelpa {

// The longest string kept in an entry: what its 32-bit position field holds. Byte i of the
// string is bits 8i to 8i + 7 of the field.
constexpr uint32_t kLzwInlineLength = 4;

// The pass that keeps the short strings in their entries costs about what the faster decoding
// of 70,000 codes of base64 text gains, and several times that on an archive of files, where
// short and long strings mix. So the entries change form only once the table has stayed full
// for kLzwFormTrialCodes codes that made fewer than kLzwFormShortBytes bytes each on average
// (base64 text of random bytes makes about 2.2); the content of an archive seldom stays that
// short for that long.
constexpr uint32_t kLzwFormTrialCodes = 131072;
constexpr uint32_t kLzwFormShortBytes = 3;

// Where that is the memory order too, the field is stored as it is.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kLittleEndian = false;
#else
constexpr bool kLittleEndian = true;
#endif

// True when the entry keeps its string's bytes instead of a position, while strings of up to
// inlineLength bytes are kept (0: none).
inline bool KeepsBytes(const LzwEntry& entry, uint32_t inlineLength) {
    return static_cast<uint32_t>(entry.length) - 1u < inlineLength;
}

inline bool KeepsBytes(const LzwEntry& entry, const LzwWorkspace* ws) {
    return KeepsBytes(entry, ws->state.inlineLength);
}

// Counts `codes` more codes decoded with the full table, which made `bytes` bytes, and chooses
// the form of the entries once there are enough of them to tell (ws->state.formTrialCodes), at most
// once between two resets or CLEARs: the short strings are kept in their entries when the codes
// made fewer than ws->state.formShortBytes bytes each.
void ChooseEntryForm(uint32_t codes, uint32_t bytes, const LzwHot& h, LzwWorkspace* ws);

// Writes the len bytes kept in an entry at window position dst, exactly (across the window's
// end too); for the rare strings that a faster store cannot take.
void WriteKeptBytes(uint32_t bytes, uint32_t len, uint32_t dst, LzwWorkspace* ws);

// Writes the bytes kept in an entry at dst. The store is of all four bytes, which may write up
// to three past the string, into the room that window copies may overrun.
inline void StoreKeptBytes(uint32_t bytes, uint32_t len, uint32_t dst, LzwWorkspace* ws) {
    const uint32_t d = dst & kLzwWindowMask;
    if (kLittleEndian && d <= kLzwWindowSize - kLzwInlineLength) {
        std::memcpy(ws->window + d, &bytes, kLzwInlineLength);
    } else {
        WriteKeptBytes(bytes, len, dst, ws);
    }
}

} // namespace kelpa

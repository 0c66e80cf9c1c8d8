// The heap block behind the decoder of one compressed stream: code tables, the output window
// that strings are copied from, the input buffer, and the state that ties them together.
// Allocated by the stream open, freed by the stream close; reached through fp->lzw during a call.
#pragma once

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

// Where the first damage since the last reset was met, and how far the search for the next
// restart point has come (decode/lzw_restart_search.h).
struct LzwCodeCursor {
    uint64_t groupOffset; // input offset of the group being read
    uint32_t bitPos;      // bits of that group already taken
    uint32_t width;
    uint32_t freeEnt; // the table's count as it would be, had the damaged codes been valid
    uint32_t maxCode;
};
struct LzwDamage {
    LzwCodeCursor after;   // the code reader just after the damaged code
    uint64_t stretchStart; // where the search begins: the restart point before the damage
    uint64_t metIn;        // the restart point the decoder stood in when it met the damage
    uint32_t nearClear;    // met before 256 codes of its stretch: that CLEAR may be damage too
    uint32_t searchPhase;  // 0: no search begun
    uint32_t reported;     // the listing has reported it
    LzwCodeCursor cursor;  // the same-width reading
    uint64_t candidate;    // the next offset the forward search tries
};

struct LzwWorkspace {
    LzwEntry entries[kLzwTableSize];
    uint8_t suffix[kLzwTableSize]; // the last byte of each code's string
    uint8_t first[kLzwTableSize];  // the first byte of each fixed string
    uint8_t window[kLzwWindowSize + kLzwCopyOverrun];
    uint8_t walk[kLzwWalkSize];
    uint8_t input[kLzwCarriedGroup + kLzwReadSize + kLzwInputSlack];

    // --- state; everything above is data ---
    // Input: the bytes [groupStart, inEnd) of `input` are read and not yet decoded. The current
    // group is [groupStart, groupStart + groupSize); bitPos bits of it are used.
    HostStream* stream;   // the stream the buffered bytes came from; null until the first reset
    uint64_t streamTell;  // its Tell after the last Read or seek: the input offset of inEnd
    uint64_t inputOffset; // the same offset as this decoder counts it, for hosts whose Tell fails
    uint32_t inEnd;
    uint32_t groupStart;
    uint32_t groupSize;
    uint32_t bitPos;
    uint32_t inputEnded; // a Read got nothing
    uint32_t readSize;   // what the next Read asks for
    // Output: window positions count bytes written since the open, modulo 2^32. The bytes
    // [readPos, writePos) are decoded and not yet delivered.
    uint32_t writePos;
    uint32_t readPos;
    // The window holds the bytes of every position from here to writePos: passing over codes
    // without writing their strings leaves a gap below it.
    uint32_t writtenFrom;
    // Where the string of the previous code was written, and its length.
    uint32_t oldPos;
    uint32_t oldLength;
    // writePos when the table's positions were last checked against wrapping.
    uint32_t sweepMark;
    // An invalid code or a chain that cannot end has been met since the last reset: the window
    // may then hold what only that damaged decoding made, and a move back must restart.
    uint32_t damaged;
    // The form of the entries once the table is full (decode/lzw_inline_strings.h): 0 while
    // every entry keeps a window position, else the longest string kept in its entry instead.
    // Until the form is chosen (entryFormChosen), the codes decoded with the full table since
    // the last reset or CLEAR and the bytes they made are counted.
    uint32_t inlineLength;
    uint32_t entryFormChosen;
    uint32_t trialCodes;
    uint32_t trialBytes;
    // How many such codes are counted before the form is chosen, and the bytes per code below
    // which short strings are kept: set by the open (tests move them, to reach the other form
    // with small streams).
    uint32_t formTrialCodes;
    uint32_t formShortBytes;
    // The restart point before the current one (the current one, after a reset).
    uint64_t previousRestart;
    LzwDamage damage;
};

constexpr size_t kLzwWorkspaceDataSize = offsetof(LzwWorkspace, stream);

} // namespace kelpa

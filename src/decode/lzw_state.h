// The whole state of one stream's decoder, in one struct, and the rules that every part of the
// decoder keeps about it. The state lives in the decoder's workspace (decode/lzw_workspace.h),
// after the tables and the window it describes; nothing of it lives in FilterProc but the
// compress header's flag byte, which the open reads before the workspace exists.
//
// One copy is hot: a run of codes (DecodeMore, PassOverCodes, a reset) loads `hot` into a local
// at its start and stores it back at its end. Stores through the window's bytes may alias
// anything in memory, so a local keeps those fields in registers; nothing reads `hot` in the
// workspace while a local copy is live.
//
// The rules (every loop, the walks, the sweep, the rewind and the restart search keep them):
//
//  1. Positions. Window positions count bytes written since the open, modulo 2^32. The bytes
//     [readPos, writePos) are decoded and not yet delivered, or, after a rewind within the
//     window, to be delivered again; they never span more than the window less the copies'
//     overrun. Codes are decoded only once every waiting byte is delivered, and no more than
//     kLzwMostDecodedAhead bytes ahead in one go, so, with a string of up to kLzwWalkSize bytes
//     on top, the waiting bytes are never overwritten before they are delivered.
//  2. Fixed strings. An entry's string is fixed (length != kLzwUnstable) when every entry of its
//     chain was assigned when the entry was made: its bytes then never change until the next
//     CLEAR or reset, so any copy of them in the window can be reused. Literals are fixed, of
//     length 1; a CLEAR's entry and entries not assigned are not fixed. Only fixed strings are
//     copied from the window or passed over; every other string takes the careful walk.
//  3. Last positions. A fixed entry above the literals that keeps a position (lastPos) has its
//     bytes at that position whenever they are still within the window's reach of writePos
//     (writePos - lastPos + length + kLzwCopyOverrun <= kLzwWindowSize, as a copy tests). A
//     string that is not in the window is marked kLzwFarBehind behind the position where it
//     would be, which is out of reach. (A literal is written from its code, never copied.)
//  4. The sweep. Every kSweepInterval bytes, every position out of reach is marked far behind
//     writePos again (sweepMark: writePos at the last sweep), so that no stale position looks
//     recent once the 32-bit positions wrap.
//  5. writtenFrom. The window holds the bytes of every position from writtenFrom to writePos.
//     Passing over codes without writing them moves writtenFrom to writePos; a rewind within
//     the window goes back no further than writtenFrom.
//  6. The kept form. While inlineLength != 0 (only once the table is full, until the next CLEAR
//     or reset), an entry of up to inlineLength bytes keeps its string's bytes in lastPos
//     instead of a position; whatever reads or writes a position tests KeepsBytes first.
//  7. The previous code. oldCode's string was last written at oldPos, oldLength bytes, and
//     finChar is its first byte; after codes passed over, oldPos is marked far behind and
//     finChar comes from the table.
//  8. Damage. Once an invalid code or a chain that cannot end is met, `damaged` stays set until
//     the next reset: the window may hold what only that decoding made, so no rewind uses it.
#pragma once

#include <kelpa/host_abi.h>

#include <cstdint>

namespace kelpa {

// Window positions count modulo 2^32. A table position is marked this far behind to say "not in
// the window" (rule 3), and the sweep renews the marks often enough that no position ever looks
// recent again (rule 4).
constexpr uint32_t kLzwFarBehind = 0x80000000u;

// The fields that change with every code, and the stream's constants the loops test.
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
    // Output: see rule 1.
    uint32_t writePos;
    // The previous code's string (rule 7).
    uint32_t oldPos;
    uint32_t oldLength;
    // Input: the current group is [groupStart, groupStart + groupSize) of the input buffer;
    // bitPos bits of it are used.
    uint32_t groupStart;
    uint32_t groupSize;
    uint32_t bitPos;
};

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

struct LzwState {
    LzwHot hot;
    // Input: the bytes [hot.groupStart, inEnd) of the input buffer are read and not yet decoded.
    HostStream* stream;   // the stream the buffered bytes came from; null until the first reset
    uint64_t streamTell;  // its Tell after the last Read or seek: the input offset of inEnd
    uint64_t inputOffset; // the same offset as this decoder counts it, for hosts whose Tell fails
    uint32_t inEnd;
    uint32_t inputEnded; // a Read got nothing
    uint32_t readSize;   // what the next Read asks for
    // Output: rules 1, 4 and 5.
    uint32_t readPos;
    uint32_t writtenFrom;
    uint32_t sweepMark;
    // Rule 8.
    uint32_t damaged;
    // The form of the entries once the table is full (rule 6, decode/lzw_inline_strings.h): 0
    // while every entry keeps a window position, else the longest string kept in its entry
    // instead. Until the form is chosen (entryFormChosen), the codes decoded with the full table
    // since the last reset or CLEAR and the bytes they made are counted.
    uint32_t inlineLength;
    uint32_t entryFormChosen;
    uint32_t trialCodes;
    uint32_t trialBytes;
    // How many such codes are counted before the form is chosen, and the bytes per code below
    // which short strings are kept: set when the workspace is made (tests move them, to reach
    // the other form with small streams).
    uint32_t formTrialCodes;
    uint32_t formShortBytes;
    // The restart point before the current one (the current one, after a reset).
    uint64_t previousRestart;
    LzwDamage damage;
};

} // namespace kelpa

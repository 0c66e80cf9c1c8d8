// The decoder's insides: the code reader and the width rule that the decoder, the open's
// pre-scan and the restart search read with; the heap block behind one compressed stream (the
// string table, the output window, the input buffer and the state that ties them together),
// allocated by the stream open and reached through fp->reader.lzw during a call.
//
// A run of codes loads `hot` into a local at its start and stores it back at its end: stores
// through the window's bytes may alias anything in memory, so a local keeps those fields in
// registers. Nothing reads `hot` in the workspace while a local is live.
//
// The rules every loop, walk, sweep, rewind and the restart search keep:
//
//  1. Positions. Window positions count bytes written since the open, modulo 2^32. The bytes
//     [readPos, writePos) are decoded and not yet delivered, or, after a rewind within the
//     window, to be delivered again. Codes are decoded only once every waiting byte is
//     delivered, and no more than kLzwMostDecodedAhead bytes ahead in one go, so, with a string
//     of up to kLzwWalkSize bytes on top, the waiting bytes are never overwritten.
//  2. Fixed strings. An entry's string is fixed (length != kLzwUnstable) when every entry of its
//     chain was assigned when the entry was made: its bytes then never change until the next
//     CLEAR or reset, so any copy of them in the window can be reused. Literals are fixed, of
//     length 1; a CLEAR's entry and entries not assigned are not. Only fixed strings are copied
//     from the window or passed over; every other string takes the careful walk.
//  3. Last positions. A fixed entry above the literals has its bytes at lastPos whenever that is
//     still within the window's reach of writePos (StillInWindow). A string that is not in the
//     window is marked kLzwFarBehind behind the position where it would be, out of reach.
//  4. The sweep. Every kLzwSweepInterval bytes every position out of reach is marked far behind
//     writePos again, so that no stale position looks recent once the 32-bit positions wrap.
//  5. writtenFrom. The window holds the bytes of every position from writtenFrom to writePos.
//     Passing over codes without writing them moves writtenFrom to writePos; a rewind within
//     the window goes back no further than writtenFrom.
//  6. The previous code. oldCode's string was last written at oldPos, oldLength bytes, and
//     finChar is its first byte; after codes passed over, oldPos is marked far behind and
//     finChar comes from the table.
//  7. Damage. Once an invalid code or a chain that cannot end is met, `damaged` stays set until
//     the next reset: the window may hold what only that decoding made, so no rewind uses it.
//  8. The kept form. While inlineLength != 0 (only once the table is full, until the next CLEAR
//     or reset), an entry of up to inlineLength bytes keeps its string's bytes in lastPos
//     instead of a position; whatever reads or writes a position tests KeepsBytes first.
#pragma once

#include "decode/lzw_decoder.h"
#include "interface/filter_proc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelpa {

// --- the code reader ---
//
// compress writes its codes in groups of `width` bytes (eight codes) and pads a group at every
// CLEAR and width increase; a code never spans two groups. The reader stands in a group of a
// buffer: a cursor with groupStart, groupSize and bitPos (the bits of the group used). A source
// offers `bytes()`, `inEnd()` (the end of the bytes read), `ended()` (nothing more can be read),
// `Refill(width, cursor)`, which moves the bytes from groupStart on to the start of the buffer
// and reads until a whole group is there or the input ends (a source that holds only a part of
// the input may instead end its bytes at groupStart: the reader then stops there as at the end),
// and `ReportEnd()`, called where no whole code is left. The buffer has room for a four-byte
// load past its data, zeros there.

// CodeAt loads up to this many bytes past the last byte of the group it reads in.
constexpr uint32_t kCodeLoadSlack = 3;
static_assert(sizeof LzwPrescanReader::bytes >= kLzwLargestWidth + kCodeLoadSlack,
              "the pre-scan holds a group and the load slack");
// Every stream starts at this width, and so does every stretch after a CLEAR.
constexpr uint32_t kLzwInitialWidth = 9;
constexpr uint32_t kLzwInitialMaxCode = (1u << kLzwInitialWidth) - 1;

// The width rule: once the table's count freeEnt passes maxCode, the codes are one bit wider
// from the next group on (compress drops the rest of the group); the widest codes reach the
// table's size, 1 << maxBits, so a 9-bit table still widens to 10 bits when it fills. True when
// the codes widen.
inline bool WidenWhenDue(uint32_t freeEnt, uint32_t maxBits, uint32_t& nBits, uint32_t& maxCode) {
    if (freeEnt <= maxCode) {
        return false;
    }
    ++nBits;
    maxCode = nBits == maxBits ? 1u << maxBits : (1u << nBits) - 1;
    return true;
}

// The code of `width` bits that starts bitPos bits into the group at `group`. A 16-bit code
// starts on a byte (every code starts a multiple of its width into its group): two bytes,
// nothing to shift.
inline uint32_t CodeAt(uint32_t bitPos, uint32_t width, const uint8_t* group) {
    const uint8_t* p = group + (bitPos >> 3);
    if (width == 16) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
    }
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return (bits >> (bitPos & 7)) & ((1u << width) - 1);
}

// Moves on to the group that holds the next code; false at the end of the input.
template <class Cursor, class Source>
bool EnterNextGroup(uint32_t width, Cursor& c, Source& source) {
    while (c.bitPos + width > c.groupSize * 8) {
        if (c.bitPos != c.groupSize * 8) {
            // A group that ends inside a code is the last one; the code is not decoded. A reader
            // that began this code with no bits in hand has taken the group's last bytes and
            // would look for another group next time; one that held bits stays at the end.
            source.ReportEnd();
            if ((c.bitPos & 7) == 0) {
                c.bitPos = c.groupSize * 8;
            }
            return false;
        }
        c.groupStart += c.groupSize;
        c.groupSize = 0;
        c.bitPos = 0;
        if (source.inEnd() - c.groupStart < width && !source.ended()) {
            source.Refill(width, c);
        }
        const uint32_t available = source.inEnd() - c.groupStart;
        c.groupSize = available < width ? available : width;
        if (c.groupSize == 0) {
            source.ReportEnd();
            return false;
        }
    }
    return true;
}

// The next code of `width` bits; false at the end of the input.
template <class Cursor, class Source>
inline bool NextCode(uint32_t width, uint32_t* code, Cursor& c, Source& source) {
    if (c.bitPos + width > c.groupSize * 8 && !EnterNextGroup(width, c, source)) {
        return false;
    }
    *code = CodeAt(c.bitPos, width, source.bytes() + c.groupStart);
    c.bitPos += width;
    return true;
}

// The decoder's and the search's inner loops are short enough that their speed depends much on
// where their branches fall within the blocks the processor fetches. Entry points aligned to a
// cache line fix the code to those blocks wherever the linker puts it, whatever comes before it.
#if defined(__GNUC__)
#define KELPA_LINE_ALIGNED __attribute__((aligned(64)))
#else
#define KELPA_LINE_ALIGNED
#endif

// --- the workspace ---

constexpr uint32_t kLzwTableSize = 1u << kLzwLargestWidth;
constexpr uint32_t kLzwLiteralCount = 256;
// In block mode this code empties the table.
constexpr uint32_t kLzwClearCode = 256;
// A power of two, so a position wraps with a mask. Most strings are still inside it when their
// code comes again.
constexpr uint32_t kLzwWindowSize = 256 * 1024;
constexpr uint32_t kLzwWindowMask = kLzwWindowSize - 1;
// Short strings are copied in 16-byte moves, which may write this far past their end.
constexpr uint32_t kLzwCopyOverrun = 16;
// The longest string a chain may build before the careful walk gives up (a damaged stream).
constexpr uint32_t kLzwWalkSize = 65536;
constexpr uint32_t kLzwMostDecodedAhead = 65536;
static_assert(kLzwMostDecodedAhead + kLzwWalkSize + kLzwCopyOverrun <= kLzwWindowSize,
              "bytes not yet delivered must never be overwritten (rule 1)");
// One host Read asks for up to kLzwReadSize; at most a group is kept from the previous one.
// After a restart the first Read asks for kLzwFirstReadSize and each next one for twice as much:
// a restart to take out one small entry reads little more than it decodes.
constexpr uint32_t kLzwReadSize = 32768;
constexpr uint32_t kLzwFirstReadSize = 1024;
constexpr uint32_t kLzwCarriedGroup = 16;
// The run loops read codes up to 16 codes of 16 bits past the last whole group for their hints.
constexpr uint32_t kLzwInputSlack = 40;
// Rules 3 and 4.
constexpr uint32_t kLzwFarBehind = 0x80000000u;
constexpr uint32_t kLzwSweepInterval = 0x40000000u;
// Rule 2.
constexpr uint16_t kLzwUnstable = 0;
constexpr uint16_t kLzwUnassigned = 0xFFFF;
// Rule 8: the longest string kept in an entry, what its 32-bit position field holds (byte i of
// the string is bits 8i to 8i + 7). Keeping them costs a pass over the table, which pays only
// where short strings are most of the codes; so the entries change form once the table has
// stayed full for kLzwFormTrialCodes codes that made fewer than kLzwFormShortBytes bytes each.
constexpr uint32_t kLzwInlineLength = 4;
constexpr uint32_t kLzwFormTrialCodes = 131072;
constexpr uint32_t kLzwFormShortBytes = 3;

// What the decoder needs of a code on its common path, in one 8-byte load.
struct LzwEntry {
    uint32_t lastPos; // rule 3
    uint16_t length;  // rule 2
    uint16_t prefix;  // the code of the string without its last byte; kLzwUnassigned: none
};

// The fields that change with every code, and the stream's constants the loops test.
struct LzwHot {
    uint32_t freeEnt;
    uint32_t maxCode;
    uint32_t maxMaxCode;
    uint32_t maxBits;
    uint32_t nBits;
    uint32_t oldCode; // rule 6
    uint32_t finChar;
    uint32_t firstFree;
    bool blockMode;
    uint32_t writePos; // rule 1
    uint32_t oldPos;   // rule 6
    uint32_t oldLength;
    // The code reader's cursor in the input buffer.
    uint32_t groupStart;
    uint32_t groupSize;
    uint32_t bitPos;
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
    uint32_t sweepMark; // writePos at the last sweep
    uint32_t damaged;   // rule 7
    // Rule 8: 0 while every entry keeps a window position, else the longest string kept in its
    // entry. Until the form is chosen, the codes the full table's fast path decoded since the
    // last reset or CLEAR, and the bytes they made, are counted; the count and the bytes per code
    // below which short strings are kept are set with the workspace (tests move them, so that
    // small streams reach the kept form).
    uint32_t inlineLength;
    uint32_t entryFormChosen;
    uint32_t trialCodes;
    uint32_t trialBytes;
    uint32_t formTrialCodes;
    uint32_t formShortBytes;
    // The restart point before the current one (the current one, after a reset).
    uint64_t previousRestart;
    // The first damage since the last reset, and the search past it.
    RestartCursor search;
    uint32_t searching;      // the search has begun: the input has been read past the damage
    uint32_t damageReported; // the listing has reported it
    uint64_t damageMetAt;    // the input offset just past the code found damaged
    RestartLookahead ahead;  // kept through restarts, for the scans past a damaged header
};

struct LzwWorkspace {
    LzwEntry entries[kLzwTableSize];
    uint8_t suffix[kLzwTableSize]; // the last byte of each code's string
    uint8_t first[kLzwTableSize];  // the first byte of each fixed string
    uint8_t window[kLzwWindowSize + kLzwCopyOverrun];
    // The careful walk's stack; the restart search's bytes while the decoder, stopped at damage,
    // walks nothing (the restart that ends the search empties the decoder's buffers anyway).
    union {
        uint8_t walk[kLzwWalkSize];
        uint8_t search[kLzwWalkSize];
    };
    uint8_t input[kLzwCarriedGroup + kLzwReadSize + kLzwInputSlack];
    LzwState state; // everything above is data
};

constexpr size_t kLzwWorkspaceDataSize = offsetof(LzwWorkspace, state);

inline bool IsFixed(uint32_t code, const LzwHot& h, const LzwWorkspace* ws) {
    return code < h.firstFree || ws->entries[code].length != kLzwUnstable;
}

// The first entry a stream's table assigns: in block mode it follows the CLEAR code.
inline uint32_t FirstFreeOf(uint32_t compressFlags) {
    return (compressFlags & kCompressBlockModeFlag) != 0 ? kLzwClearCode + 1 : kLzwLiteralCount;
}

// The entries a code can name: those below maxMaxCode, and with 9-bit tables two more (the
// width still grows to 10 bits, and codes up to freeEnt + 1 = 513 pass the validity test).
inline uint32_t ReachableEntries(const LzwHot& h) {
    constexpr uint32_t kNineBitReachable = 514;
    return h.maxMaxCode < kNineBitReachable ? kNineBitReachable : h.maxMaxCode;
}

// Rule 8: whether the entry keeps its string's bytes while strings of up to inlineLength bytes
// are kept.
inline bool KeepsBytes(const LzwEntry& entry, uint32_t inlineLength) {
    return static_cast<uint32_t>(entry.length) - 1u < inlineLength;
}

// --- the window (decode/lzw_window.cpp) ---

inline uint8_t& WindowAt(LzwWorkspace* ws, uint32_t pos) {
    return ws->window[pos & kLzwWindowMask];
}

// Rule 3: whether the len bytes last written at src are still there when a string is written
// at dst.
inline bool StillInWindow(uint32_t src, uint32_t len, uint32_t dst) {
    return dst - src + len + kLzwCopyOverrun <= kLzwWindowSize;
}

// Of n bytes from window position pos, those before the window's end.
inline uint32_t BeforeWindowEnd(uint32_t pos, uint32_t n) {
    const uint32_t room = kLzwWindowSize - (pos & kLzwWindowMask);
    return n < room ? n : room;
}

// Writes the fixed string of code (len bytes) at dst by walking its chain from the last byte
// back to a prefix still in the window, which one copy ends. Every entry passed now has its
// string at dst.
void WalkIntoWindow(uint32_t code, uint32_t len, uint32_t dst, uint32_t firstFree,
                    LzwWorkspace* ws);
// Copies len bytes from window position src to dst exactly, across the window's end too.
void CopyExact(uint32_t src, uint32_t len, uint32_t dst, LzwWorkspace* ws);

// Writes the fixed string of code (len bytes, last written at window position src) at dst: one
// copy while it is still in the window (rule 3), else its chain walked. Unless it crosses the
// window's end a copy moves 16-byte chunks, the last of which may write up to 15 bytes past the
// string: only into bytes no string still in the window uses. The chunks may read past the
// source too, which ends before dst: no byte the string needs is written before it is read.
// Always inlined: it is most of the work per code of the run loops, whose calls the compiler
// would otherwise leave out of line.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
WriteString(uint32_t code, uint32_t src, uint32_t len, uint32_t dst, uint32_t firstFree,
            LzwWorkspace* ws) {
    constexpr uint32_t kChunk = 16;
    constexpr uint32_t kLongString = 128; // the runtime's copy is faster from here on
    static_assert(kChunk <= kLzwCopyOverrun, "a copy's last chunk stays in the overrun allowed");
    if (!StillInWindow(src, len, dst)) {
        WalkIntoWindow(code, len, dst, firstFree, ws);
        return;
    }
    const uint32_t s = src & kLzwWindowMask;
    const uint32_t d = dst & kLzwWindowMask;
    uint8_t* const window = ws->window;
    if (s + len > kLzwWindowSize || d + len > kLzwWindowSize) {
        CopyExact(src, len, dst, ws);
    } else if (len > kLongString) {
        std::memcpy(window + d, window + s, len);
    } else {
        for (uint32_t i = 0; i < len; i += kChunk) {
            uint8_t chunk[kChunk];
            std::memcpy(chunk, window + s + i, kChunk);
            std::memcpy(window + d + i, chunk, kChunk);
        }
    }
}

// Copies the careful walk's bytes (ws->walk from top to its end) to the window at dst.
void CopyWalked(uint32_t top, uint32_t dst, LzwWorkspace* ws);
// Writes the len bytes kept in an entry at dst: one store of all four, which may write up to
// three past the string, into the room that copies may overrun; byte by byte across the
// window's end, or where the memory order is not the field's.
void WriteKeptBytes(uint32_t bytes, uint32_t len, uint32_t dst, LzwWorkspace* ws);
inline void StoreKeptBytes(uint32_t bytes, uint32_t len, uint32_t dst, LzwWorkspace* ws) {
    static_assert(kLzwInlineLength - 1 <= kLzwCopyOverrun,
                  "the store stays in the overrun allowed");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    constexpr bool kLittleEndian = false;
#else
    constexpr bool kLittleEndian = true;
#endif
    const uint32_t d = dst & kLzwWindowMask;
    if (kLittleEndian && d <= kLzwWindowSize - kLzwInlineLength) {
        std::memcpy(ws->window + d, &bytes, kLzwInlineLength);
    } else {
        WriteKeptBytes(bytes, len, dst, ws);
    }
}
// Counts `codes` more codes the full table's fast path decoded, which made `bytes` bytes, and
// once there are enough to tell, chooses the form of the entries until the next reset or CLEAR.
void ChooseEntryForm(uint32_t codes, uint32_t bytes, const LzwHot& h, LzwWorkspace* ws);
// Copies n waiting bytes from window position `from` out to dest.
void CopyOut(uint8_t* dest, uint32_t from, uint32_t n, const LzwWorkspace* ws);
// Rule 4, when due.
void SweepWhenDue(const LzwHot& h, LzwWorkspace* ws);

// --- the runs of codes (decode/lzw_run_loop.cpp) ---

// The fast path of each job over whole groups buffered, from the one-by-one state in h: writing
// strings into the window until writePos reaches stopPos, or passing over them up to the last
// string that ends by stopPos. It stops before any code the careful path must take. Returns the
// count of codes taken.
uint32_t WriteRuns(uint32_t stopPos, LzwHot& h, LzwWorkspace* ws);
uint32_t PassOverRuns(uint32_t stopPos, LzwHot& h, LzwWorkspace* ws);

// --- damage (decode/lzw_restart_search.cpp) ---

// Where a search begins after the decoder fails on a damaged code. When the widths of the codes
// can be trusted, the codes after the damaged one (`after`: the reader just past it) are read on
// at the widths the table would have, to the next CLEAR; damage early in a stretch (nearClear)
// may have made its CLEAR, so then every offset is tried at once. Keeps what earlier searches
// over the same input found (c->known).
void StartRestartSearch(RestartCursor* c, const LzwCodeCursor& after, bool nearClear,
                        uint64_t stretchStart, uint64_t skip, uint32_t maxBits);

} // namespace kelpa

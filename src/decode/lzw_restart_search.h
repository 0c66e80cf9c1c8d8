// Getting past damage in a compress stream. The table empties at every CLEAR, so everything
// decoded from the next restart point on is exact however the bytes before it were damaged;
// this finds that point, for the listing to go on from there.
//
// The search itself is a function from bytes of the input and a cursor to the next candidate
// (FindRestartPoint): it reads nothing and knows no stream. SearchRestartPoint is its driver for
// the listing: it reads the bytes the cursor asks for and keeps the cursor in the decoder's state.
#pragma once

#include "interface/filter_proc.h"

#include <cstddef>
#include <cstdint>

namespace kelpa {

// A fresh stream is taken for a restart point only when its first 768 codes (256 of 9 bits and
// 512 of 10, 928 bytes) are what compress writes after a restart: a literal first, then each
// code within the table it would have, never CLEAR (which compress writes only with a full
// table), never one code three times in a row, and no entry made twice (compress extends a
// string whenever its table holds the longer one). Random bytes pass the first rules with a
// probability of about 2^-340; the last is for bytes that are no random data: a compress
// stream read a few bits away from its restart point, or a fill. `size` is how many bytes are
// there to read: fewer than kFreshCheckBytes hold no fresh stream, and any size is safe.
constexpr uint32_t kFreshCheckCodes = 768;
constexpr size_t kFreshCheckBytes = 928;
bool FreshStreamHolds(const uint8_t* bytes, size_t size, uint32_t maxBits);

enum class RestartSearch {
    kFound,  // *restart: the input offset of a restart point past the damage
    kGoesOn, // read as much as one call reads; the next call goes on
    kNone    // the input ends before any
};

// Where code reading stands in the input: the offset of the group being read, the bits of it
// already taken, and the width and table count the decoder's table would have there.
struct LzwCodeCursor {
    uint64_t groupOffset;
    uint32_t bitPos;
    uint32_t width;
    uint32_t freeEnt;
    uint32_t maxCode;
};

// How the search goes on:
//
//   kSameWidth --CLEAR--> kFreshCheck --fresh--> found
//       | a code too big,      | not fresh
//       v or the end           v
//   kForward: every offset from stretchStart + 1 as a fresh stream --> found
//       | the end
//       v
//   kNoneLeft
enum RestartPhase : uint32_t { kSameWidth = 1, kFreshCheck = 2, kForward = 3, kNoneLeft = 4 };

// On a full table every code names an entry: the reading at the table's widths then only looks
// for a CLEAR, and its codes depend on nothing but the group it is in. Groups of one width that
// lie a multiple of it apart are read alike by every reading that reaches them, so what one
// reading found is kept for the next: for each offset modulo the width, a run of groups
// [from, to) that hold no CLEAR. A later reading that enters the run goes on at `to` without
// reading it again, which keeps the search linear when damage after damage is read on to the
// same far CLEAR or to the end of the input. Only bytes read are described; zeros: nothing.
constexpr uint32_t kLzwWidestCode = 16;
struct ClearFreeGroups {
    uint32_t width; // the full table's width the runs are of
    uint64_t from[kLzwWidestCode];
    uint64_t to[kLzwWidestCode];
};

struct RestartCursor {
    uint32_t phase;
    uint32_t maxBits;      // the stream's widest code
    LzwCodeCursor codes;   // kSameWidth: where the reading at the table's widths stands
    uint64_t at;           // kFreshCheck: the offset after the CLEAR; kForward: the next tried
    uint64_t stretchStart; // the forward search begins just after it
    uint64_t skip;         // never taken: the restart point the damage was met in, decoded
                           // from already (its entries are listed, and it meets the damage)
    ClearFreeGroups known; // kept from one search to the next over the same input
};

// Where a search begins after the decoder fails on a damaged code. When the widths of the codes
// can be trusted, the codes after the damaged one (`after`: the reader just past it) are read on
// at the widths the table would have, to the next CLEAR; damage early in a stretch (nearClear)
// may have made its CLEAR, so then every offset is tried at once. Sets *c, keeping what earlier
// searches over the same input found (c->known).
void StartRestartSearch(RestartCursor* c, const LzwCodeCursor& after, bool nearClear,
                        uint64_t stretchStart, uint64_t skip, uint32_t maxBits);

// The bytes the next step looks at: `size` bytes of the input from `offset`. A reading on a full
// table stops short of a run of groups known to hold no CLEAR, and goes on past it.
struct SearchBytes {
    uint64_t offset;
    uint32_t size;
};
SearchBytes NextSearchBytes(const RestartCursor& c);

// One step: `bytes` are the `got` bytes of the input that NextSearchBytes(*c) names (asked for
// before the step), fewer only where the input ends, with kSearchSlack readable bytes after them.
// kFound with *restart; kNone; or kGoesOn with the cursor moved on (to another phase, or to the
// next bytes).
constexpr uint32_t kSearchSlack = 8;
RestartSearch FindRestartPoint(const uint8_t* bytes, uint32_t got, RestartCursor* c,
                               uint64_t* restart);

// Whether the decoder stopped at damage that a search may get past: a block-mode stream,
// failed at an invalid code or a chain since its last reset.
bool CanSearchPastDamage(const FilterProc* fp);

// Whether the decoder has met damage since its last reset (`failed` set or not): it stands at
// that damage until a restart.
bool DecoderMetDamage(const FilterProc* fp);

// The restart point before the one the stream stands in, as the decoder reached it (the one it
// stands in, after a restart there); 0 for raw input. Damage met just after a CLEAR is searched
// past from it, as that CLEAR may be the damage's own making.
uint64_t PreviousRestartPoint(const FilterProc* fp);
// After a seek back to a place the stream once reached by decoding: the restart point it came
// from then, so that damage met from the place is searched past as it was the first time (a
// seek alone knows no restart point before the one it restarts at). 0 leaves the seek's own.
void ResumeFromRestartPoint(uint64_t previous, FilterProc* fp);

// True once for each damage met: the listing reports a damaged stretch once, also when a later
// call meets the same damage again.
bool FirstReportOfDamage(FilterProc* fp);

// One step of the search for the listing: reads at most about 64 KiB of input in each phase it
// passes through (the block reader's ReadInputAt). The stream's decoder keeps failing until a
// restart; a reset ends the search.
RestartSearch SearchRestartPoint(FilterProc* fp, uint64_t* restart);

} // namespace kelpa

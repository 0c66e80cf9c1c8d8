// The LZW decoder of UNIX compress streams, as the layers above see it: it turns codes into the
// bytes of the LogicalStream on the block reader's demand, records a restart point at every
// CLEAR, restarts at one, and finds the next one past damage.
//
// Decoded bytes wait in the output window until they are delivered. A code is decoded only when
// every byte before it has been delivered and more are wanted, so restartOffset, logicalOffset,
// atEnd and failed change at the same moments as in a decoder that works one code at a time.
#pragma once

#include "interface/filter_proc.h"

#include <cstddef>
#include <cstdint>

namespace kelpa {

// The widest code a compress stream has; a header asking for more is read as this.
constexpr uint32_t kLzwLargestWidth = 16;

// The compress header's flag byte (FilterProc::compressFlags), which every reset reads: block
// mode, in which code 256 empties the table, and the widest code.
constexpr uint8_t kCompressBlockModeFlag = 0x80;
constexpr uint8_t kCompressMaxBitsMask = 0x1F;

// --- decoding (decode/lzw_decoder.cpp, decode/lzw_window.cpp) ---

// Sets the decoder's initial state in a new workspace.
void InitDecoderWorkspace(FilterProc* fp);

// Brings the tables and the input to their initial state at a restart point (the input has just
// been sought there) and decodes the first code.
void ResetDecoder(FilterProc* fp);

// Delivers up to count decoded bytes into dest (nullptr: passes over them), adding them to
// logicalOffset. Stops early at the end of the input (atEnd) or at a failure (failed, with the
// bytes before it delivered). Returns the count delivered.
uint32_t DeliverDecoded(uint8_t* dest, uint32_t count, FilterProc* fp);

// Moves the stream back to `logical` bytes after the current restart point without a restart,
// when every byte from there on is still in the output window: they are delivered again, and
// the stream is where a restart and a skip would have brought it. False (nothing changed) when a
// restart is needed: the bytes have left the window, or the decoder has met damage since its
// last reset, or `failed` is set.
bool RewindInWindow(uint32_t logical, FilterProc* fp);

// At the start of a host call (the block reader's TakeInputStream): buffered input is kept only
// while the host stream stands where the last Read left it. True when it does; else false, with
// the input offset at which reading must go on: where this decoder's own reading stands.
bool DecoderInputFollows(FilterProc* fp, uint64_t* resumeAt);
// The stream has been sought to that offset: the bytes read ahead are dropped, and decoding goes
// on as if the stream had never been touched.
void DecoderInputSought(FilterProc* fp);

// The input offset the decoder's reading of codes has reached: just past the code found damaged
// once it met damage, else the next code it reads. The window may hold decoded bytes ahead of
// what was delivered, so the bytes a caller has just read were made from codes at or before it.
// Outside a call too; the restart offset before the workspace exists.
uint64_t DecoderInputReached(const FilterProc* fp);

// --- the stream open's pre-scan, before the decoder has a workspace ---

// Reads codes with one Read per group, so that a look at the first codes reads no further than
// their groups.
struct LzwPrescanReader {
    uint8_t bytes[kLzwLargestWidth + 3] = {}; // a group and the code reader's load slack
    uint32_t inEnd = 0;
    uint32_t ended = 0; // a Read got nothing
    uint32_t groupStart = 0;
    uint32_t groupSize = 0;
    uint32_t bitPos = 0;
};

// The next code of the given width (9 to 16; wider ones are read as 16), read from the host
// stream where it stands; sets atEnd and gives 0 when no full code is left.
uint32_t PrescanCode(uint32_t width, LzwPrescanReader& reader, FilterProc* fp);

// Whether each of the first 9-bit codes after the header stays within what the table could hold
// by then (code k at most firstFree + k). Sets atEnd when the input ends first, which is no
// reason to refuse it.
bool FirstCodesPlausible(FilterProc* fp);

// --- the restart search past damage (decode/lzw_restart_search.cpp) ---
//
// The table empties at every CLEAR, so everything decoded from the next restart point on is exact
// however the bytes before it were damaged. FindRestartPoint is the search itself, a function
// from bytes of the input and a cursor to the next candidate; SearchRestartPoint is its driver
// for the listing, reading what the cursor asks for and keeping the cursor in the workspace.
//
//   kSameWidth --CLEAR--> kFreshCheck --fresh--> found
//       | a code too big,      | not fresh
//       v or the end           v
//   kForward: every offset from stretchStart + 1 as a fresh stream --> found
//       | the end
//       v
//   kNoneLeft

// A fresh stream is taken for a restart point only when its first 768 codes (256 of 9 bits and
// 512 of 10, 928 bytes) are what compress writes after a restart: a literal first, then each
// code within the table it would have, never CLEAR (compress writes one only with a full table),
// never one code three times in a row, and no entry made twice (compress extends a string
// whenever its table holds the longer one). Random bytes pass the first rules with a probability
// of about 2^-340; the last is for bytes that are no random data: a compress stream read a few
// bits away from its restart point, or a fill. Fewer than kFreshCheckBytes hold no fresh stream.
constexpr uint32_t kFreshCheckCodes = 768;
constexpr size_t kFreshCheckBytes = 928;
bool FreshStreamHolds(const uint8_t* bytes, size_t size, uint32_t maxBits);

enum class RestartSearch {
    kFound,  // *restart: the input offset of a restart point past the damage
    kGoesOn, // read as much as one call reads; the next call goes on
    kNone    // the input ends before any
};

enum RestartPhase : uint32_t { kSameWidth = 1, kFreshCheck = 2, kForward = 3, kNoneLeft = 4 };

// Where code reading stands in the input: the offset of the group being read, the bits of it
// already taken, and the width and table count the decoder's table would have there.
struct LzwCodeCursor {
    uint64_t groupOffset;
    uint32_t bitPos;
    uint32_t width;
    uint32_t freeEnt;
    uint32_t maxCode;
};

// On a full table every code names an entry, so the reading at the table's widths only looks
// for a CLEAR, and groups of one width that lie a multiple of it apart are read alike by every
// reading that reaches them. What one reading found is kept for the next: for each offset modulo
// the width, a run of groups [from, to) that hold no CLEAR, which a later reading passes over.
// That keeps the search linear when damage after damage is read on to the same far CLEAR or to
// the end of the input.
struct ClearFreeGroups {
    uint32_t width; // the full table's width the runs are of; 0: none known
    uint64_t from[kLzwLargestWidth];
    uint64_t to[kLzwLargestWidth];
};

// The look ahead for a restart point that the decoder reads past unseen (block_reader.h's
// RestartPassedUnseen): after `anchor`, no offset below `triedTo` but `found` (0: none yet) is a
// restart point; `ended` once the input ends before one. It depends on the input alone.
struct RestartLookahead {
    uint64_t anchor;
    uint64_t triedTo;
    uint64_t found;
    uint32_t ended;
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

// The bytes the next step looks at: `size` bytes of the input from `offset`.
struct SearchBytes {
    uint64_t offset;
    uint32_t size;
};
SearchBytes NextSearchBytes(const RestartCursor& c);

// One step over the `got` bytes that NextSearchBytes(*c) names (fewer only where the input
// ends), with kSearchSlack readable bytes after them: kFound with *restart, kNone, or kGoesOn
// with the cursor moved on.
constexpr uint32_t kSearchSlack = 8;
RestartSearch FindRestartPoint(const uint8_t* bytes, uint32_t got, RestartCursor* c,
                               uint64_t* restart);

// Whether the decoder has met damage since its last reset (`failed` set or not): it stands at
// that damage until a restart. CanSearchPastDamage: and has stopped there, in a block-mode
// stream, which a search can get past.
bool DecoderMetDamage(const FilterProc* fp);
bool CanSearchPastDamage(const FilterProc* fp);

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
// passes through. The decoder keeps failing until a restart; a reset ends the search.
RestartSearch SearchRestartPoint(FilterProc* fp, uint64_t* restart);

} // namespace kelpa

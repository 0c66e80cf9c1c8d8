// Getting past damage in a compress stream. The table empties at every CLEAR, so everything
// decoded from the next restart point on is exact however the bytes before it were damaged;
// this finds that point, for the listing to go on from there.
#pragma once

#include "interface/filter_proc.h"

#include <cstddef>
#include <cstdint>

namespace kelpa {

struct LzwHot;
struct LzwWorkspace;

// A fresh stream is taken for a restart point only when its first 768 codes (256 of 9 bits and
// 512 of 10, 928 bytes) are what compress writes after a restart: a literal first, then each
// code within the table it would have, never CLEAR (which compress writes only with a full
// table), never one code three times in a row, and no entry made twice (compress extends a
// string whenever its table holds the longer one). Random bytes pass the first rules with a
// probability of about 2^-340; the last is for bytes that are no random data: a compress
// stream read a few bits away from its restart point, or a fill. `size` is how many bytes are
// there to read: fewer than kFreshCheckBytes hold no fresh stream, and any size is safe (the
// search's own buffers have room after their data, which spares it a copy).
constexpr uint32_t kFreshCheckCodes = 768;
constexpr size_t kFreshCheckBytes = 928;
bool FreshStreamHolds(const uint8_t* bytes, size_t size, uint32_t maxBits);

// Called by the decoder where it fails on an invalid code or a chain that cannot end: sets
// `failed` and, for the first damage since the last reset, notes where it was met.
void MeetDamage(const LzwHot& h, LzwWorkspace* ws, FilterProc* fp);

// Whether the decoder stopped at damage that a search may get past: a block-mode stream,
// failed at an invalid code or a chain since its last reset.
bool CanSearchPastDamage(const FilterProc* fp);

// Whether the decoder has met damage since its last reset (`failed` set or not): it stands at
// that damage until a restart.
bool DecoderMetDamage(const FilterProc* fp);

// True once for each damage met: the listing reports a damaged stretch once, also when a later
// call meets the same damage again.
bool FirstReportOfDamage(FilterProc* fp);

enum class RestartSearch {
    kFound,  // *restart: the input offset of a restart point past the damage
    kGoesOn, // read as much as one call reads; the next call goes on
    kNone    // the input ends before any
};

// One step of the search: reads at most about 64 KiB of input. First, when the widths of the
// codes can be trusted, the codes after the damage are read on at the widths the table would
// have, to the next CLEAR; where that fails (bytes lost or added), every offset from the start
// of the damaged stretch on is tried as a fresh stream. The stream's decoder keeps failing
// until a restart; a reset ends the search.
RestartSearch SearchRestartPoint(FilterProc* fp, uint64_t* restart);

} // namespace kelpa

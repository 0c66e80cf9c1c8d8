// The search reads the input at offsets of its own (the block reader's ReadInputAt), into the
// block behind the careful walk, which no decoding needs while the decoder is stopped at damage;
// the restart that ends the search seeks the input and empties the decoder's buffers anyway.
//
//   damage met --> widths trusted? --yes--> read on at those widths --> CLEAR --> fresh? --> found
//                        | no                    | code too big, or the end    | no
//                        v                       v                             v
//                  try every offset from the stretch's start + 1 as a fresh stream --> found
//                                                                       | the end
//                                                                       v
//                                                                     none
#include "decode/lzw_restart_search.h"

#include "decode/block_reader.h"
#include "decode/lzw_hot.h"
#include "decode/lzw_workspace.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kelpa {
namespace {

constexpr uint32_t kFreshWidth = 9;
constexpr uint32_t kLiteralCount = 256;
constexpr uint32_t kFirstEntry = 257;
// The codes read at 9 bits after a restart: then the table has 512 entries, and codes widen.
constexpr uint32_t kNineBitCodes = 256;
// A CLEAR met a few codes before a failure may have been damage read as one.
constexpr uint32_t kNearClearCodes = 255;
// The code reader loads four bytes at a time: the bytes read are followed by this many zeros.
constexpr uint32_t kReadSlack = 8;
static_assert(kReadSlack >= kCodeLoadSlack, "codes are loaded inside the buffer");
constexpr uint32_t kSearchChunk = kLzwWalkSize - kReadSlack;
// The fresh-stream check's codes fill its bytes exactly.
static_assert(kNineBitCodes * kFreshWidth +
                      (kFreshCheckCodes - kNineBitCodes) * (kFreshWidth + 1) ==
                  kFreshCheckBytes * 8,
              "the check reads whole groups of its bytes");

enum : uint32_t { kNotBegun = 0, kSameWidth = 1, kForward = 2, kNoneLeft = 3 };

// Where the code reader (decode/lzw_code_reader.h) stands in the search's bytes.
struct GroupCursor {
    uint32_t groupStart;
    uint32_t groupSize;
    uint32_t bitPos;
};

// The search's source of codes: bytes it has read already, with kReadSlack readable bytes after
// them, never refilled. Where they are only a part of the input (`more`), a group that is not
// whole in them is not read: Refill ends them at the group's start, the reader stops there, and
// `cut` tells the search to read that group whole with its next buffer.
struct ReadBytes {
    const uint8_t* data;
    uint32_t end;
    bool more;
    bool cut;
    const uint8_t* bytes() const { return data; }
    uint32_t inEnd() const { return end; }
    bool ended() const { return !more; }
    void Refill(uint32_t, GroupCursor& c) {
        end = c.groupStart;
        cut = true;
    }
    void ReportEnd() {}
};

bool FreshCodesHold(const uint8_t* bytes, uint32_t maxBits);

// Up to `size` bytes of the input at `offset`, followed by kReadSlack zeros; short only at the
// end of the input (or where the host cannot seek, which reads as the end).
uint32_t ReadSearchBytes(uint64_t offset, uint8_t* dest, uint32_t size, FilterProc* fp) {
    const uint32_t got = ReadInputAt(offset, dest, size, fp);
    std::memset(dest + got, 0, kReadSlack);
    return got;
}

bool FreshAt(uint64_t offset, FilterProc* fp) {
    uint8_t bytes[kFreshCheckBytes + kReadSlack];
    const uint32_t got = ReadSearchBytes(offset, bytes, kFreshCheckBytes, fp);
    return got == kFreshCheckBytes && FreshCodesHold(bytes, fp->reader.lzw->state.hot.maxBits);
}

// Counts one code into the table as the decoder would; true when the codes widen, which
// drops the rest of the group.
bool CountCode(LzwCodeCursor* c, const FilterProc* fp) {
    if (c->freeEnt >= fp->reader.lzw->state.hot.maxMaxCode) {
        return false;
    }
    ++c->freeEnt;
    if (c->freeEnt <= c->maxCode) {
        return false;
    }
    ++c->width;
    c->maxCode = c->width == fp->reader.lzw->state.hot.maxBits ? fp->reader.lzw->state.hot.maxMaxCode
                                                        : (1u << c->width) - 1;
    return true;
}

void BeginForward(LzwWorkspace* ws) {
    ws->state.damage.searchPhase = kForward;
    ws->state.damage.candidate = ws->state.damage.stretchStart + 1;
}

RestartSearch TryEveryOffset(LzwWorkspace* ws, FilterProc* fp, uint64_t* restart);

// The same-width reading gives up: the forward search begins in the same step.
RestartSearch GoForward(LzwWorkspace* ws, FilterProc* fp, uint64_t* restart) {
    BeginForward(ws);
    return TryEveryOffset(ws, fp, restart);
}

// The same-width reading, one buffer of it: groups of `width` bytes, eight codes each, a width
// increase or a CLEAR ending a group early, as compress writes them.
RestartSearch ReadOnAtSameWidths(LzwWorkspace* ws, FilterProc* fp, uint64_t* restart) {
    LzwCodeCursor& c = ws->state.damage.cursor;
    const uint64_t base = c.groupOffset;
    const uint32_t got = ReadSearchBytes(base, ws->walk, kSearchChunk, fp);
    ReadBytes source{ws->walk, got, got == kSearchChunk, false};
    // The cursor stands in a group that is whole in the buffer, or the last one of the input.
    GroupCursor g{0, got < c.width ? got : c.width, c.bitPos};
    for (;;) {
        uint32_t code = 0;
        if (!NextCode(c.width, &code, g, source)) {
            if (source.cut) {
                c.groupOffset = base + g.groupStart;
                c.bitPos = 0;
                return RestartSearch::kGoesOn; // the group is read whole with the next buffer
            }
            return GoForward(ws, fp, restart); // the input ends: no CLEAR at these widths
        }
        if (code == kLzwClearCode) {
            const uint64_t after = base + g.groupStart + g.groupSize;
            if (FreshAt(after, fp)) {
                *restart = after;
                return RestartSearch::kFound;
            }
            // A CLEAR read out of step: the widths were wrong after all.
            return GoForward(ws, fp, restart);
        }
        if (c.freeEnt < fp->reader.lzw->state.hot.maxMaxCode && code > c.freeEnt + 1) {
            return GoForward(ws, fp, restart);
        }
        if (CountCode(&c, fp)) {
            g.bitPos = g.groupSize * 8;
        }
    }
}

// The forward search, one buffer of it: every offset that has kFreshCheckBytes after it.
RestartSearch TryEveryOffset(LzwWorkspace* ws, FilterProc* fp, uint64_t* restart) {
    const uint64_t from = ws->state.damage.candidate;
    const uint8_t* buffer = ws->walk;
    const uint32_t got = ReadSearchBytes(from, ws->walk, kSearchChunk, fp);
    if (got < kFreshCheckBytes) {
        ws->state.damage.searchPhase = kNoneLeft;
        return RestartSearch::kNone;
    }
    const uint32_t last = got - static_cast<uint32_t>(kFreshCheckBytes);
    for (uint32_t i = 0; i <= last; ++i) {
        // Three in four offsets fail at once: the first code is no literal, or the second
        // names an entry above 257. The restart point the decoder met the damage in was
        // decoded from already: its entries are listed, and decoding from it would meet the
        // same damage again.
        if (CodeAt(0, kFreshWidth, buffer + i) < kLiteralCount &&
            CodeAt(kFreshWidth, kFreshWidth, buffer + i) <= kFirstEntry &&
            from + i != ws->state.damage.metIn &&
            FreshCodesHold(buffer + i, fp->reader.lzw->state.hot.maxBits)) {
            *restart = from + i;
            return RestartSearch::kFound;
        }
    }
    if (got < kSearchChunk) {
        ws->state.damage.searchPhase = kNoneLeft;
        return RestartSearch::kNone;
    }
    ws->state.damage.candidate = from + last + 1;
    return RestartSearch::kGoesOn;
}

void BeginSearch(LzwWorkspace* ws, const FilterProc* fp) {
    LzwDamage& d = ws->state.damage;
    if (d.nearClear != 0) {
        BeginForward(ws);
        return;
    }
    d.searchPhase = kSameWidth;
    d.cursor = d.after;
    // The damaged code stood for a valid one, which added its entry.
    const uint32_t groupWidth = d.cursor.width;
    if (CountCode(&d.cursor, fp)) {
        d.cursor.groupOffset += groupWidth;
        d.cursor.bitPos = 0;
    }
}

// Each code k > 0 makes entry 256 + k: the string of code k - 1 and the first byte of code k's
// string. compress never makes one twice. A small open hash of the pairs made.
bool EntriesAreDistinct(const uint16_t* codes, uint32_t count, uint32_t maxMaxCode) {
    constexpr uint32_t kSlotBits = 11;
    constexpr uint32_t kEmpty = ~0u;
    uint32_t slots[1u << kSlotBits];
    std::fill(std::begin(slots), std::end(slots), kEmpty);
    uint8_t first[kFirstEntry + kFreshCheckCodes];
    for (uint32_t c = 0; c < kLiteralCount; ++c) {
        first[c] = static_cast<uint8_t>(c);
    }
    for (uint32_t k = 1; k < count && kLiteralCount + k < maxMaxCode; ++k) {
        const uint32_t entry = kLiteralCount + k;
        const uint32_t code = codes[k];
        // A code naming the entry it makes stands for the previous string and its own first byte.
        first[entry] = first[codes[k - 1]];
        const uint32_t pair =
            uint32_t{codes[k - 1]} << 8 | first[code == entry ? codes[k - 1] : code];
        uint32_t slot = (pair * 2654435761u) >> (32 - kSlotBits);
        while (slots[slot] != kEmpty) {
            if (slots[slot] == pair) {
                return false;
            }
            slot = (slot + 1) & ((1u << kSlotBits) - 1);
        }
        slots[slot] = pair;
    }
    return true;
}

// What the fresh-stream check has taken so far: the codes, and the run of equal ones.
struct FreshCodes {
    uint32_t maxMaxCode;
    uint32_t count; // the next code is code number `count`
    uint32_t previous;
    uint32_t repeats;
    uint16_t codes[kFreshCheckCodes];
};

enum class Taken { kAll, kRefused, kCleared };

// Takes the codes of kWidth bits up to code number `end`, each within the table it would have
// (the width is a constant of each loop, which keeps a code's read to a load and a shift).
template <uint32_t kWidth>
inline Taken TakeFreshCodes(uint32_t end, GroupCursor& g, ReadBytes& source, FreshCodes& f) {
    for (; f.count < end; ++f.count) {
        uint32_t code = 0;
        if (!NextCode(kWidth, &code, g, source)) {
            return Taken::kRefused; // not met: the codes fill the bytes exactly
        }
        // Code k may name the entries the k codes before it made (the first: literals only).
        const uint32_t k = f.count;
        const uint32_t freeEnt = kLiteralCount + k;
        const bool full = freeEnt >= f.maxMaxCode;
        if (full && code == kLzwClearCode) {
            return Taken::kCleared; // 9-bit tables fill within these codes, and may be cleared
        }
        const uint32_t most = k == 0 ? kLiteralCount - 1 : (full ? f.maxMaxCode - 1 : freeEnt);
        if (code > most || code == kLzwClearCode) {
            return Taken::kRefused;
        }
        // A full table makes no entries: then a code may come again and again.
        f.repeats = code == f.previous && !full ? f.repeats + 1 : 0;
        if (f.repeats == 2) {
            return Taken::kRefused;
        }
        f.previous = code;
        f.codes[k] = static_cast<uint16_t>(code);
    }
    return Taken::kAll;
}

// The check over kFreshCheckBytes of input followed by kCodeLoadSlack readable bytes: 256 codes
// of 9 bits, then 512 of 10, read as compress writes them after a restart.
bool FreshCodesHold(const uint8_t* bytes, uint32_t maxBits) {
    ReadBytes source{bytes, kFreshCheckBytes, false, false};
    GroupCursor g{0, kFreshWidth, 0}; // in the first group, which the bytes hold whole
    FreshCodes f;
    f.maxMaxCode = 1u << maxBits;
    f.count = 0;
    f.previous = ~0u;
    f.repeats = 0;
    Taken taken = TakeFreshCodes<kFreshWidth>(kNineBitCodes, g, source, f);
    if (taken == Taken::kAll) {
        taken = TakeFreshCodes<kFreshWidth + 1>(kFreshCheckCodes, g, source, f);
    }
    return taken != Taken::kRefused && EntriesAreDistinct(f.codes, f.count, f.maxMaxCode);
}

} // namespace

bool FreshStreamHolds(const uint8_t* bytes, size_t size, uint32_t maxBits) {
    if (size < kFreshCheckBytes) {
        return false;
    }
    if (size >= kFreshCheckBytes + kCodeLoadSlack) {
        return FreshCodesHold(bytes, maxBits);
    }
    // Input that ends within the slack of the last code's load is checked from a copy.
    uint8_t padded[kFreshCheckBytes + kCodeLoadSlack] = {};
    std::memcpy(padded, bytes, kFreshCheckBytes);
    return FreshCodesHold(padded, maxBits);
}

void MeetDamage(const LzwHot& h, LzwWorkspace* ws, FilterProc* fp) {
    fp->reader.failed = 1;
    if (ws->state.damaged != 0) {
        return;
    }
    ws->state.damaged = 1;
    LzwDamage& d = ws->state.damage;
    d.after = LzwCodeCursor{ws->state.inputOffset - (ws->state.inEnd - h.groupStart), h.bitPos,
                            h.nBits, h.freeEnt, h.maxCode};
    // Damage this early in a stretch may have made its CLEAR: bytes out of step read as one.
    d.nearClear = h.freeEnt < h.firstFree + kNearClearCodes ? 1 : 0;
    d.metIn = fp->reader.restartOffset;
    d.stretchStart = d.nearClear != 0 ? ws->state.previousRestart : fp->reader.restartOffset;
    d.searchPhase = kNotBegun;
    d.reported = 0;
}

bool FirstReportOfDamage(FilterProc* fp) {
    LzwDamage& d = fp->reader.lzw->state.damage;
    const bool first = d.reported == 0;
    d.reported = 1;
    return first;
}

bool DecoderMetDamage(const FilterProc* fp) {
    return fp->reader.compressed != 0 && fp->reader.lzw != nullptr &&
           fp->reader.lzw->state.hot.blockMode && fp->reader.lzw->state.damaged != 0;
}

bool CanSearchPastDamage(const FilterProc* fp) {
    return fp->reader.compressed != 0 && fp->reader.lzw != nullptr && fp->reader.lzw->state.hot.blockMode &&
           fp->reader.lzw->state.damaged != 0 && fp->reader.failed != 0;
}

RestartSearch SearchRestartPoint(FilterProc* fp, uint64_t* restart) {
    LzwWorkspace* ws = fp->reader.lzw;
    fp->reader.failed = 1; // until a restart, as the decoder fails anyway
    if (ws->state.damage.searchPhase == kNotBegun) {
        BeginSearch(ws, fp);
    }
    switch (ws->state.damage.searchPhase) {
    case kSameWidth:
        return ReadOnAtSameWidths(ws, fp, restart);
    case kForward:
        return TryEveryOffset(ws, fp, restart);
    default:
        return RestartSearch::kNone;
    }
}

} // namespace kelpa

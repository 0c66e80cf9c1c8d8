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
// CodeAt loads four bytes at a time: the bytes read are followed by this many zeros.
constexpr uint32_t kReadSlack = 8;
constexpr uint32_t kSearchChunk = kLzwWalkSize - kReadSlack;

enum : uint32_t { kNotBegun = 0, kSameWidth = 1, kForward = 2, kNoneLeft = 3 };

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
    return FreshStreamHolds(bytes, got, fp->lzw->state.hot.maxBits);
}

// Counts one code into the table as the decoder would; true when the codes widen, which
// drops the rest of the group.
bool CountCode(LzwCodeCursor* c, const FilterProc* fp) {
    if (c->freeEnt >= fp->lzw->state.hot.maxMaxCode) {
        return false;
    }
    ++c->freeEnt;
    if (c->freeEnt <= c->maxCode) {
        return false;
    }
    ++c->width;
    c->maxCode = c->width == fp->lzw->state.hot.maxBits ? fp->lzw->state.hot.maxMaxCode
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
    uint8_t* buffer = ws->walk;
    const uint32_t got = ReadSearchBytes(c.groupOffset, buffer, kSearchChunk, fp);
    const bool ended = got < kSearchChunk;
    for (uint32_t pos = 0;;) {
        const uint32_t groupWidth = c.width;
        const uint32_t available = got - pos;
        if (available < groupWidth && !ended) {
            return RestartSearch::kGoesOn; // the group is read whole with the next buffer
        }
        const uint32_t groupSize = available < groupWidth ? available : groupWidth;
        while (c.bitPos + groupWidth <= groupSize * 8) {
            const uint32_t code = CodeAt(c.bitPos, groupWidth, buffer + pos);
            c.bitPos += groupWidth;
            if (code == kLzwClearCode) {
                const uint64_t after = c.groupOffset + groupSize;
                if (FreshAt(after, fp)) {
                    *restart = after;
                    return RestartSearch::kFound;
                }
                // A CLEAR read out of step: the widths were wrong after all.
                return GoForward(ws, fp, restart);
            }
            if (c.freeEnt < fp->lzw->state.hot.maxMaxCode && code > c.freeEnt + 1) {
                return GoForward(ws, fp, restart);
            }
            if (CountCode(&c, fp)) {
                c.bitPos = groupSize * 8;
            }
        }
        if (groupSize < groupWidth) {
            return GoForward(ws, fp, restart); // the input ends: no CLEAR at these widths
        }
        pos += groupSize;
        c.groupOffset += groupSize;
        c.bitPos = 0;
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
        const uint32_t second = (buffer[i + 1] >> 1 | uint32_t{buffer[i + 2]} << 7) & 0x1FF;
        if ((buffer[i + 1] & 1) == 0 && second <= kFirstEntry &&
            from + i != ws->state.damage.metIn &&
            FreshStreamHolds(buffer + i, kFreshCheckBytes, fp->lzw->state.hot.maxBits)) {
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

} // namespace

namespace {

// The code of `width` (9 or 10) bits at bit `bit`: within two bytes, as those codes start at an
// even bit past 9-bit ones.
uint32_t CodeAtBit(const uint8_t* bytes, uint32_t bit, uint32_t width) {
    const uint8_t* p = bytes + bit / 8;
    const uint32_t pair = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
    return (pair >> (bit % 8)) & ((1u << width) - 1);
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

} // namespace

bool FreshStreamHolds(const uint8_t* bytes, size_t size, uint32_t maxBits) {
    if (size < kFreshCheckBytes) {
        return false;
    }
    const uint32_t maxMaxCode = 1u << maxBits;
    uint16_t codes[kFreshCheckCodes];
    uint32_t count = 0;
    uint32_t previous = ~0u;
    uint32_t repeats = 0;
    for (uint32_t k = 0; k < kFreshCheckCodes; ++k) {
        const bool nineBits = k < kNineBitCodes;
        const uint32_t bit =
            nineBits ? k * kFreshWidth : kNineBitCodes * kFreshWidth + (k - kNineBitCodes) * 10;
        const uint32_t code = CodeAtBit(bytes, bit, nineBits ? kFreshWidth : kFreshWidth + 1);
        // Code k may name the entries the k codes before it made (the first: literals only).
        const uint32_t freeEnt = kLiteralCount + k;
        const bool full = freeEnt >= maxMaxCode;
        if (full && code == kLzwClearCode) {
            break; // 9-bit tables fill within these codes, and may then be cleared
        }
        const uint32_t most = k == 0 ? kLiteralCount - 1 : (full ? maxMaxCode - 1 : freeEnt);
        if (code > most || code == kLzwClearCode) {
            return false;
        }
        // A full table makes no entries: then a code may come again and again.
        repeats = code == previous && !full ? repeats + 1 : 0;
        if (repeats == 2) {
            return false;
        }
        previous = code;
        codes[count++] = static_cast<uint16_t>(code);
    }
    return EntriesAreDistinct(codes, count, maxMaxCode);
}

void MeetDamage(const LzwHot& h, LzwWorkspace* ws, FilterProc* fp) {
    fp->failed = 1;
    if (ws->state.damaged != 0) {
        return;
    }
    ws->state.damaged = 1;
    LzwDamage& d = ws->state.damage;
    d.after = LzwCodeCursor{ws->state.inputOffset - (ws->state.inEnd - h.groupStart), h.bitPos,
                            h.nBits, h.freeEnt, h.maxCode};
    // Damage this early in a stretch may have made its CLEAR: bytes out of step read as one.
    d.nearClear = h.freeEnt < h.firstFree + kNearClearCodes ? 1 : 0;
    d.metIn = fp->restartOffset;
    d.stretchStart = d.nearClear != 0 ? ws->state.previousRestart : fp->restartOffset;
    d.searchPhase = kNotBegun;
    d.reported = 0;
}

bool FirstReportOfDamage(FilterProc* fp) {
    LzwDamage& d = fp->lzw->state.damage;
    const bool first = d.reported == 0;
    d.reported = 1;
    return first;
}

bool CanSearchPastDamage(const FilterProc* fp) {
    return fp->compressed != 0 && fp->lzw != nullptr && fp->lzw->state.hot.blockMode &&
           fp->lzw->state.damaged != 0 && fp->failed != 0;
}

RestartSearch SearchRestartPoint(FilterProc* fp, uint64_t* restart) {
    LzwWorkspace* ws = fp->lzw;
    fp->failed = 1; // until a restart, as the decoder fails anyway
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

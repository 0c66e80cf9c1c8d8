#include "reference_restart_search.h"

#include "decode/lzw_workspace.h"

#include <algorithm>
#include <iterator>

namespace kelpa::test {
namespace {

// A restart starts the codes at 9 bits with only the literals and CLEAR in the table.
constexpr uint32_t kFreshWidth = kLzwInitialWidth;
constexpr uint32_t kFirstEntry = kLzwClearCode + 1;
// The codes read at 9 bits after a restart: then the table has 512 entries, and codes widen.
constexpr uint32_t kNineBitCodes = 256;
static_assert(kSearchSlack >= kCodeLoadSlack, "codes are loaded inside the buffer");
// What one step of the same-width reading or the forward search looks at.
constexpr uint32_t kSearchChunk = 65536 - kSearchSlack;
// The fresh-stream check's codes fill its bytes exactly.
static_assert(kNineBitCodes * kFreshWidth +
                      (kFreshCheckCodes - kNineBitCodes) * (kFreshWidth + 1) ==
                  kFreshCheckBytes * 8,
              "the check reads whole groups of its bytes");

// Where the code reader (decode/lzw_workspace.h) stands in the search's bytes.
struct GroupCursor {
    uint32_t groupStart;
    uint32_t groupSize;
    uint32_t bitPos;
};

// The search's source of codes: bytes it has already, never refilled. Where they are only a
// part of the input (`more`), a group that is not whole in them is not read: Refill ends them at
// the group's start, the reader stops there, and `cut` says to read that group whole next time.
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

// Each code k > 0 makes entry 256 + k: the string of code k - 1 and the first byte of code k's
// string. compress never makes one twice. A small open hash of the pairs made.
bool EntriesAreDistinct(const uint16_t* codes, uint32_t count, uint32_t maxMaxCode) {
    constexpr uint32_t kSlotBits = 11;
    constexpr uint32_t kEmpty = ~0u;
    uint32_t slots[1u << kSlotBits];
    std::fill(std::begin(slots), std::end(slots), kEmpty);
    uint8_t first[kFirstEntry + kFreshCheckCodes];
    for (uint32_t c = 0; c < kLzwLiteralCount; ++c) {
        first[c] = static_cast<uint8_t>(c);
    }
    for (uint32_t k = 1; k < count && kLzwLiteralCount + k < maxMaxCode; ++k) {
        const uint32_t entry = kLzwLiteralCount + k;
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
        const uint32_t freeEnt = kLzwLiteralCount + k;
        const bool full = freeEnt >= f.maxMaxCode;
        if (full && code == kLzwClearCode) {
            return Taken::kCleared; // 9-bit tables fill within these codes, and may be cleared
        }
        const uint32_t most = k == 0 ? kLzwLiteralCount - 1 : (full ? f.maxMaxCode - 1 : freeEnt);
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

// Counts one code into the table as the decoder would; true when the codes widen, which
// drops the rest of the group.
bool CountCode(LzwCodeCursor& c, uint32_t maxBits) {
    if (c.freeEnt >= 1u << maxBits) {
        return false;
    }
    ++c.freeEnt;
    return WidenWhenDue(c.freeEnt, maxBits, c.width, c.maxCode);
}

RestartSearch GoForward(RestartCursor* c) {
    c->phase = kForward;
    c->at = c->stretchStart + 1;
    return RestartSearch::kGoesOn;
}

// The same-width reading over bytes from codes.groupOffset: groups of `width` bytes, eight codes
// each, a width increase or a CLEAR ending a group early, as compress writes them.
RestartSearch ReadOnAtSameWidths(const uint8_t* bytes, uint32_t got, RestartCursor* c) {
    LzwCodeCursor& codes = c->codes;
    const uint64_t base = codes.groupOffset;
    ReadBytes source{bytes, got, got == kSearchChunk, false};
    // The cursor stands in a group that is whole in the bytes, or the last one of the input.
    GroupCursor g{0, got < codes.width ? got : codes.width, codes.bitPos};
    const uint32_t maxMaxCode = 1u << c->maxBits;
    for (;;) {
        uint32_t code = 0;
        if (!NextCode(codes.width, &code, g, source)) {
            if (!source.cut) {
                return GoForward(c); // the input ends: no CLEAR at these widths
            }
            codes.groupOffset = base + g.groupStart;
            codes.bitPos = 0;
            return RestartSearch::kGoesOn; // the group is read whole with the next bytes
        }
        if (code == kLzwClearCode) {
            c->phase = kFreshCheck;
            c->at = base + g.groupStart + g.groupSize;
            return RestartSearch::kGoesOn;
        }
        if (codes.freeEnt < maxMaxCode && code > codes.freeEnt + 1) {
            return GoForward(c);
        }
        if (CountCode(codes, c->maxBits)) {
            g.bitPos = g.groupSize * 8;
        }
    }
}

// The forward search over bytes from `at`: every offset that has kFreshCheckBytes after it.
RestartSearch TryEveryOffset(const uint8_t* bytes, uint32_t got, RestartCursor* c,
                             uint64_t* restart) {
    if (got < kFreshCheckBytes) {
        c->phase = kNoneLeft;
        return RestartSearch::kNone;
    }
    const uint32_t last = got - static_cast<uint32_t>(kFreshCheckBytes);
    for (uint32_t i = 0; i <= last; ++i) {
        // Three in four offsets fail at once: the first code is no literal, or the second
        // names an entry above 257.
        if (CodeAt(0, kFreshWidth, bytes + i) < kLzwLiteralCount &&
            CodeAt(kFreshWidth, kFreshWidth, bytes + i) <= kFirstEntry && c->at + i != c->skip &&
            FreshCodesHold(bytes + i, c->maxBits)) {
            *restart = c->at + i;
            return RestartSearch::kFound;
        }
    }
    if (got < kSearchChunk) {
        c->phase = kNoneLeft;
        return RestartSearch::kNone;
    }
    c->at += last + 1;
    return RestartSearch::kGoesOn;
}

SearchBytes ReferenceNextBytes(const RestartCursor& c) {
    switch (c.phase) {
    case kSameWidth:
        return {c.codes.groupOffset, kSearchChunk};
    case kFreshCheck:
        return {c.at, static_cast<uint32_t>(kFreshCheckBytes)};
    case kForward:
        return {c.at, kSearchChunk};
    default:
        return {c.at, 0};
    }
}

RestartSearch ReferenceStep(const uint8_t* bytes, uint32_t got, RestartCursor* c,
                            uint64_t* restart) {
    switch (c->phase) {
    case kSameWidth:
        return ReadOnAtSameWidths(bytes, got, c);
    case kFreshCheck:
        if (got == kFreshCheckBytes && FreshCodesHold(bytes, c->maxBits)) {
            *restart = c->at;
            return RestartSearch::kFound;
        }
        return GoForward(c); // a CLEAR read out of step: the widths were wrong after all
    case kForward:
        return TryEveryOffset(bytes, got, c, restart);
    default:
        return RestartSearch::kNone;
    }
}

} // namespace

ReferenceRestart ReferenceSearch(const std::vector<uint8_t>& file, RestartCursor c) {
    for (;;) {
        if (c.phase == kNoneLeft) {
            return {RestartSearch::kNone, 0};
        }
        const SearchBytes wanted = ReferenceNextBytes(c);
        const size_t from = std::min<size_t>(wanted.offset, file.size());
        const size_t got = std::min<size_t>(wanted.size, file.size() - from);
        std::vector<uint8_t> bytes(file.begin() + static_cast<long>(from),
                                   file.begin() + static_cast<long>(from + got));
        bytes.resize(got + kSearchSlack, 0);
        uint64_t restart = 0;
        const RestartSearch found =
            ReferenceStep(bytes.data(), static_cast<uint32_t>(got), &c, &restart);
        if (found != RestartSearch::kGoesOn) {
            return {found, restart};
        }
    }
}

} // namespace kelpa::test

// The restart search past damage (decode/lzw_decoder.h): the same-width reading to the next
// CLEAR, the fresh-stream check, the forward search, and the runs of groups kept between searches.
#include "decode/block_reader.h"
#include "decode/lzw_decoder.h"
#include "decode/lzw_workspace.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kelpa {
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

// Where the code reader stands in the search's bytes.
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
// string. compress never makes one twice. The pairs made are kept in a small open hash as the
// codes are taken, so that a check over bytes that repeat (a fill, a pattern) fails at the first
// pair made again, not after all its codes. Each check marks its pairs with a stamp of its own,
// and the slots are cleared only when the stamps run out.
struct PairSet {
    static constexpr uint32_t kSlotBits = 11;
    static constexpr uint32_t kStampShift = 24; // a pair is a code of 16 bits and a byte
    static constexpr uint32_t kLastStamp = 0xFF;
    uint32_t slots[1u << kSlotBits];
    uint32_t stamp;

    PairSet() : stamp(kLastStamp) {}
    void BeginCheck() {
        if (stamp == kLastStamp) {
            std::fill(std::begin(slots), std::end(slots), 0u);
            stamp = 0;
        }
        ++stamp;
    }
    // False when the pair was made before in this check.
    bool Add(uint32_t pair) {
        const uint32_t key = stamp << kStampShift | pair;
        uint32_t slot = (pair * 2654435761u) >> (32 - kSlotBits);
        while (slots[slot] >> kStampShift == stamp) {
            if (slots[slot] == key) {
                return false;
            }
            slot = (slot + 1) & ((1u << kSlotBits) - 1);
        }
        slots[slot] = key;
        return true;
    }
};
static_assert(kFreshCheckCodes < (1u << PairSet::kSlotBits), "a check's pairs fit the set");

// What the fresh-stream check has taken so far: the count, the run of equal codes, and the
// first bytes of the entries made.
struct FreshCodes {
    uint32_t maxMaxCode;
    uint32_t count; // the next code is code number `count`
    uint32_t previous;
    uint32_t repeats;
    PairSet* pairs;
    uint8_t first[kFreshCheckCodes]; // of entry 256 + k, for each k that made one
};

inline uint32_t FirstByte(uint32_t code, const FreshCodes& f) {
    return code < kLzwLiteralCount ? code : f.first[code - kLzwLiteralCount];
}

// Makes entry 256 + k for code k (`code`, after f.previous): false when it was made before.
inline bool MakesNewEntry(uint32_t k, uint32_t code, FreshCodes& f) {
    f.first[k] = static_cast<uint8_t>(FirstByte(f.previous, f));
    // A code naming the entry it makes (code == entry) stands for the previous string and its
    // own first byte, which is the previous string's: just set.
    return f.pairs->Add(f.previous << 8 | FirstByte(code, f));
}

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
        if (f.repeats == 2 || (k != 0 && !full && !MakesNewEntry(k, code, f))) {
            return Taken::kRefused;
        }
        f.previous = code;
    }
    return Taken::kAll;
}

// The check over kFreshCheckBytes of input followed by kCodeLoadSlack readable bytes: 256 codes
// of 9 bits, then 512 of 10, read as compress writes them after a restart.
KELPA_LINE_ALIGNED bool FreshCodesHold(const uint8_t* bytes, uint32_t maxBits, PairSet& pairs) {
    ReadBytes source{bytes, kFreshCheckBytes, false, false};
    GroupCursor g{0, kFreshWidth, 0}; // in the first group, which the bytes hold whole
    FreshCodes f;
    f.maxMaxCode = 1u << maxBits;
    f.count = 0;
    f.previous = ~0u;
    f.repeats = 0;
    f.pairs = &pairs;
    pairs.BeginCheck();
    Taken taken = TakeFreshCodes<kFreshWidth>(kNineBitCodes, g, source, f);
    if (taken == Taken::kAll) {
        taken = TakeFreshCodes<kFreshWidth + 1>(kFreshCheckCodes, g, source, f);
    }
    return taken != Taken::kRefused;
}

bool TableIsFull(const LzwCodeCursor& codes, uint32_t maxBits) {
    return codes.freeEnt >= 1u << maxBits;
}

// Counts one code into the table as the decoder would; true when the codes widen, which
// drops the rest of the group.
bool CountCode(LzwCodeCursor& c, uint32_t maxBits) {
    if (TableIsFull(c, maxBits)) {
        return false;
    }
    ++c.freeEnt;
    return WidenWhenDue(c.freeEnt, maxBits, c.width, c.maxCode);
}

// A CLEAR ends the group it is in: the bytes from `at` are checked as a fresh stream.
RestartSearch CheckFreshAt(RestartCursor* c, uint64_t at) {
    c->phase = kFreshCheck;
    c->at = at;
    return RestartSearch::kGoesOn;
}

RestartSearch GoForward(RestartCursor* c) {
    c->phase = kForward;
    c->at = c->stretchStart + 1;
    return RestartSearch::kGoesOn;
}

// --- the reading on a full table, and the runs of groups it keeps (ClearFreeGroups) ---

uint32_t LaneOf(uint64_t groupOffset, uint32_t width) {
    return static_cast<uint32_t>(groupOffset % width);
}

// Whether the run of the group at `offset` takes it in; `width` is the full table's.
bool KnownClearFree(const ClearFreeGroups& known, uint64_t offset, uint32_t width) {
    const uint32_t lane = LaneOf(offset, width);
    return known.width == width && known.from[lane] <= offset && offset < known.to[lane];
}

// Notes that the groups [from, to) of one lane hold no CLEAR: joined to the lane's run where
// they meet it, else in its place (the searches move on through the input).
void KeepClearFree(ClearFreeGroups& known, uint32_t width, uint64_t from, uint64_t to) {
    if (known.width != width) {
        known = ClearFreeGroups{};
        known.width = width;
    }
    if (from == to) {
        return;
    }
    const uint32_t lane = LaneOf(from, width);
    uint64_t& keptFrom = known.from[lane];
    uint64_t& keptTo = known.to[lane];
    if (keptFrom < keptTo && from <= keptTo && keptFrom <= to) {
        keptFrom = std::min(keptFrom, from);
        keptTo = std::max(keptTo, to);
    } else {
        keptFrom = from;
        keptTo = to;
    }
}

// A reading on a full table whose group lies in a known run goes on after the run: the rest of
// a group that holds no CLEAR holds none either.
void PassKnownGroups(RestartCursor* c) {
    LzwCodeCursor& codes = c->codes;
    if (c->phase == kSameWidth && TableIsFull(codes, c->maxBits) &&
        KnownClearFree(c->known, codes.groupOffset, codes.width)) {
        codes.groupOffset = c->known.to[LaneOf(codes.groupOffset, codes.width)];
        codes.bitPos = 0;
    }
}

// Whether the first `codes` codes of a group hold a CLEAR: its eight, or the whole codes of the
// input's last group, which is shorter.
inline bool GroupHoldsClear(const uint8_t* group, uint32_t codes, uint32_t width) {
    for (uint32_t i = 0; i < codes; ++i) {
        if (CodeAt(i * width, width, group) == kLzwClearCode) {
            return true;
        }
    }
    return false;
}

// The reading on a full table from the group `pos` bytes into the bytes (from codes.groupOffset):
// whole groups, each only looked at for a CLEAR, the known runs passed over. `more`: the bytes
// are a part of the input that goes on after them.
RestartSearch ReadFullTable(const uint8_t* bytes, uint32_t got, bool more, uint64_t pos,
                            RestartCursor* c) {
    LzwCodeCursor& codes = c->codes;
    const uint64_t base = codes.groupOffset;
    const uint32_t width = codes.width;
    uint64_t runFrom = base + pos;
    for (;;) {
        uint64_t at = base + pos;
        if (KnownClearFree(c->known, at, width)) {
            const uint32_t lane = LaneOf(at, width);
            runFrom = std::min(runFrom, c->known.from[lane]);
            at = c->known.to[lane];
            pos = at - base;
        }
        if (pos + width > got) {
            KeepClearFree(c->known, width, runFrom, at);
            if (more) {
                codes.groupOffset = at; // the next step reads on from this group
                codes.bitPos = 0;
                return RestartSearch::kGoesOn;
            }
            // The input ends: a CLEAR in its last group (of fewer bytes) leaves too few bytes
            // for a fresh stream, which the check after it finds.
            if (pos < got &&
                GroupHoldsClear(bytes + pos, (got - static_cast<uint32_t>(pos)) * 8 / width,
                                width)) {
                return CheckFreshAt(c, base + got);
            }
            return GoForward(c);
        }
        if (GroupHoldsClear(bytes + pos, 8, width)) {
            KeepClearFree(c->known, width, runFrom, at);
            return CheckFreshAt(c, at + width);
        }
        pos += width;
    }
}

// The same-width reading over bytes from codes.groupOffset: groups of `width` bytes, eight codes
// each, a width increase or a CLEAR ending a group early, as compress writes them. Code by code
// while the table grows (each code must be within it); group by group once it is full.
RestartSearch ReadOnAtSameWidths(const uint8_t* bytes, uint32_t got, bool more, RestartCursor* c) {
    LzwCodeCursor& codes = c->codes;
    const uint64_t base = codes.groupOffset;
    ReadBytes source{bytes, got, more, false};
    // The cursor stands in a group that is whole in the bytes, or the last one of the input.
    GroupCursor g{0, got < codes.width ? got : codes.width, codes.bitPos};
    for (;;) {
        const bool full = TableIsFull(codes, c->maxBits);
        if (full && g.groupSize == codes.width && (g.bitPos == 0 || g.bitPos == g.groupSize * 8)) {
            return ReadFullTable(bytes, got, more, g.groupStart + (g.bitPos == 0 ? 0 : g.groupSize),
                                 c);
        }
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
            return CheckFreshAt(c, base + g.groupStart + g.groupSize);
        }
        if (!full && code > codes.freeEnt + 1) {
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
    PairSet pairs;
    for (uint32_t i = 0; i <= last; ++i) {
        // Three in four offsets fail at once: the first code is no literal, or the second
        // names an entry above 257.
        if (CodeAt(0, kFreshWidth, bytes + i) < kLzwLiteralCount &&
            CodeAt(kFreshWidth, kFreshWidth, bytes + i) <= kFirstEntry && c->at + i != c->skip &&
            FreshCodesHold(bytes + i, c->maxBits, pairs)) {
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

} // namespace

bool FreshStreamHolds(const uint8_t* bytes, size_t size, uint32_t maxBits) {
    if (size < kFreshCheckBytes) {
        return false;
    }
    PairSet pairs;
    if (size >= kFreshCheckBytes + kCodeLoadSlack) {
        return FreshCodesHold(bytes, maxBits, pairs);
    }
    // Input that ends within the slack of the last code's load is checked from a copy.
    uint8_t padded[kFreshCheckBytes + kCodeLoadSlack] = {};
    std::memcpy(padded, bytes, kFreshCheckBytes);
    return FreshCodesHold(padded, maxBits, pairs);
}

void StartRestartSearch(RestartCursor* c, const LzwCodeCursor& after, bool nearClear,
                        uint64_t stretchStart, uint64_t skip, uint32_t maxBits) {
    const ClearFreeGroups known = c->known;
    *c = RestartCursor{kSameWidth, maxBits, after, 0, stretchStart, skip, known};
    if (nearClear) {
        GoForward(c);
        return;
    }
    // The damaged code stood for a valid one, which added its entry.
    const uint32_t groupWidth = c->codes.width;
    if (CountCode(c->codes, maxBits)) {
        c->codes.groupOffset += groupWidth;
        c->codes.bitPos = 0;
    }
}

SearchBytes NextSearchBytes(const RestartCursor& c) {
    switch (c.phase) {
    case kSameWidth: {
        RestartCursor reading = c;
        PassKnownGroups(&reading);
        const LzwCodeCursor& codes = reading.codes;
        uint64_t size = kSearchChunk;
        // A full table's reading stops where a known run of its lane begins, to pass over it.
        if (TableIsFull(codes, c.maxBits) && reading.known.width == codes.width) {
            const uint32_t lane = LaneOf(codes.groupOffset, codes.width);
            const uint64_t from = reading.known.from[lane];
            if (from > codes.groupOffset && from < reading.known.to[lane]) {
                size = std::min(size, from - codes.groupOffset);
            }
        }
        return {codes.groupOffset, static_cast<uint32_t>(size)};
    }
    case kFreshCheck:
        return {c.at, static_cast<uint32_t>(kFreshCheckBytes)};
    case kForward:
        return {c.at, kSearchChunk};
    default:
        return {c.at, 0};
    }
}

RestartSearch FindRestartPoint(const uint8_t* bytes, uint32_t got, RestartCursor* c,
                               uint64_t* restart) {
    switch (c->phase) {
    case kSameWidth: {
        const uint32_t asked = NextSearchBytes(*c).size;
        PassKnownGroups(c);
        return ReadOnAtSameWidths(bytes, got, got == asked, c);
    }
    case kFreshCheck: {
        PairSet pairs;
        if (got == kFreshCheckBytes && FreshCodesHold(bytes, c->maxBits, pairs)) {
            *restart = c->at;
            return RestartSearch::kFound;
        }
        return GoForward(c); // a CLEAR read out of step: the widths were wrong after all
    }
    case kForward:
        return TryEveryOffset(bytes, got, c, restart);
    default:
        return RestartSearch::kNone;
    }
}

bool DecoderMetDamage(const FilterProc* fp) {
    const LzwWorkspace* ws = fp->reader.lzw;
    return fp->reader.compressed != 0 && ws != nullptr && ws->state.hot.blockMode &&
           ws->state.damaged != 0;
}

bool CanSearchPastDamage(const FilterProc* fp) {
    return DecoderMetDamage(fp) && fp->reader.failed != 0;
}

uint64_t PreviousRestartPoint(const FilterProc* fp) {
    const LzwWorkspace* ws = fp->reader.lzw;
    return fp->reader.compressed != 0 && ws != nullptr ? ws->state.previousRestart : 0;
}

void ResumeFromRestartPoint(uint64_t previous, FilterProc* fp) {
    LzwWorkspace* ws = fp->reader.lzw;
    if (previous != 0 && fp->reader.compressed != 0 && ws != nullptr) {
        ws->state.previousRestart = previous;
    }
}

bool FirstReportOfDamage(FilterProc* fp) {
    LzwState& st = fp->reader.lzw->state;
    const bool first = st.damageReported == 0;
    st.damageReported = 1;
    return first;
}

// The search's bytes are read into the block of the careful walk, which no decoding needs while
// the decoder is stopped at damage. A step goes on through a change of phase (the bytes then
// wanted are elsewhere), and ends after the bytes of one phase found nothing.
RestartSearch SearchRestartPoint(FilterProc* fp, uint64_t* restart) {
    static_assert(kSearchChunk + kSearchSlack <= sizeof LzwWorkspace::search, "room for a step");
    LzwState& st = fp->reader.lzw->state;
    uint8_t* const bytes = fp->reader.lzw->search;
    fp->reader.failed = 1; // until a restart, as the decoder fails anyway
    st.searching = 1;
    for (;;) {
        const uint32_t phase = st.search.phase;
        if (phase == kNoneLeft) {
            return RestartSearch::kNone;
        }
        const SearchBytes wanted = NextSearchBytes(st.search);
        // Short only at the end of the input, or where the host cannot seek, which reads as it.
        const uint32_t got = ReadInputAt(wanted.offset, bytes, wanted.size, fp);
        std::memset(bytes + got, 0, kSearchSlack);
        const RestartSearch found = FindRestartPoint(bytes, got, &st.search, restart);
        if (found != RestartSearch::kGoesOn || st.search.phase == phase) {
            return found;
        }
    }
}

} // namespace kelpa

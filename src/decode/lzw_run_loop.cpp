// The fast paths of the decoder, one per job: WriteRun writes the strings of a run of codes into
// the window, PassOverRun passes over them, moving only the output position (and the table while
// it grows). A run is codes of one width straight from the whole groups buffered; the driver
// (Runs) cuts the runs so that no code in one widens the codes, and stops where the careful path
// must go on: a CLEAR, a code above freeEnt, a string that is not fixed, the last group of the
// input. The input, the window, the table and the previous code then stand exactly as after
// decoding those codes one by one.
//
// What a run changes lives in locals from its start to its end: stores through the window may
// alias anything in memory, so fields of the workspace would be reloaded after every string.
// The loop asks for the table entry of the code kEntryAhead codes on (only for big tables, which
// leave the cache) and for the string kStringAhead codes on.
#include "decode/lzw_workspace.h"

namespace kelpa {
namespace {

constexpr uint32_t kEntryAhead = 16;
constexpr uint32_t kStringAhead = 6;
static_assert(kEntryAhead * 16 / 8 + 4 <= kLzwInputSlack, "hints read inside the input buffer");
// Below 16 bits a growing table holds at most 32,768 entries, which mostly stay in the cache.
constexpr uint32_t kWidthOfBigTables = 16;

// Only a hint: the table may change before the code ahead is decoded, and a code read past the
// run (the input has room for it) makes a useless one.
#if defined(__GNUC__)
#define KELPA_PREFETCH(p) __builtin_prefetch(p)
#else
#define KELPA_PREFETCH(p) static_cast<void>(p)
#endif

// Each loop that writes is a function of its own: the compiler then lays out its code and gives
// out its registers for it alone, not for one body with every other width's loops; one call per
// run costs less than the loops that copy strings lose in such a body.
#if defined(__GNUC__)
#define KELPA_OWN_FUNCTION __attribute__((noinline))
#else
#define KELPA_OWN_FUNCTION
#endif

// `count` codes of `width` bits from `bit` bits into `in`. A run's table grows by one entry per
// code (kGrows), or its width is fixed.
struct Run {
    const uint8_t* in;
    uint32_t bit;
    uint32_t count;
    uint32_t width;
    uint32_t stopPos;
};

// The table is full and no code of the current width can name more than freeEnt + 1: until the
// next CLEAR the width then stays, and every code names an entry.
inline bool WidthIsFixed(uint32_t freeEnt, uint32_t nBits, uint32_t maxMaxCode) {
    return freeEnt >= maxMaxCode && (1u << nBits) <= freeEnt + 2;
}

// The codes of `width` bits in the whole groups buffered from bitPos bits into the group at
// groupStart, up to inEnd: groups follow one another without a gap, so they are one even run of
// bits.
inline uint32_t CodesInWholeGroups(uint32_t groupStart, uint32_t bitPos, uint32_t width,
                                   uint32_t inEnd) {
    const uint32_t endBit = (inEnd - groupStart) / width * (width * 8);
    return endBit > bitPos ? (endBit - bitPos) / width : 0;
}

// Puts a cursor where a one-by-one reader stands after `done` codes of such a run: in the group
// of the last code, with its bits used up when that code ended the group.
inline void StandAfterCodes(uint32_t groupStart, uint32_t bitPos, uint32_t done, uint32_t width,
                            LzwHot& c) {
    const uint32_t groupBits = width * 8;
    const uint32_t used = bitPos + done * width;
    uint32_t group = used / groupBits;
    uint32_t rest = used % groupBits;
    if (rest == 0 && group != 0) {
        --group;
        rest = groupBits;
    }
    c.groupStart = groupStart + group * width;
    c.groupSize = width;
    c.bitPos = rest;
}

inline LzwEntry NewEntry(uint32_t lastPos, uint32_t length, uint32_t prefix) {
    return {lastPos, static_cast<uint16_t>(length), static_cast<uint16_t>(prefix)};
}

// Writes each code's string at writePos until writePos reaches stopPos. While the table grows,
// the previous string lies just before writePos (the driver makes sure), so a new entry is that
// string and the first byte of this one. While the full table keeps short strings in their
// entries (kKept, rule 8), such a string, a literal included, is one store, with no window load
// and no position to record; that loop asks for nothing ahead: its strings are then nearly all
// short and their entries mostly in the cache, and the requests cost more than they save.
template <uint32_t kWidth, bool kGrows, bool kKept = false>
KELPA_OWN_FUNCTION uint32_t WriteRun(const Run& run, LzwHot& h, LzwWorkspace* ws) {
    constexpr uint32_t width = kWidth;
    LzwEntry* const entries = ws->entries;
    const uint8_t* const in = run.in;
    const uint32_t endBit = run.bit + run.count * width;
    const uint32_t stopPos = run.stopPos;
    const bool hintEntries = !kGrows || width == kWidthOfBigTables;
    const uint32_t firstFree = h.firstFree;
    uint32_t writePos = h.writePos;
    uint32_t freeEnt = h.freeEnt;
    uint32_t oldCode = h.oldCode;
    uint32_t oldPos = h.oldPos;
    uint32_t oldLength = h.oldLength;
    uint8_t oldFirst = static_cast<uint8_t>(h.finChar); // used while the table grows
    uint32_t bit = run.bit;
    for (; bit < endBit && static_cast<int32_t>(writePos - stopPos) < 0; bit += width) {
        if (hintEntries && !kKept) {
            KELPA_PREFETCH(&entries[CodeAt(bit + kEntryAhead * width, width, in)]);
        }
        if (!kKept) {
            KELPA_PREFETCH(
                ws->window +
                (entries[CodeAt(bit + kStringAhead * width, width, in)].lastPos & kLzwWindowMask));
        }
        const uint32_t code = CodeAt(bit, width, in);
        const uint32_t start = writePos;
        if (kKept) {
            const LzwEntry entry = entries[code];
            if (KeepsBytes(entry, kLzwInlineLength)) {
                StoreKeptBytes(entry.lastPos, entry.length, start, ws);
                writePos = start + entry.length;
                continue;
            }
        }
        uint32_t len;
        uint8_t first = 0;
        if (code < kLzwLiteralCount) {
            first = static_cast<uint8_t>(code);
            WindowAt(ws, start) = first;
            len = 1;
        } else if (!kGrows || code < freeEnt) { // every code names an entry once the width is fixed
            // A CLEAR's entry is never assigned, so its length says "not fixed" too.
            const LzwEntry entry = entries[code];
            if (entry.length == kLzwUnstable) {
                break;
            }
            len = entry.length;
            WriteString(code, entry.lastPos, len, start, firstFree, ws);
            if (kGrows) {
                first = WindowAt(ws, start);
            }
        } else if (kGrows && code == freeEnt) {
            // The entry this code defines: the previous string and its own first byte.
            WriteString(oldCode, oldPos, oldLength, start, firstFree, ws);
            first = oldFirst;
            WindowAt(ws, start + oldLength) = first;
            len = oldLength + 1;
        } else {
            break;
        }
        if (kGrows) {
            entries[freeEnt] = NewEntry(oldPos, oldLength + 1, oldCode);
            ws->suffix[freeEnt] = first;
            ws->first[freeEnt] = oldFirst;
            ++freeEnt;
        }
        entries[code].lastPos = start;
        if (kGrows) {
            oldCode = code;
            oldPos = start;
            oldLength = len;
            oldFirst = first;
        }
        writePos = start + len;
    }
    const uint32_t done = (bit - run.bit) / width;
    if (done != 0) {
        if (!kGrows) {
            // No entry changes in a full table: the last code and its string are read back.
            oldCode = CodeAt(bit - width, width, in);
            oldLength = entries[oldCode].length;
            oldPos = writePos - oldLength;
        }
        h.writePos = writePos;
        h.freeEnt = freeEnt;
        h.oldCode = oldCode;
        h.oldPos = oldPos;
        h.oldLength = oldLength;
        h.finChar = WindowAt(ws, oldPos);
    }
    return done;
}

// Passes over the codes as WriteRun decodes them, without writing their strings, up to the last
// one that ends by stopPos. A new entry's string is then nowhere in the window (rule 3), the
// codes passed over keep the positions they had, and the first byte of each string, which the
// next entry needs, comes from the table.
template <uint32_t kWidth, bool kGrows>
uint32_t PassOverRun(const Run& run, LzwHot& h, LzwWorkspace* ws) {
    constexpr uint32_t width = kWidth;
    LzwEntry* const entries = ws->entries;
    const uint8_t* const in = run.in;
    const uint32_t endBit = run.bit + run.count * width;
    const uint32_t stopPos = run.stopPos;
    // What is left up to stopPos (the driver starts a run before it): one test and one
    // subtraction per code.
    uint32_t room = stopPos - h.writePos;
    uint32_t freeEnt = h.freeEnt;
    uint32_t oldCode = h.oldCode;
    uint32_t oldLength = h.oldLength;
    uint8_t oldFirst = kGrows ? ws->first[h.oldCode] : 0;
    uint32_t bit = run.bit;
    for (; bit < endBit; bit += width) {
        KELPA_PREFETCH(&entries[CodeAt(bit + kEntryAhead * width, width, in)]);
        const uint32_t code = CodeAt(bit, width, in);
        uint32_t len;
        uint8_t first = 0;
        if (!kGrows || code < freeEnt) {
            len = entries[code].length; // 1 for a literal; a CLEAR's is "not fixed"
            if (len == kLzwUnstable) {
                break;
            }
            if (kGrows) {
                first = ws->first[code];
            }
        } else if (kGrows && code == freeEnt) {
            len = oldLength + 1;
            first = oldFirst;
        } else {
            break;
        }
        if (len > room) {
            break;
        }
        if (kGrows) {
            ws->first[freeEnt] = oldFirst;
            ws->suffix[freeEnt] = first;
            entries[freeEnt] = NewEntry(stopPos - room - kLzwFarBehind, oldLength + 1, oldCode);
            ++freeEnt;
            oldCode = code;
            oldLength = len;
            oldFirst = first;
        }
        room -= len;
    }
    const uint32_t done = (bit - run.bit) / width;
    if (done != 0) {
        if (!kGrows) {
            oldCode = CodeAt(bit - width, width, in);
            oldLength = entries[oldCode].length;
        }
        const uint32_t writePos = stopPos - room;
        h.writePos = writePos;
        h.freeEnt = freeEnt;
        h.oldCode = oldCode;
        h.oldPos = writePos - oldLength - kLzwFarBehind;
        h.oldLength = oldLength;
        h.finChar = ws->first[oldCode];
    }
    return done;
}

// One copy of the loops per width: a code's read is then a load and a fixed shift, and the
// compiler keeps the run's values in registers, which a width read at run time does not let it
// do; TAR-like content spends much of its decoding in the narrower widths after each CLEAR.
template <bool kWrite, uint32_t kWidth = kLzwInitialWidth>
uint32_t RunOfWidth(const Run& run, bool grows, bool kept, LzwHot& h, LzwWorkspace* ws) {
    if constexpr (kWidth < kLzwLargestWidth) {
        if (run.width != kWidth) {
            return RunOfWidth<kWrite, kWidth + 1>(run, grows, kept, h, ws);
        }
    }
    if (grows) {
        return kWrite ? WriteRun<kWidth, true>(run, h, ws) : PassOverRun<kWidth, true>(run, h, ws);
    }
    if (!kWrite) {
        return PassOverRun<kWidth, false>(run, h, ws);
    }
    return kept ? WriteRun<kWidth, false, true>(run, h, ws) : WriteRun<kWidth, false>(run, h, ws);
}

inline uint32_t Least(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// Runs across width increases and into the full table. Between two increases the codes of the
// whole groups buffered are one even run of bits, and the count of codes until the next
// increase is known from the table.
template <bool kWrite> uint32_t Runs(uint32_t stopPos, LzwHot& h, LzwWorkspace* ws) {
    uint32_t taken = 0;
    while (static_cast<int32_t>(h.writePos - stopPos) < 0) {
        const bool grows = h.freeEnt < h.maxMaxCode;
        if (grows) {
            // A new entry needs the previous string fixed, and, written, just before writePos.
            if (!IsFixed(h.oldCode, h, ws) || (kWrite && h.oldPos + h.oldLength != h.writePos)) {
                break;
            }
        } else if (!WidthIsFixed(h.freeEnt, h.nBits, h.maxMaxCode)) {
            break;
        }
        const uint32_t width = h.nBits;
        uint32_t groupStart = h.groupStart;
        uint32_t bitPos = h.bitPos;
        if (h.groupSize != width) {
            // After a width increase the narrower group is used up and the next begins at its
            // end; a group shorter than the width is the input's last.
            if (h.bitPos != h.groupSize * 8) {
                break;
            }
            groupStart += h.groupSize;
            bitPos = 0;
        }
        uint32_t count = CodesInWholeGroups(groupStart, bitPos, width, ws->state.inEnd);
        if (grows) {
            // The last code of a run is the one whose entry makes freeEnt pass maxCode, or fills
            // the table.
            count = Least(count, Least(h.maxCode - h.freeEnt + 1, h.maxMaxCode - h.freeEnt));
        }
        if (count == 0) {
            break;
        }
        const Run run{ws->input + groupStart, bitPos, count, width, stopPos};
        const bool kept = ws->state.inlineLength != 0;
        const uint32_t before = h.writePos;
        const uint32_t done = RunOfWidth<kWrite>(run, grows, kept, h, ws);
        if (done == 0) {
            break; // the next group is entered only by a code decoded from it
        }
        if (kWrite && !grows && ws->state.entryFormChosen == 0) {
            ChooseEntryForm(done, h.writePos - before, h, ws);
        }
        taken += done;
        StandAfterCodes(groupStart, bitPos, done, width, h);
        if (WidenWhenDue(h.freeEnt, h.maxBits, h.nBits, h.maxCode)) {
            h.bitPos = width * 8; // the rest of this group is dropped
        }
        if (done < count) {
            break;
        }
    }
    return taken;
}

} // namespace

KELPA_LINE_ALIGNED uint32_t WriteRuns(uint32_t stopPos, LzwHot& h, LzwWorkspace* ws) {
    return Runs<true>(stopPos, h, ws);
}

KELPA_LINE_ALIGNED uint32_t PassOverRuns(uint32_t stopPos, LzwHot& h, LzwWorkspace* ws) {
    return Runs<false>(stopPos, h, ws);
}

} // namespace kelpa

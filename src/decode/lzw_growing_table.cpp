#include "decode/lzw_growing_table.h"

#include "decode/lzw_window.h"

namespace kelpa {
namespace {

// Where the input stands: the current group's start and the bits of it used.
struct RunStart {
    uint32_t groupStart;
    uint32_t bitPos;
};

// Decodes up to `count` codes of one width from `at`; none of them widens the codes or fills
// the table. The previous code's string is fixed and lies just before writePos.
KELPA_ALWAYS_INLINE uint32_t DecodeRun(uint32_t width, uint32_t count, RunStart at, uint32_t wanted,
                                       uint32_t readPos, LzwHot& h, LzwWorkspace* ws) {
    const uint8_t* const in = ws->input + at.groupStart;
    // The hints read codes past the run too, where the input has room for them: a code read
    // at the wrong width only makes a useless hint.
    const uint32_t entryAhead = kEntryAhead * width;
    const uint32_t stringAhead = kStringAhead * width;
    const uint32_t endBit = at.bitPos + count * width;
    // The run ends once the bytes waiting since readPos reach `wanted`.
    const uint32_t stopPos = readPos + wanted;
    // Stores through the window may alias h, so what the loop reads of it is read once.
    const uint32_t firstFree = h.firstFree;
    uint32_t bit = at.bitPos;
    uint32_t writePos = h.writePos;
    uint32_t oldCode = h.oldCode;
    uint32_t oldPos = h.oldPos;
    uint32_t oldLength = h.oldLength;
    uint32_t freeEnt = h.freeEnt;
    // The first byte of the previous string.
    uint8_t oldFirst = static_cast<uint8_t>(h.finChar);
    for (; bit < endBit && static_cast<int32_t>(writePos - stopPos) < 0; bit += width) {
        // Below 16 bits the table holds at most 32,768 entries, which mostly stay in the cache:
        // the entry read for the string's hint is then hint enough.
        if (width == 16) {
            Prefetch(&ws->entries[CodeAt(bit + entryAhead, width, in)]);
        }
        Prefetch(ws->window +
                 (ws->entries[CodeAt(bit + stringAhead, width, in)].lastPos & kLzwWindowMask));
        const uint32_t code = CodeAt(bit, width, in);
        const uint32_t start = writePos;
        uint32_t len;
        uint8_t first;
        if (code < kLzwClearCode) {
            first = static_cast<uint8_t>(code);
            WindowAt(ws, start) = first;
            len = 1;
        } else if (code < freeEnt) {
            // A CLEAR's entry is never assigned, so its length says "not fixed" too.
            const LzwEntry entry = ws->entries[code];
            if (entry.length == kLzwUnstable) {
                break;
            }
            len = entry.length;
            WriteString(code, entry.lastPos, len, start, firstFree, ws);
            first = WindowAt(ws, start);
        } else if (code == freeEnt) {
            // The entry this code defines: the previous string and its own first byte.
            WriteString(oldCode, oldPos, oldLength, start, firstFree, ws);
            first = oldFirst;
            WindowAt(ws, start + oldLength) = first;
            len = oldLength + 1;
        } else {
            break;
        }
        // The new entry: the previous string, which lies just before this one, and this one's
        // first byte.
        ws->entries[freeEnt] = MakeEntry(oldPos, oldLength + 1, oldCode);
        ws->suffix[freeEnt] = first;
        ws->first[freeEnt] = oldFirst;
        ++freeEnt;
        ws->entries[code].lastPos = start;
        oldCode = code;
        oldPos = start;
        oldLength = len;
        oldFirst = first;
        writePos = start + len;
    }
    const uint32_t done = (bit - at.bitPos) / width;
    if (done != 0) {
        EndRunAt(writePos, oldCode, oldPos, oldLength, h, ws);
        h.freeEnt = freeEnt;
    }
    return done;
}

// Passes over up to `count` codes of one width from `at`, as DecodeRun decodes them, without
// writing their strings: only the table grows, and the output position. It stops before a code
// whose string would end past stopPos. A new entry's string is then nowhere in the window, and
// the codes passed over keep the positions they had; the first byte of each string, which the
// next entry needs, comes from the table.
KELPA_ALWAYS_INLINE uint32_t PassOverRun(uint32_t width, uint32_t count, RunStart at,
                                         uint32_t stopPos, LzwHot& h, LzwWorkspace* ws) {
    const uint8_t* const in = ws->input + at.groupStart;
    const uint32_t entryAhead = kEntryAhead * width;
    const uint32_t endBit = at.bitPos + count * width;
    uint32_t bit = at.bitPos;
    uint32_t writePos = h.writePos;
    uint32_t oldCode = h.oldCode;
    uint32_t oldLength = h.oldLength;
    uint32_t freeEnt = h.freeEnt;
    uint8_t oldFirst = ws->first[oldCode];
    for (; bit < endBit; bit += width) {
        Prefetch(&ws->entries[CodeAt(bit + entryAhead, width, in)]);
        const uint32_t code = CodeAt(bit, width, in);
        uint32_t len;
        uint8_t first;
        if (code < freeEnt) {
            len = ws->entries[code].length; // 1 for a literal; a CLEAR's is "not fixed"
            if (len == kLzwUnstable) {
                break;
            }
            first = ws->first[code];
        } else if (code == freeEnt) {
            len = oldLength + 1;
            first = oldFirst;
        } else {
            break;
        }
        if (static_cast<int32_t>(writePos + len - stopPos) > 0) {
            break;
        }
        ws->first[freeEnt] = oldFirst;
        ws->suffix[freeEnt] = first;
        ws->entries[freeEnt] = MakeEntry(writePos - kLzwFarBehind, oldLength + 1, oldCode);
        ++freeEnt;
        oldCode = code;
        oldLength = len;
        oldFirst = first;
        writePos += len;
    }
    const uint32_t done = (bit - at.bitPos) / width;
    if (done != 0) {
        PassOverEndAt(writePos, oldCode, oldLength, h, ws);
        h.freeEnt = freeEnt;
    }
    return done;
}

template <bool kWrite>
KELPA_ALWAYS_INLINE uint32_t RunAt(uint32_t width, uint32_t count, RunStart at, uint32_t wanted,
                                   uint32_t readPos, LzwHot& h, LzwWorkspace* ws) {
    if constexpr (kWrite) {
        return DecodeRun(width, count, at, wanted, readPos, h, ws);
    } else {
        return PassOverRun(width, count, at, readPos + wanted, h, ws);
    }
}

// A copy of the loop for each width, which the compiler then knows.
template <bool kWrite>
uint32_t RunOfWidth(uint32_t width, uint32_t count, RunStart at, uint32_t wanted, uint32_t readPos,
                    LzwHot& h, LzwWorkspace* ws) {
    switch (width) {
    case 9:
        return RunAt<kWrite>(9, count, at, wanted, readPos, h, ws);
    case 10:
        return RunAt<kWrite>(10, count, at, wanted, readPos, h, ws);
    case 11:
        return RunAt<kWrite>(11, count, at, wanted, readPos, h, ws);
    case 12:
        return RunAt<kWrite>(12, count, at, wanted, readPos, h, ws);
    case 13:
        return RunAt<kWrite>(13, count, at, wanted, readPos, h, ws);
    case 14:
        return RunAt<kWrite>(14, count, at, wanted, readPos, h, ws);
    case 15:
        return RunAt<kWrite>(15, count, at, wanted, readPos, h, ws);
    default:
        return RunAt<kWrite>(16, count, at, wanted, readPos, h, ws);
    }
}

inline uint32_t Least(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// Runs of codes across width increases, written or passed over. Writing needs the previous
// string just before writePos, where a new entry finds it.
template <bool kWrite>
uint32_t GrowTable(uint32_t wanted, uint32_t readPos, LzwHot& h, LzwWorkspace* ws) {
    uint32_t decoded = 0;
    while (h.freeEnt < h.maxMaxCode && h.writePos - readPos < wanted) {
        const bool previousFixed =
            h.oldCode < h.firstFree || ws->entries[h.oldCode].length != kLzwUnstable;
        if (!previousFixed || (kWrite && h.oldPos + h.oldLength != h.writePos)) {
            break;
        }
        const uint32_t width = h.nBits;
        RunStart at = {h.groupStart, h.bitPos};
        if (h.groupSize != width) {
            // After a width increase the narrower group is used up and the next begins at its
            // end; a group shorter than the width is the input's last.
            if (h.bitPos != h.groupSize * 8) {
                break;
            }
            at = {h.groupStart + h.groupSize, 0};
        }
        // The last code of a run at this width is the one whose entry makes freeEnt pass
        // maxCode; a full table goes to its own loop.
        const uint32_t count =
            Least(CodesInWholeGroups(at.groupStart, at.bitPos, width, ws->state.inEnd),
                  Least(h.maxCode - h.freeEnt + 1, h.maxMaxCode - h.freeEnt));
        if (count == 0) {
            break;
        }
        const uint32_t done = RunOfWidth<kWrite>(width, count, at, wanted, readPos, h, ws);
        if (done == 0) {
            break; // the next group is entered only by a code decoded from it
        }
        decoded += done;
        StandAfterCodes(at.groupStart, at.bitPos, done, width, h);
        if (h.freeEnt > h.maxCode) {
            // Wider codes from the next group on: the rest of this one is dropped.
            ++h.nBits;
            h.maxCode = h.nBits == h.maxBits ? h.maxMaxCode : (1u << h.nBits) - 1;
            h.bitPos = width * 8;
        }
        if (done < count) {
            break;
        }
    }
    return decoded;
}

} // namespace

uint32_t DecodeWithGrowingTable(uint32_t wanted, uint32_t readPos, LzwHot& h, LzwWorkspace* ws) {
    return GrowTable<true>(wanted, readPos, h, ws);
}

uint32_t PassOverWithGrowingTable(uint32_t most, LzwHot& h, LzwWorkspace* ws) {
    return GrowTable<false>(most, h.writePos, h, ws);
}

} // namespace kelpa

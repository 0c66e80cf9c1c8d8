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
    LzwEntry* const entries = ws->entries;
    uint8_t* const suffix = ws->suffix;
    uint8_t* const window = ws->window;
    const uint32_t firstFree = h.firstFree;
    const uint32_t last = count - 1;
    uint32_t bit = at.bitPos;
    uint32_t writePos = h.writePos;
    uint32_t oldCode = h.oldCode;
    uint32_t oldPos = h.oldPos;
    uint32_t oldLength = h.oldLength;
    uint32_t freeEnt = h.freeEnt;
    uint32_t i = 0;
    for (; i < count && writePos - readPos < wanted; ++i, bit += width) {
        const uint32_t entryAhead = i + kEntryAhead < last ? i + kEntryAhead : last;
        const uint32_t stringAhead = i + kStringAhead < last ? i + kStringAhead : last;
        Prefetch(&entries[CodeAt(at.bitPos + entryAhead * width, width, in)]);
        Prefetch(window + (entries[CodeAt(at.bitPos + stringAhead * width, width, in)].lastPos &
                           kLzwWindowMask));
        const uint32_t code = CodeAt(bit, width, in);
        const uint32_t start = writePos;
        uint32_t len;
        if (code < kLzwClearCode) {
            window[start & kLzwWindowMask] = static_cast<uint8_t>(code);
            len = 1;
        } else if (code < freeEnt) {
            // A CLEAR's entry is never assigned, so its length says "not fixed" too.
            const LzwEntry entry = entries[code];
            if (entry.length == kLzwUnstable) {
                break;
            }
            len = entry.length;
            if (!CopyFromWindow(entry.lastPos, len, start, ws)) {
                WalkIntoWindow(code, len, start, firstFree, ws);
            }
        } else if (code == freeEnt) {
            // The entry this code defines: the previous string and its own first byte.
            if (!CopyFromWindow(oldPos, oldLength, start, ws)) {
                WalkIntoWindow(oldCode, oldLength, start, firstFree, ws);
            }
            window[(start + oldLength) & kLzwWindowMask] = window[start & kLzwWindowMask];
            len = oldLength + 1;
        } else {
            break;
        }
        // The new entry: the previous string, which lies just before this one, and this one's
        // first byte.
        entries[freeEnt] = {oldPos, static_cast<uint16_t>(oldLength + 1),
                            static_cast<uint16_t>(oldCode)};
        suffix[freeEnt] = window[start & kLzwWindowMask];
        ++freeEnt;
        entries[code].lastPos = start;
        oldCode = code;
        oldPos = start;
        oldLength = len;
        writePos = start + len;
    }
    if (i != 0) {
        h.writePos = writePos;
        h.oldCode = oldCode;
        h.oldPos = oldPos;
        h.oldLength = oldLength;
        h.finChar = window[oldPos & kLzwWindowMask];
        h.freeEnt = freeEnt;
    }
    return i;
}

inline uint32_t Least(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

} // namespace

uint32_t DecodeWithGrowingTable(uint32_t wanted, uint32_t readPos, LzwHot& h, LzwWorkspace* ws) {
    uint32_t decoded = 0;
    while (h.freeEnt < h.maxMaxCode && h.writePos - readPos < wanted) {
        const bool previousFixed =
            h.oldCode < h.firstFree || ws->entries[h.oldCode].length != kLzwUnstable;
        if (!previousFixed || h.oldPos + h.oldLength != h.writePos) {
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
        const uint32_t groupBits = width * 8;
        const uint32_t endBit = (ws->inEnd - at.groupStart) / width * groupBits;
        if (endBit <= at.bitPos) {
            break;
        }
        // The last code of a run at this width is the one whose entry makes freeEnt pass
        // maxCode; a full table goes to its own loop.
        const uint32_t count = Least((endBit - at.bitPos) / width,
                                     Least(h.maxCode - h.freeEnt + 1, h.maxMaxCode - h.freeEnt));
        const uint32_t done = width == 16 ? DecodeRun(16, count, at, wanted, readPos, h, ws)
                                          : DecodeRun(width, count, at, wanted, readPos, h, ws);
        if (done == 0) {
            break; // the next group is entered only by a code decoded from it
        }
        decoded += done;
        // Where a one-by-one reader stands: in the group of the last code decoded, with its
        // bits used up when that code ended the group.
        const uint32_t used = at.bitPos + done * width;
        uint32_t group = used / groupBits;
        uint32_t bitPos = used % groupBits;
        if (bitPos == 0 && group != 0) {
            --group;
            bitPos = groupBits;
        }
        h.groupStart = at.groupStart + group * width;
        h.groupSize = width;
        h.bitPos = bitPos;
        if (h.freeEnt > h.maxCode) {
            // Wider codes from the next group on: the rest of this one is dropped.
            ++h.nBits;
            h.maxCode = h.nBits == h.maxBits ? h.maxMaxCode : (1u << h.nBits) - 1;
            h.bitPos = groupBits;
        }
        if (done < count) {
            break;
        }
    }
    return decoded;
}

} // namespace kelpa

#include "decode/lzw_full_table.h"

#include "decode/lzw_inline_strings.h"
#include "decode/lzw_window.h"

#include <cstring>

namespace kelpa {
namespace {

// The loop itself, with the width known to the compiler where it can be.
KELPA_ALWAYS_INLINE uint32_t DecodeRun(uint32_t width, uint32_t count, uint32_t wanted,
                                       uint32_t readPos, LzwHot& h, LzwWorkspace* ws) {
    const uint8_t* const in = ws->input + h.groupStart;
    LzwEntry* const entries = ws->entries;
    uint8_t* const window = ws->window;
    const uint32_t firstFree = h.firstFree;
    const uint32_t last = count - 1;
    uint32_t bit = h.bitPos;
    uint32_t writePos = h.writePos;
    uint32_t oldCode = h.oldCode;
    uint32_t oldPos = h.oldPos;
    uint32_t oldLength = h.oldLength;
    uint32_t i = 0;
    for (; i < count && writePos - readPos < wanted; ++i, bit += width) {
        const uint32_t entryAhead = i + kEntryAhead < last ? i + kEntryAhead : last;
        const uint32_t stringAhead = i + kStringAhead < last ? i + kStringAhead : last;
        Prefetch(&entries[CodeAt(h.bitPos + entryAhead * width, width, in)]);
        Prefetch(window + (entries[CodeAt(h.bitPos + stringAhead * width, width, in)].lastPos &
                           kLzwWindowMask));
        const uint32_t code = CodeAt(bit, width, in);
        uint32_t len = 1;
        if (code < kLzwClearCode) {
            window[writePos & kLzwWindowMask] = static_cast<uint8_t>(code);
        } else {
            // A CLEAR's entry is never assigned, so its length says "not fixed" too.
            const LzwEntry entry = entries[code];
            if (entry.length == kLzwUnstable) {
                break;
            }
            len = entry.length;
            if (!CopyFromWindow(entry.lastPos, len, writePos, ws)) {
                WalkIntoWindow(code, len, writePos, firstFree, ws);
            }
        }
        entries[code].lastPos = writePos;
        oldCode = code;
        oldPos = writePos;
        oldLength = len;
        writePos += len;
    }
    if (i != 0) {
        h.writePos = writePos;
        h.oldCode = oldCode;
        h.oldPos = oldPos;
        h.oldLength = oldLength;
        h.finChar = window[oldPos & kLzwWindowMask];
    }
    return i;
}

// The same loop while short strings are kept in their entries: such a string, a literal
// included, is one store, with no window load and no position to record. It asks for nothing
// ahead: the strings are then nearly all short and their entries mostly in the cache, and the
// requests cost more time than they saved (a fifth of the whole extraction of base64 text).
KELPA_ALWAYS_INLINE uint32_t DecodeRunKept(uint32_t width, uint32_t count, uint32_t wanted,
                                           uint32_t readPos, LzwHot& h, LzwWorkspace* ws) {
    const uint8_t* const in = ws->input + h.groupStart;
    LzwEntry* const entries = ws->entries;
    uint8_t* const window = ws->window;
    const uint32_t firstFree = h.firstFree;
    uint32_t bit = h.bitPos;
    uint32_t writePos = h.writePos;
    uint32_t oldCode = h.oldCode;
    uint32_t oldPos = h.oldPos;
    uint32_t oldLength = h.oldLength;
    uint32_t i = 0;
    for (; i < count && writePos - readPos < wanted; ++i, bit += width) {
        const uint32_t code = CodeAt(bit, width, in);
        const LzwEntry entry = entries[code];
        const uint32_t len = entry.length;
        if (len - 1u < kLzwInlineLength) {
            StoreKeptBytes(entry.lastPos, len, writePos, ws);
        } else if (len == kLzwUnstable) {
            break; // a CLEAR, or a string that is not fixed
        } else {
            if (!CopyFromWindow(entry.lastPos, len, writePos, ws)) {
                WalkIntoWindow(code, len, writePos, firstFree, ws);
            }
            entries[code].lastPos = writePos;
        }
        oldCode = code;
        oldPos = writePos;
        oldLength = len;
        writePos += len;
    }
    if (i != 0) {
        h.writePos = writePos;
        h.oldCode = oldCode;
        h.oldPos = oldPos;
        h.oldLength = oldLength;
        h.finChar = window[oldPos & kLzwWindowMask];
    }
    return i;
}

} // namespace

uint32_t DecodeWithFullTable(uint32_t wanted, uint32_t readPos, LzwHot& h, LzwWorkspace* ws) {
    const uint32_t width = h.nBits;
    if (h.groupSize != width) {
        return 0; // the last group of the input, not wholly there
    }
    // Groups of `width` bytes hold eight codes each and follow one another without a gap, so
    // the codes of the whole groups buffered are one run of bits from the current group on.
    const uint32_t groupBits = width * 8;
    const uint32_t endBit = (ws->inEnd - h.groupStart) / width * groupBits;
    const uint32_t count = (endBit - h.bitPos) / width;
    if (count == 0) {
        return 0;
    }
    uint32_t done;
    if (ws->inlineLength != 0) {
        done = width == 16 ? DecodeRunKept(16, count, wanted, readPos, h, ws)
                           : DecodeRunKept(width, count, wanted, readPos, h, ws);
    } else {
        const uint32_t start = h.writePos;
        done = width == 16 ? DecodeRun(16, count, wanted, readPos, h, ws)
                           : DecodeRun(width, count, wanted, readPos, h, ws);
        if (ws->entryFormChosen == 0) {
            ChooseEntryForm(done, h.writePos - start, h, ws);
        }
    }
    // Where a one-by-one reader stands after them: in the group of the last code decoded, with
    // its bits used up when that code ended the group.
    const uint32_t used = h.bitPos + done * width;
    uint32_t group = used / groupBits;
    uint32_t bitPos = used % groupBits;
    if (bitPos == 0 && group != 0) {
        --group;
        bitPos = groupBits;
    }
    h.groupStart += group * width;
    h.bitPos = bitPos;
    return done;
}

} // namespace kelpa

#include "decode/lzw_full_table.h"

#include "decode/lzw_inline_strings.h"
#include "decode/lzw_window.h"

#include <cstring>

namespace kelpa {
namespace {

// Where both loops start and stop. The hints read codes past the run too, where the input has
// room for them: a code read there only makes a useless hint.
struct Run {
    const uint8_t* in; // the current group
    uint32_t startBit; // in it
    uint32_t endBit;
    uint32_t stopPos; // the run ends once the bytes waiting since readPos reach `wanted`
};

inline Run StartRun(uint32_t width, uint32_t count, uint32_t wanted, uint32_t readPos,
                    const LzwHot& h, const LzwWorkspace* ws) {
    return {ws->input + h.groupStart, h.bitPos, h.bitPos + count * width, readPos + wanted};
}

// The last code before `bit` and the length of its string: no entry changes while the table is
// full, so the loops need not carry them from code to code.
struct LastCode {
    uint32_t code;
    uint32_t length;
};

inline LastCode LastCodeBefore(const Run& run, uint32_t width, uint32_t bit,
                               const LzwWorkspace* ws) {
    const uint32_t code = CodeAt(bit - width, width, run.in);
    return {code, ws->entries[code].length}; // a literal's length is 1
}

// The state after the codes decoded (written, or passed over), `bit` being where the next one
// begins.
template <bool kWritten = true>
inline uint32_t EndRun(const Run& run, uint32_t width, uint32_t bit, uint32_t writePos, LzwHot& h,
                       const LzwWorkspace* ws) {
    const uint32_t done = (bit - run.startBit) / width;
    if (done != 0) {
        const LastCode last = LastCodeBefore(run, width, bit, ws);
        if constexpr (kWritten) {
            EndRunAt(writePos, last.code, writePos - last.length, last.length, h, ws);
        } else {
            PassOverEndAt(writePos, last.code, last.length, h, ws);
        }
    }
    return done;
}

// The loop itself, with the width known to the compiler where it can be.
KELPA_ALWAYS_INLINE uint32_t DecodeRun(uint32_t width, const Run run, LzwHot& h, LzwWorkspace* ws) {
    const uint32_t entryAhead = kEntryAhead * width;
    const uint32_t stringAhead = kStringAhead * width;
    // Stores through the window may alias h, so what the loop reads of it is read once.
    const uint32_t firstFree = h.firstFree;
    uint32_t bit = run.startBit;
    uint32_t writePos = h.writePos;
    for (; bit < run.endBit && static_cast<int32_t>(writePos - run.stopPos) < 0; bit += width) {
        Prefetch(&ws->entries[CodeAt(bit + entryAhead, width, run.in)]);
        Prefetch(ws->window +
                 (ws->entries[CodeAt(bit + stringAhead, width, run.in)].lastPos & kLzwWindowMask));
        const uint32_t code = CodeAt(bit, width, run.in);
        uint32_t len = 1;
        if (code < kLzwClearCode) {
            WindowAt(ws, writePos) = static_cast<uint8_t>(code);
        } else {
            // A CLEAR's entry is never assigned, so its length says "not fixed" too.
            const LzwEntry entry = ws->entries[code];
            if (entry.length == kLzwUnstable) {
                break;
            }
            len = entry.length;
            WriteString(code, entry.lastPos, len, writePos, firstFree, ws);
        }
        ws->entries[code].lastPos = writePos;
        writePos += len;
    }
    return EndRun(run, width, bit, writePos, h, ws);
}

// The same loop while short strings are kept in their entries: such a string, a literal
// included, is one store, with no window load and no position to record. It asks for nothing
// ahead: the strings are then nearly all short and their entries mostly in the cache, and the
// requests cost more time than they saved (a fifth of the whole extraction of base64 text).
KELPA_ALWAYS_INLINE uint32_t DecodeRunKept(uint32_t width, const Run run, LzwHot& h,
                                           LzwWorkspace* ws) {
    const uint32_t firstFree = h.firstFree;
    uint32_t bit = run.startBit;
    uint32_t writePos = h.writePos;
    for (; bit < run.endBit && static_cast<int32_t>(writePos - run.stopPos) < 0; bit += width) {
        const uint32_t code = CodeAt(bit, width, run.in);
        const LzwEntry entry = ws->entries[code];
        const uint32_t len = entry.length;
        if (len - 1u < kLzwInlineLength) {
            StoreKeptBytes(entry.lastPos, len, writePos, ws);
        } else if (len == kLzwUnstable) {
            break; // a CLEAR, or a string that is not fixed
        } else {
            WriteString(code, entry.lastPos, len, writePos, firstFree, ws);
            ws->entries[code].lastPos = writePos;
        }
        writePos += len;
    }
    return EndRun(run, width, bit, writePos, h, ws);
}

// Passes over the codes as DecodeRun decodes them, without writing their strings: only the
// output position moves. It stops before a code whose string would end past stopPos.
KELPA_ALWAYS_INLINE uint32_t PassOverRun(uint32_t width, const Run run, LzwHot& h,
                                         LzwWorkspace* ws) {
    const uint32_t entryAhead = kEntryAhead * width;
    uint32_t bit = run.startBit;
    uint32_t writePos = h.writePos;
    for (; bit < run.endBit; bit += width) {
        Prefetch(&ws->entries[CodeAt(bit + entryAhead, width, run.in)]);
        const uint32_t code = CodeAt(bit, width, run.in);
        const uint32_t len = ws->entries[code].length; // kept strings keep their lengths too
        if (len == kLzwUnstable || static_cast<int32_t>(writePos + len - run.stopPos) > 0) {
            break; // a CLEAR, a string that is not fixed, or one that ends past stopPos
        }
        writePos += len;
    }
    return EndRun<false>(run, width, bit, writePos, h, ws);
}

// The codes of the whole groups buffered, if the input stands where this loop can start.
inline uint32_t CodesBuffered(const LzwHot& h, const LzwWorkspace* ws) {
    if (h.groupSize != h.nBits) {
        return 0; // the last group of the input, not wholly there
    }
    return CodesInWholeGroups(h.groupStart, h.bitPos, h.nBits, ws->state.inEnd);
}

} // namespace

uint32_t DecodeWithFullTable(uint32_t wanted, uint32_t readPos, LzwHot& h, LzwWorkspace* ws) {
    const uint32_t width = h.nBits;
    const uint32_t count = CodesBuffered(h, ws);
    if (count == 0) {
        return 0;
    }
    const Run run = StartRun(width, count, wanted, readPos, h, ws);
    uint32_t done;
    if (ws->state.inlineLength != 0) {
        done = width == 16 ? DecodeRunKept(16, run, h, ws) : DecodeRunKept(width, run, h, ws);
    } else {
        const uint32_t start = h.writePos;
        done = width == 16 ? DecodeRun(16, run, h, ws) : DecodeRun(width, run, h, ws);
        if (ws->state.entryFormChosen == 0) {
            ChooseEntryForm(done, h.writePos - start, h, ws);
        }
    }
    StandAfterCodes(h.groupStart, h.bitPos, done, width, h);
    return done;
}

uint32_t PassOverWithFullTable(uint32_t most, LzwHot& h, LzwWorkspace* ws) {
    const uint32_t width = h.nBits;
    const uint32_t count = CodesBuffered(h, ws);
    if (count == 0) {
        return 0;
    }
    const Run run = StartRun(width, count, most, h.writePos, h, ws);
    const uint32_t done =
        width == 16 ? PassOverRun(16, run, h, ws) : PassOverRun(width, run, h, ws);
    StandAfterCodes(h.groupStart, h.bitPos, done, width, h);
    return done;
}

} // namespace kelpa

// The fast loops of the decoder, written once: RunCodes walks a run of codes of one width
// straight from the input buffer, and a step says what one code does. The runs are cut by the
// table's drivers (decode/lzw_growing_table.cpp, decode/lzw_full_table.cpp) so that no code in
// them changes the width; the rules every step keeps are those of decode/lzw_state.h.
//
//   step                  table    one code
//   WriteStep<true>       growing  its string written, one entry added
//   WriteStep<false>      full     its string written (no entry changes, none is added)
//   WriteKeptStep         full     a short string is one store from its entry (rule 6)
//   PassOverStep<true>    growing  its length counted, one entry added (not in the window)
//   PassOverStep<false>   full     its length counted
//
// A step stops the run before a code it cannot take; that code goes to the one-by-one path of
// decode/lzw_decoder.cpp (DecodeCode), which takes every code, damaged streams' included.
//
// Why three steps, not one: writing the kept form tests the entry's length before anything
// else and asks for nothing ahead, where writing positions asks for the entry and the string
// ahead of their use; passing over reads no window and stops on the length of a string, not on
// the bytes waiting. One body for all three would test, on every code, what only one of them
// needs. The growing and the full table share a step: the full table's version is the same code
// without the entry it cannot add.
#pragma once

#include "decode/lzw_hot.h"
#include "decode/lzw_inline_strings.h"
#include "decode/lzw_window.h"
#include "decode/lzw_workspace.h"

#include <cstdint>

namespace kelpa {

// A run: `count` codes from startBit bits into the group at `in`, and the bytes written may
// reach stopPos (the bytes waiting since readPos then reach what was wanted). The hints read
// codes past the run too, where the input has room for them: a code read there only makes a
// useless hint.
struct LzwRun {
    const uint8_t* in;
    uint32_t startBit;
    uint32_t count;
    uint32_t stopPos;
};

// The loop. Stores through the window may alias anything in memory, so what the loop reads is
// read once, at its start, into locals: the run's bounds here, the step's part of the hot state
// in the step, which lives in registers.
template <class Step>
KELPA_ALWAYS_INLINE uint32_t RunCodes(uint32_t width, const LzwRun run, Step step, LzwHot& h) {
    const uint8_t* const in = run.in;
    const uint32_t endBit = run.startBit + run.count * width;
    const uint32_t stopPos = run.stopPos;
    uint32_t bit = run.startBit;
    for (; bit < endBit && step.Wants(stopPos); bit += width) {
        step.Hint(bit, width, in);
        if (!step.Take(CodeAt(bit, width, in), stopPos)) {
            break;
        }
    }
    const uint32_t done = (bit - run.startBit) / width;
    if (done != 0) {
        step.End(run, width, bit, h);
    }
    return done;
}

// The same loop with a copy for each width, which the compiler then knows.
template <class Step>
KELPA_ALWAYS_INLINE uint32_t RunCodesOfWidth(uint32_t width, const LzwRun run, Step step,
                                             LzwHot& h) {
    switch (width) {
    case 9:
        return RunCodes(9, run, step, h);
    case 10:
        return RunCodes(10, run, step, h);
    case 11:
        return RunCodes(11, run, step, h);
    case 12:
        return RunCodes(12, run, step, h);
    case 13:
        return RunCodes(13, run, step, h);
    case 14:
        return RunCodes(14, run, step, h);
    case 15:
        return RunCodes(15, run, step, h);
    default:
        return RunCodes(16, run, step, h);
    }
}

// With a full table no entry changes, so the steps need not carry the last code from code to
// code: it is read back from the input, with its length from its entry (a literal's is 1).
struct LzwLastCode {
    uint32_t code;
    uint32_t length;
};

inline LzwLastCode LastCodeOfRun(const LzwRun& run, uint32_t width, uint32_t bit,
                                 const LzwWorkspace* ws) {
    const uint32_t code = CodeAt(bit - width, width, run.in);
    return {code, ws->entries[code].length};
}

// Writes each code's string at writePos. The growing table's previous string is fixed and lies
// just before writePos (its driver makes sure), so a new entry is that string and the first
// byte of this one.
template <bool kGrowing> struct WriteStep {
    LzwWorkspace* ws;
    uint32_t firstFree;
    uint32_t writePos;
    // The previous code, its string and the next entry: the growing table's only.
    uint32_t oldCode;
    uint32_t oldPos;
    uint32_t oldLength;
    uint32_t freeEnt;
    uint8_t oldFirst;

    WriteStep(const LzwHot& h, LzwWorkspace* w)
        : ws(w), firstFree(h.firstFree), writePos(h.writePos), oldCode(h.oldCode), oldPos(h.oldPos),
          oldLength(h.oldLength), freeEnt(h.freeEnt), oldFirst(static_cast<uint8_t>(h.finChar)) {}

    KELPA_ALWAYS_INLINE bool Wants(uint32_t stopPos) const {
        return static_cast<int32_t>(writePos - stopPos) < 0;
    }

    // Below 16 bits a growing table holds at most 32,768 entries, which mostly stay in the
    // cache: the entry read for the string's hint is then hint enough.
    KELPA_ALWAYS_INLINE void Hint(uint32_t bit, uint32_t width, const uint8_t* in) const {
        if (!kGrowing || width == 16) {
            Prefetch(&ws->entries[CodeAt(bit + kEntryAhead * width, width, in)]);
        }
        Prefetch(ws->window + (ws->entries[CodeAt(bit + kStringAhead * width, width, in)].lastPos &
                               kLzwWindowMask));
    }

    KELPA_ALWAYS_INLINE bool Take(uint32_t code, uint32_t /*stopPos*/) {
        const uint32_t start = writePos;
        uint32_t len;
        uint8_t first;
        if (code < kLzwClearCode) {
            first = static_cast<uint8_t>(code);
            WindowAt(ws, start) = first;
            len = 1;
        } else if (!kGrowing || code < freeEnt) {
            // A CLEAR's entry is never assigned, so its length says "not fixed" too.
            const LzwEntry entry = ws->entries[code];
            if (entry.length == kLzwUnstable) {
                return false;
            }
            len = entry.length;
            WriteString(code, entry.lastPos, len, start, firstFree, ws);
            if constexpr (kGrowing) {
                first = WindowAt(ws, start);
            }
        } else if constexpr (kGrowing) {
            if (code != freeEnt) {
                return false;
            }
            // The entry this code defines: the previous string and its own first byte.
            WriteString(oldCode, oldPos, oldLength, start, firstFree, ws);
            first = oldFirst;
            WindowAt(ws, start + oldLength) = first;
            len = oldLength + 1;
        }
        if constexpr (kGrowing) {
            ws->entries[freeEnt] = MakeEntry(oldPos, oldLength + 1, oldCode);
            ws->suffix[freeEnt] = first;
            ws->first[freeEnt] = oldFirst;
            ++freeEnt;
        }
        ws->entries[code].lastPos = start;
        if constexpr (kGrowing) {
            oldCode = code;
            oldPos = start;
            oldLength = len;
            oldFirst = first;
        }
        writePos = start + len;
        return true;
    }

    void End(const LzwRun& run, uint32_t width, uint32_t bit, LzwHot& h) const {
        if constexpr (kGrowing) {
            EndRunAt(writePos, oldCode, oldPos, oldLength, h, ws);
            h.freeEnt = freeEnt;
        } else {
            const LzwLastCode last = LastCodeOfRun(run, width, bit, ws);
            EndRunAt(writePos, last.code, writePos - last.length, last.length, h, ws);
        }
    }
};

// Writes each code's string while the full table keeps short strings in their entries: such a
// string, a literal included, is one store, with no window load and no position to record. It
// asks for nothing ahead: the strings are then nearly all short and their entries mostly in the
// cache, and the requests cost more time than they saved (a fifth of the whole extraction of
// base64 text).
struct WriteKeptStep {
    LzwWorkspace* ws;
    uint32_t firstFree;
    uint32_t writePos;

    WriteKeptStep(const LzwHot& h, LzwWorkspace* w)
        : ws(w), firstFree(h.firstFree), writePos(h.writePos) {}

    KELPA_ALWAYS_INLINE bool Wants(uint32_t stopPos) const {
        return static_cast<int32_t>(writePos - stopPos) < 0;
    }

    KELPA_ALWAYS_INLINE void Hint(uint32_t /*bit*/, uint32_t /*width*/,
                                  const uint8_t* /*in*/) const {}

    KELPA_ALWAYS_INLINE bool Take(uint32_t code, uint32_t /*stopPos*/) {
        const LzwEntry entry = ws->entries[code];
        const uint32_t len = entry.length;
        if (len - 1u < kLzwInlineLength) {
            StoreKeptBytes(entry.lastPos, len, writePos, ws);
        } else if (len == kLzwUnstable) {
            return false; // a CLEAR, or a string that is not fixed
        } else {
            WriteString(code, entry.lastPos, len, writePos, firstFree, ws);
            ws->entries[code].lastPos = writePos;
        }
        writePos += len;
        return true;
    }

    void End(const LzwRun& run, uint32_t width, uint32_t bit, LzwHot& h) const {
        const LzwLastCode last = LastCodeOfRun(run, width, bit, ws);
        EndRunAt(writePos, last.code, writePos - last.length, last.length, h, ws);
    }
};

// Passes over the codes as WriteStep decodes them, without writing their strings: only the
// output position moves, and with a growing table the table grows. It stops before a code
// whose string would end past stopPos. A new entry's string is then nowhere in the window, and
// the codes passed over keep the positions they had; the first byte of each string, which the
// next entry needs, comes from the table. Kept strings keep their lengths too.
template <bool kGrowing> struct PassOverStep {
    LzwWorkspace* ws;
    uint32_t writePos;
    // The previous code and the next entry: the growing table's only.
    uint32_t oldCode;
    uint32_t oldLength;
    uint32_t freeEnt;
    uint8_t oldFirst;

    PassOverStep(const LzwHot& h, LzwWorkspace* w)
        : ws(w), writePos(h.writePos), oldCode(h.oldCode), oldLength(h.oldLength),
          freeEnt(h.freeEnt), oldFirst(kGrowing ? w->first[h.oldCode] : 0) {}

    KELPA_ALWAYS_INLINE bool Wants(uint32_t /*stopPos*/) const { return true; }

    KELPA_ALWAYS_INLINE void Hint(uint32_t bit, uint32_t width, const uint8_t* in) const {
        Prefetch(&ws->entries[CodeAt(bit + kEntryAhead * width, width, in)]);
    }

    KELPA_ALWAYS_INLINE bool Take(uint32_t code, uint32_t stopPos) {
        uint32_t len;
        uint8_t first;
        if (!kGrowing || code < freeEnt) {
            len = ws->entries[code].length; // 1 for a literal; a CLEAR's is "not fixed"
            if (KELPA_UNLIKELY(len == kLzwUnstable)) {
                return false;
            }
            first = kGrowing ? ws->first[code] : 0;
        } else if (KELPA_UNLIKELY(code != freeEnt)) {
            return false;
        } else {
            len = oldLength + 1;
            first = oldFirst;
        }
        if (KELPA_UNLIKELY(static_cast<int32_t>(writePos + len - stopPos) > 0)) {
            return false;
        }
        if constexpr (kGrowing) {
            ws->first[freeEnt] = oldFirst;
            ws->suffix[freeEnt] = first;
            ws->entries[freeEnt] = MakeEntry(writePos - kLzwFarBehind, oldLength + 1, oldCode);
            ++freeEnt;
            oldCode = code;
            oldLength = len;
            oldFirst = first;
        }
        writePos += len;
        return true;
    }

    void End(const LzwRun& run, uint32_t width, uint32_t bit, LzwHot& h) const {
        if constexpr (kGrowing) {
            PassOverEndAt(writePos, oldCode, oldLength, h, ws);
            h.freeEnt = freeEnt;
        } else {
            const LzwLastCode last = LastCodeOfRun(run, width, bit, ws);
            PassOverEndAt(writePos, last.code, last.length, h, ws);
        }
    }
};

} // namespace kelpa

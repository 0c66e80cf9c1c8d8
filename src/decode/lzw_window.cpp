// The decoder's output window and its positions: the most recent decoded bytes, kept so that a
// string is copied from where it was last written instead of being rebuilt from its chain, and
// so that a move back a short way is served without decoding again (RewindInWindow).
#include "decode/lzw_decoder.h"
#include "decode/lzw_workspace.h"

#include <cstring>

namespace kelpa {
namespace {

// Copies len bytes from window position src to dst exactly, as CopyExact does, without a call
// for the short prefixes most walks end with: two moves that overlap in the middle. The source
// ends before dst, so each pair is read before it is written.
void CopyPrefixExact(uint32_t src, uint32_t len, uint32_t dst, LzwWorkspace* ws) {
    const uint32_t s = src & kLzwWindowMask;
    const uint32_t d = dst & kLzwWindowMask;
    if (len > 16 || s + len > kLzwWindowSize || d + len > kLzwWindowSize) {
        CopyExact(src, len, dst, ws);
        return;
    }
    uint8_t* const w = ws->window;
    auto movePair = [&](uint32_t size) {
        uint8_t head[8];
        uint8_t tail[8];
        std::memcpy(head, w + s, size);
        std::memcpy(tail, w + s + len - size, size);
        std::memcpy(w + d, head, size);
        std::memcpy(w + d + len - size, tail, size);
    };
    if (len >= 8) {
        movePair(8);
    } else if (len >= 4) {
        movePair(4);
    } else if (len >= 2) {
        movePair(2);
    } else if (len == 1) {
        w[d] = w[s];
    }
}

// Marks every table position that has left the window, so that none can look recent once the
// 32-bit positions wrap.
void SweepPositions(LzwWorkspace* ws, uint32_t writePos, uint32_t reachable) {
    for (uint32_t e = 0; e < reachable; ++e) {
        if (!KeepsBytes(ws->entries[e], ws->state.inlineLength) &&
            writePos - ws->entries[e].lastPos > kLzwWindowSize) {
            ws->entries[e].lastPos = writePos - kLzwFarBehind;
        }
    }
    // The window holds at most its size of what was written since the last pass over.
    if (writePos - ws->state.writtenFrom > kLzwWindowSize) {
        ws->state.writtenFrom = writePos - kLzwWindowSize;
    }
    ws->state.sweepMark = writePos;
}

// Rule 8 for the whole table, in one forward pass: a fixed string is its prefix's string and its
// own last byte, and its prefix is a lower code (an entry is fixed only when its prefix was
// assigned before it), so each prefix's bytes are there when its entries need them. Kept bytes
// above a string's length are 0. Every entry is computed and the result kept only where it
// belongs, without a branch: short and long strings alternate without a pattern in most tables.
void KeepShortStrings(uint32_t firstFree, uint32_t tableEnd, LzwWorkspace* ws) {
    constexpr uint32_t kPassAhead = 16;
    LzwEntry* const entries = ws->entries;
    const uint8_t* const suffix = ws->suffix;
    // Below firstFree a code is a literal; in block mode that includes the CLEAR code, which can
    // be the prefix of an entry when a stream begins with it (its byte is then 0). Its length
    // stays "not fixed": the fast path must stop at it.
    for (uint32_t e = 0; e < firstFree; ++e) {
        entries[e].lastPos = suffix[e];
    }
    for (uint32_t e = firstFree; e < tableEnd; ++e) {
        const uint32_t ahead = e + kPassAhead < tableEnd ? e + kPassAhead : e;
#if defined(__GNUC__)
        __builtin_prefetch(&entries[entries[ahead].prefix]);
#endif
        const uint32_t index = (entries[e].length - 1u) & (kLzwInlineLength - 1);
        const uint32_t kept = entries[entries[e].prefix].lastPos | static_cast<uint32_t>(suffix[e])
                                                                       << (8 * index);
        entries[e].lastPos = KeepsBytes(entries[e], kLzwInlineLength) ? kept : entries[e].lastPos;
    }
}

} // namespace

// A copy across the window's end is made in pieces.
void CopyExact(uint32_t src, uint32_t len, uint32_t dst, LzwWorkspace* ws) {
    while (len != 0) {
        const uint32_t s = src & kLzwWindowMask;
        const uint32_t d = dst & kLzwWindowMask;
        const uint32_t n = BeforeWindowEnd(dst, BeforeWindowEnd(src, len));
        std::memcpy(ws->window + d, ws->window + s, n);
        src += n;
        dst += n;
        len -= n;
    }
}

void WalkIntoWindow(uint32_t code, uint32_t len, uint32_t dst, uint32_t firstFree,
                    LzwWorkspace* ws) {
    uint32_t left = len;
    while (code >= firstFree) {
        if (KeepsBytes(ws->entries[code], ws->state.inlineLength)) {
            WriteKeptBytes(ws->entries[code].lastPos, left, dst, ws); // the rest of the string
            return;
        }
        const uint32_t src = ws->entries[code].lastPos;
        ws->entries[code].lastPos = dst;
        if (StillInWindow(src, len, dst)) {
            CopyPrefixExact(src, left, dst, ws);
            return;
        }
        --left;
        WindowAt(ws, dst + left) = ws->suffix[code];
        code = ws->entries[code].prefix;
    }
    WindowAt(ws, dst) = ws->suffix[code];
}

void WriteKeptBytes(uint32_t bytes, uint32_t len, uint32_t dst, LzwWorkspace* ws) {
    for (uint32_t i = 0; i < len; ++i) {
        WindowAt(ws, dst + i) = static_cast<uint8_t>(bytes >> (8 * i));
    }
}

void ChooseEntryForm(uint32_t codes, uint32_t bytes, const LzwHot& h, LzwWorkspace* ws) {
    LzwState& st = ws->state;
    st.trialCodes += codes;
    st.trialBytes += bytes;
    // Bytes enough to say "not short" before the count is reached end the trial early, and keep
    // the count of bytes small.
    const uint64_t shortBytes = st.formShortBytes;
    if (st.trialCodes < st.formTrialCodes && st.trialBytes < shortBytes * st.formTrialCodes) {
        return;
    }
    st.entryFormChosen = 1;
    if (st.trialBytes < shortBytes * st.trialCodes) {
        KeepShortStrings(h.firstFree, h.freeEnt, ws);
        st.inlineLength = kLzwInlineLength;
    }
}

void CopyWalked(uint32_t top, uint32_t dst, LzwWorkspace* ws) {
    const uint32_t len = kLzwWalkSize - top;
    const uint32_t d = dst & kLzwWindowMask;
    const uint32_t first = BeforeWindowEnd(dst, len);
    std::memcpy(ws->window + d, ws->walk + top, first);
    std::memcpy(ws->window, ws->walk + top + first, len - first);
}

void CopyOut(uint8_t* dest, uint32_t from, uint32_t n, const LzwWorkspace* ws) {
    const uint32_t s = from & kLzwWindowMask;
    const uint32_t first = BeforeWindowEnd(from, n);
    std::memcpy(dest, ws->window + s, first);
    std::memcpy(dest + first, ws->window, n - first);
}

void SweepWhenDue(const LzwHot& h, LzwWorkspace* ws) {
    if (h.writePos - ws->state.sweepMark >= kLzwSweepInterval) {
        SweepPositions(ws, h.writePos, ReachableEntries(h));
    }
}

bool RewindInWindow(uint32_t logical, FilterProc* fp) {
    LzwWorkspace* ws = fp->reader.lzw;
    if (ws == nullptr || ws->state.stream == nullptr || ws->state.damaged != 0 ||
        fp->reader.failed != 0 || logical >= fp->reader.logicalOffset) {
        return false;
    }
    // Everything delivered since the restart point is in the window unless it has been written
    // over since: the bytes still waiting and the copies' overrun count against its size.
    const LzwState& st = ws->state;
    const uint64_t back = fp->reader.logicalOffset - logical;
    const uint64_t span = back + (st.hot.writePos - st.readPos) + kLzwCopyOverrun;
    if (span > kLzwWindowSize || st.readPos - st.writtenFrom < back) {
        return false;
    }
    ws->state.readPos = st.readPos - static_cast<uint32_t>(back);
    fp->reader.logicalOffset = logical;
    fp->reader.atEnd = 0; // as after a restart: the end is met again when decoding reaches it
    return true;
}

} // namespace kelpa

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
        if (writePos - ws->entries[e].lastPos > kLzwWindowSize) {
            ws->entries[e].lastPos = writePos - kLzwFarBehind;
        }
    }
    // The window holds at most its size of what was written since the last pass over.
    if (writePos - ws->state.writtenFrom > kLzwWindowSize) {
        ws->state.writtenFrom = writePos - kLzwWindowSize;
    }
    ws->state.sweepMark = writePos;
}

} // namespace

// A copy across the window's end is made in pieces.
void CopyExact(uint32_t src, uint32_t len, uint32_t dst, LzwWorkspace* ws) {
    while (len != 0) {
        const uint32_t s = src & kLzwWindowMask;
        const uint32_t d = dst & kLzwWindowMask;
        uint32_t n = len < kLzwWindowSize - s ? len : kLzwWindowSize - s;
        n = n < kLzwWindowSize - d ? n : kLzwWindowSize - d;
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
        const uint32_t src = ws->entries[code].lastPos;
        ws->entries[code].lastPos = dst;
        if (dst - src + len + kLzwCopyOverrun <= kLzwWindowSize) {
            CopyPrefixExact(src, left, dst, ws);
            return;
        }
        --left;
        WindowAt(ws, dst + left) = ws->suffix[code];
        code = ws->entries[code].prefix;
    }
    WindowAt(ws, dst) = ws->suffix[code];
}

void CopyWalked(uint32_t top, uint32_t dst, LzwWorkspace* ws) {
    const uint32_t len = kLzwWalkSize - top;
    const uint32_t d = dst & kLzwWindowMask;
    const uint32_t first = len < kLzwWindowSize - d ? len : kLzwWindowSize - d;
    std::memcpy(ws->window + d, ws->walk + top, first);
    std::memcpy(ws->window, ws->walk + top + first, len - first);
}

void CopyOut(uint8_t* dest, uint32_t from, uint32_t n, const LzwWorkspace* ws) {
    const uint32_t s = from & kLzwWindowMask;
    const uint32_t first = n < kLzwWindowSize - s ? n : kLzwWindowSize - s;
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

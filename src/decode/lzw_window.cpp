#include "decode/lzw_window.h"

#include "decode/lzw_inline_strings.h"

namespace kelpa {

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

// Copies len bytes from window position src to dst exactly, as CopyExact does, without a call
// for the short prefixes most walks end with: two moves that overlap in the middle. The source
// ends before dst, so each pair is read before it is written.
inline void CopyPrefixExact(uint32_t src, uint32_t len, uint32_t dst, LzwWorkspace* ws) {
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

void WalkIntoWindow(uint32_t code, uint32_t len, uint32_t dst, uint32_t firstFree,
                    LzwWorkspace* ws) {
    uint32_t left = len;
    while (code >= firstFree) {
        if (KeepsBytes(ws->entries[code], ws)) {
            // The rest of the string is kept in this entry.
            WriteKeptBytes(ws->entries[code].lastPos, left, dst, ws);
            return;
        }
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

} // namespace kelpa

// The decoder's output window: the most recent decoded bytes, kept so that a string can be
// copied from where it was last written instead of being rebuilt from its chain.
#pragma once

#include "decode/lzw_workspace.h"

#include <cstdint>
#include <cstring>

namespace kelpa {

// The window byte of a position: positions count every byte written and wrap with a mask.
inline uint8_t& WindowAt(LzwWorkspace* ws, uint32_t pos) {
    return ws->window[pos & kLzwWindowMask];
}

// Copies len bytes from window position src to dst, exactly. The two never overlap: the
// source was written before dst, and the window still holds both.
void CopyExact(uint32_t src, uint32_t len, uint32_t dst, LzwWorkspace* ws);

// Copies a string written earlier at src to dst; false when it has left the window. A short
// string is moved in two 8-byte pieces, which may write past its end: only into bytes no
// string still in the window uses.
inline bool CopyFromWindow(uint32_t src, uint32_t len, uint32_t dst, LzwWorkspace* ws) {
    if (dst - src + len + kLzwCopyOverrun > kLzwWindowSize) {
        return false;
    }
    const uint32_t s = src & kLzwWindowMask;
    const uint32_t d = dst & kLzwWindowMask;
    if (len <= kLzwCopyOverrun && s + kLzwCopyOverrun <= kLzwWindowSize &&
        d + kLzwCopyOverrun <= kLzwWindowSize) {
        // The source ends before dst, so each piece is read before anything it needs is
        // written.
        uint64_t first;
        uint64_t second;
        std::memcpy(&first, ws->window + s, 8);
        std::memcpy(ws->window + d, &first, 8);
        std::memcpy(&second, ws->window + s + 8, 8);
        std::memcpy(ws->window + d + 8, &second, 8);
        return true;
    }
    CopyExact(src, len, dst, ws);
    return true;
}

// Writes the fixed string of code (len bytes) at dst by walking its chain from the last byte
// back; a prefix still in the window ends the walk with one copy. Every entry passed now has
// its string at dst.
void WalkIntoWindow(uint32_t code, uint32_t len, uint32_t dst, uint32_t firstFree,
                    LzwWorkspace* ws);
// Copies the careful walk's bytes (ws->walk from top to its end) to the window at dst.
void CopyWalked(uint32_t top, uint32_t dst, LzwWorkspace* ws);
// Copies n waiting bytes from window position `from` out to dest.
void CopyOut(uint8_t* dest, uint32_t from, uint32_t n, const LzwWorkspace* ws);

} // namespace kelpa

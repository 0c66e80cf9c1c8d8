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

// Strings longer than this are copied by the runtime's memcpy rather than in chunks.
constexpr uint32_t kLongString = 128;

// Copies a string written earlier at src to dst; false when it has left the window. Unless it
// crosses the window's end it is moved in 16-byte chunks, the last of which may write up to 15
// bytes past its end: only into bytes no string still in the window uses. The chunks may read
// past the source too, which ends before dst: no byte the string needs is written before it is
// read.
inline bool CopyFromWindow(uint32_t src, uint32_t len, uint32_t dst, LzwWorkspace* ws) {
    if (dst - src + len + kLzwCopyOverrun > kLzwWindowSize) {
        return false;
    }
    const uint32_t s = src & kLzwWindowMask;
    const uint32_t d = dst & kLzwWindowMask;
    if (s + len > kLzwWindowSize || d + len > kLzwWindowSize) {
        CopyExact(src, len, dst, ws);
        return true;
    }
    constexpr uint32_t kChunk = 16;
    static_assert(kChunk <= kLzwCopyOverrun, "a copy's last chunk stays in the overrun allowed");
    uint8_t* const window = ws->window;
    if (len > kLongString) {
        std::memcpy(window + d, window + s, len); // the runtime's copy is faster there
        return true;
    }
    for (uint32_t i = 0; i < len; i += kChunk) {
        uint8_t chunk[kChunk];
        std::memcpy(chunk, window + s + i, kChunk);
        std::memcpy(window + d + i, chunk, kChunk);
    }
    return true;
}

// Writes the fixed string of code (len bytes) at dst by walking its chain from the last byte
// back; a prefix still in the window, or one that keeps its bytes in its entry, ends the walk
// with one copy. Every entry passed that keeps a position now has its string at dst.
void WalkIntoWindow(uint32_t code, uint32_t len, uint32_t dst, uint32_t firstFree,
                    LzwWorkspace* ws);

// Writes the fixed string of code (len bytes, last written at window position src) at dst: one
// copy while it is still in the window, else its chain walked.
inline void WriteString(uint32_t code, uint32_t src, uint32_t len, uint32_t dst, uint32_t firstFree,
                        LzwWorkspace* ws) {
    if (!CopyFromWindow(src, len, dst, ws)) {
        WalkIntoWindow(code, len, dst, firstFree, ws);
    }
}

// Copies the careful walk's bytes (ws->walk from top to its end) to the window at dst.
void CopyWalked(uint32_t top, uint32_t dst, LzwWorkspace* ws);
// Copies n waiting bytes from window position `from` out to dest.
void CopyOut(uint8_t* dest, uint32_t from, uint32_t n, const LzwWorkspace* ws);

} // namespace kelpa

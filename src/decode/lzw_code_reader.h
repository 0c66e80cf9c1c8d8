// Reading codes out of their groups: the one reader of the decoder and of the stream open's
// pre-scan. compress writes its codes in groups of `width` bytes (eight codes) and pads a group
// at every CLEAR and width increase; a code never spans two groups.
//
// The reader stands in a group of a buffer: a cursor with groupStart, groupSize and bitPos (the
// bits of the group used). Where its bytes come from is the source's: the decoder's reads ahead
// in reads of up to 32 KiB into its workspace, the pre-scan's reads one group per Read, the
// restart search's holds bytes it has read already. A source offers `bytes`, `inEnd` (the end of
// the bytes read), `ended` (nothing more can be read), `Refill(width, cursor)`, which keeps the
// bytes from groupStart on, moves them to the start of the buffer (groupStart becomes 0) and
// reads until a whole group of `width` bytes is there or the input ends (a source that holds
// only a part of the input may instead end its bytes at groupStart: the reader then stops there
// as at the end), and `ReportEnd()`, which the reader calls where no whole code is left: the
// source tells its owner (the decoder and the pre-scan set the stream's atEnd). The buffer has
// room for a four-byte load past its data, zeros there.
#pragma once

#include <cstdint>

namespace kelpa {

// CodeAt loads up to this many bytes past the last byte of the group it reads in.
constexpr uint32_t kCodeLoadSlack = 3;

// The code of `width` bits that starts bitPos bits into the group at `group`: one unaligned
// load, shifted and masked. A code of 16 bits starts on a byte, as every code starts a multiple
// of its width into its group: two bytes, nothing to shift (the loops' widths are constants, so
// the test costs them nothing).
inline uint32_t CodeAt(uint32_t bitPos, uint32_t width, const uint8_t* group) {
    const uint8_t* p = group + (bitPos >> 3);
    if (width == 16) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
    }
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return (bits >> (bitPos & 7)) & ((1u << width) - 1);
}

// Moves on to the group that holds the next code; false at the end of the input, reported to the
// source.
template <class Cursor, class Source>
bool EnterNextGroup(uint32_t width, Cursor& c, Source& source) {
    while (c.bitPos + width > c.groupSize * 8) {
        if (c.bitPos != c.groupSize * 8) {
            // A group that ends inside a code is the last one; the code is not decoded. A reader
            // that began this code with no bits in hand has taken the group's last bytes and
            // would look for another group next time; one that held bits stays at the end.
            source.ReportEnd();
            if ((c.bitPos & 7) == 0) {
                c.bitPos = c.groupSize * 8;
            }
            return false;
        }
        c.groupStart += c.groupSize;
        c.groupSize = 0;
        c.bitPos = 0;
        if (source.inEnd() - c.groupStart < width && !source.ended()) {
            source.Refill(width, c);
        }
        const uint32_t available = source.inEnd() - c.groupStart;
        c.groupSize = available < width ? available : width;
        if (c.groupSize == 0) {
            source.ReportEnd();
            return false;
        }
    }
    return true;
}

// The next code of `width` bits; false at the end of the input, reported to the source.
template <class Cursor, class Source>
inline bool NextCode(uint32_t width, uint32_t* code, Cursor& c, Source& source) {
    if (c.bitPos + width > c.groupSize * 8 && !EnterNextGroup(width, c, source)) {
        return false;
    }
    *code = CodeAt(c.bitPos, width, source.bytes() + c.groupStart);
    c.bitPos += width;
    return true;
}

} // namespace kelpa

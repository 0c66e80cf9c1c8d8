// Reading codes out of their groups, at the widths the table gives them: the one reader of the
// decoder, the stream open's pre-scan and the restart search. compress writes its codes in groups
// of `width` bytes (eight codes) and pads a group at every CLEAR and width increase; a code never
// spans two groups.
//
// The reader stands in a group of a buffer: a cursor with groupStart, groupSize and bitPos (the
// bits of the group used). A source offers `bytes`, `inEnd` (the end of the bytes read), `ended`
// (nothing more can be read), `Refill(width, cursor)`, which keeps the bytes from groupStart on,
// moves them to the start of the buffer (groupStart becomes 0) and reads until a whole group of
// `width` bytes is there or the input ends (a source that holds only a part of the input may
// instead end its bytes at groupStart: the reader then stops there as at the end), and
// `ReportEnd()`, called where no whole code is left. The buffer has room for a four-byte load
// past its data, zeros there.
#pragma once

#include <cstdint>

namespace kelpa {

// CodeAt loads up to this many bytes past the last byte of the group it reads in.
constexpr uint32_t kCodeLoadSlack = 3;
// Every stream starts at this width, and so does every stretch after a CLEAR.
constexpr uint32_t kLzwInitialWidth = 9;
constexpr uint32_t kLzwInitialMaxCode = (1u << kLzwInitialWidth) - 1;

// The width rule: once the table's count freeEnt passes maxCode, the codes are one bit wider
// from the next group on (compress drops the rest of the group); the widest codes reach the
// table's size, 1 << maxBits. A 9-bit table still widens to 10 bits when it fills. True when the
// codes widen.
inline bool WidenWhenDue(uint32_t freeEnt, uint32_t maxBits, uint32_t& nBits, uint32_t& maxCode) {
    if (freeEnt <= maxCode) {
        return false;
    }
    ++nBits;
    maxCode = nBits == maxBits ? 1u << maxBits : (1u << nBits) - 1;
    return true;
}

// The fixed-width test: the table is full and no code of the current width can name more than
// freeEnt + 1. Until the next CLEAR the width then stays, and every code names an entry.
inline bool WidthIsFixed(uint32_t freeEnt, uint32_t nBits, uint32_t maxMaxCode) {
    return freeEnt >= maxMaxCode && (1u << nBits) <= freeEnt + 2;
}

// The code of `width` bits that starts bitPos bits into the group at `group`: one unaligned
// load, shifted and masked. A code of 16 bits starts on a byte (every code starts a multiple of
// its width into its group): two bytes, nothing to shift.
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

// The count of codes of `width` bits in the whole groups buffered from bitPos bits into the
// group at groupStart, up to inEnd. Groups of `width` bytes hold eight codes each and follow one
// another without a gap, so those codes are one even run of bits.
inline uint32_t CodesInWholeGroups(uint32_t groupStart, uint32_t bitPos, uint32_t width,
                                   uint32_t inEnd) {
    const uint32_t endBit = (inEnd - groupStart) / width * (width * 8);
    return endBit > bitPos ? (endBit - bitPos) / width : 0;
}

// Puts a cursor where a one-by-one reader stands after `done` codes of `width` bits taken from
// bitPos bits into the group at groupStart: in the group of the last code, with its bits used up
// when that code ended the group.
template <class Cursor>
inline void StandAfterCodes(uint32_t groupStart, uint32_t bitPos, uint32_t done, uint32_t width,
                            Cursor& c) {
    const uint32_t groupBits = width * 8;
    const uint32_t used = bitPos + done * width;
    uint32_t group = used / groupBits;
    uint32_t rest = used % groupBits;
    if (rest == 0 && group != 0) {
        --group;
        rest = groupBits;
    }
    c.groupStart = groupStart + group * width;
    c.groupSize = width;
    c.bitPos = rest;
}

} // namespace kelpa

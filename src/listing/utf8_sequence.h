// One reading of UTF-8 for every place of the filter that turns an archive's bytes into
// characters (the reference host, a host like any other, reads them by its own). Names come
// from whoever made the archive, so only well-formed sequences count: no overlong form (which
// would let C0 AF stand for '/'), no surrogate, nothing past U+10FFFF, every continuation byte
// checked. A byte that does not begin a well-formed sequence is one invalid byte on its own, and
// reading goes on afresh at the byte after it, so one bad byte never swallows good ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelpa {

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// A well-formed sequence at a position, or `length` 0 when the byte there begins none.
struct Utf8Sequence {
    uint32_t code = 0;
    size_t length = 0;
};

namespace utf8_detail {

// Well-formed UTF-8 by its first byte: the sequence's length, the bits of the first byte that
// carry the code, and the range the second byte must lie in. The narrow second-byte ranges are
// what shut out overlong forms (E0, F0), surrogates (ED) and code points past U+10FFFF (F4);
// every later byte is a plain continuation byte. Rows not listed (80 to C1, F5 to FF) begin no
// sequence.
struct LeadRow {
    uint8_t first;
    uint8_t last;
    uint8_t length;
    uint8_t mask;
    uint8_t secondLow;
    uint8_t secondHigh;
};
constexpr LeadRow kLeadRows[] = {
    {0xC2, 0xDF, 2, 0x1F, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0x0F, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x0F, 0x80, 0xBF}, {0xED, 0xED, 3, 0x0F, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x0F, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x07, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x07, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x07, 0x80, 0x8F},
};
constexpr uint8_t kLastAscii = 0x7F;
constexpr uint8_t kContinuationLow = 0x80;
constexpr uint8_t kContinuationHigh = 0xBF;
constexpr uint8_t kContinuationBits = 0x3F;
constexpr unsigned kContinuationShift = 6;

constexpr const LeadRow* RowOf(uint8_t first) {
    for (const LeadRow& row : kLeadRows) {
        if (first >= row.first && first <= row.last) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace utf8_detail

// The well-formed sequence that begins at text[at] (at < length); nothing at or past `length`
// is read, so a sequence cut short by the end is no sequence.
constexpr Utf8Sequence Utf8SequenceAt(const uint8_t* text, size_t length, size_t at) {
    using namespace utf8_detail;
    uint8_t first = text[at];
    if (first <= kLastAscii) {
        return {first, 1};
    }
    const LeadRow* row = RowOf(first);
    if (row == nullptr || length - at < row->length) {
        return {};
    }
    uint32_t code = first & row->mask;
    for (size_t i = 1; i < row->length; ++i) {
        uint8_t next = text[at + i];
        uint8_t low = i == 1 ? row->secondLow : kContinuationLow;
        uint8_t high = i == 1 ? row->secondHigh : kContinuationHigh;
        if (next < low || next > high) {
            return {};
        }
        code = (code << kContinuationShift) | (next & kContinuationBits);
    }
    return {code, row->length};
}

} // namespace kelpa

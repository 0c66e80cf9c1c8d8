// The UTF-8 reading that the filter's text output and the host program share, against the
// straightforward definition: a sequence is well-formed exactly when it is the shortest
// encoding of a code point that is no surrogate and at most U+10FFFF.
#include "listing/utf8_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <vector>

namespace kelpa::test {
namespace {

// The shortest UTF-8 form of a scalar value.
std::vector<uint8_t> Encode(uint32_t code) {
    if (code < 0x80) {
        return {static_cast<uint8_t>(code)};
    }
    if (code < 0x800) {
        return {static_cast<uint8_t>(0xC0 | code >> 6), static_cast<uint8_t>(0x80 | (code & 0x3F))};
    }
    if (code < 0x10000) {
        return {static_cast<uint8_t>(0xE0 | code >> 12),
                static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F)),
                static_cast<uint8_t>(0x80 | (code & 0x3F))};
    }
    return {static_cast<uint8_t>(0xF0 | code >> 18),
            static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F)),
            static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F)),
            static_cast<uint8_t>(0x80 | (code & 0x3F))};
}

bool IsScalarValue(uint32_t code) {
    return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// Every code point, encoded: read back whole, alone and in the middle of other bytes.
TEST(Utf8Sequence, EveryScalarValueReadsBackWhole) {
    for (uint32_t code = 0; code <= 0x10FFFF; ++code) {
        if (!IsScalarValue(code)) {
            continue;
        }
        std::vector<uint8_t> bytes = {'x'};
        std::vector<uint8_t> encoded = Encode(code);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        bytes.push_back('y');
        Utf8Sequence read = Utf8SequenceAt(bytes.data(), bytes.size(), 1);
        ASSERT_EQ(read.code, code);
        ASSERT_EQ(read.length, encoded.size()) << code;
    }
}

// The straightforward reading: the one length at which the bytes begin with the shortest
// encoding of a scalar value.
Utf8Sequence Reference(const uint8_t* bytes, size_t size) {
    for (size_t length = 1; length <= 4 && length <= size; ++length) {
        uint32_t code = length == 1 ? bytes[0] : bytes[0] & (0x7Fu >> length);
        for (size_t i = 1; i < length; ++i) {
            code = code << 6 | (bytes[i] & 0x3Fu);
        }
        if (IsScalarValue(code) && Encode(code) == std::vector<uint8_t>(bytes, bytes + length)) {
            return {code, length};
        }
    }
    return {};
}

void ExpectAsReference(const uint8_t* bytes, size_t size) {
    Utf8Sequence read = Utf8SequenceAt(bytes, size, 0);
    Utf8Sequence wanted = Reference(bytes, size);
    ASSERT_EQ(read.length, wanted.length) << std::hex << int{bytes[0]} << " " << size;
    ASSERT_EQ(read.code, wanted.code);
}

// Every input of one and two bytes, every three-byte one that begins with a three- or
// four-byte lead, and every four-byte one from F0 to F7 with the last byte at the edges of the
// continuation range: read exactly as the reference reads it. The length passed is the input's
// own, so a sequence cut short by the end is never taken.
TEST(Utf8Sequence, ReadsEveryShortInputAsTheReferenceDoes) {
    uint8_t bytes[4] = {};
    for (uint32_t a = 0; a < 0x100; ++a) {
        bytes[0] = static_cast<uint8_t>(a);
        ExpectAsReference(bytes, 1);
        for (uint32_t b = 0; b < 0x100; ++b) {
            bytes[1] = static_cast<uint8_t>(b);
            ExpectAsReference(bytes, 2);
            for (uint32_t c = 0; a >= 0xE0 && c < 0x100; ++c) {
                bytes[2] = static_cast<uint8_t>(c);
                ExpectAsReference(bytes, 3);
                for (uint8_t d : {0x7F, 0x80, 0xBF, 0xC0}) {
                    bytes[3] = d;
                    if (a >= 0xF0 && a <= 0xF7) {
                        ExpectAsReference(bytes, 4);
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace kelpa::test

// kelpa-host's own reading of UTF-8, which decides what its terminal listing and JSON output
// escape. It must take exactly the sequences the filter takes: a name the filter reads as one
// character must not reach the terminal as stray bytes, nor the other way round.
#include "utf8_sequence.h"

#include "listing/utf8_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <ostream>
#include <string>

namespace kelpa::host {
namespace {

struct SequenceCase {
    const char* name;
    std::string text;
    size_t at;
    size_t length; // 0: the bytes at `at` begin no well-formed sequence
};

void PrintTo(const SequenceCase& c, std::ostream* out) {
    *out << c.name;
}

class HostUtf8Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(HostUtf8Sequence, LengthAtPosition) {
    const SequenceCase& c = GetParam();
    EXPECT_EQ(Utf8SequenceLength(c.text, c.at), c.length);
}

// A string of bytes that may hold a NUL.
template <size_t N> std::string Bytes(const char (&bytes)[N]) {
    return std::string(bytes, N - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostUtf8Sequence,
    ::testing::Values(
        // Well-formed, at the edges of each length.
        SequenceCase{"Nul", Bytes("\x00"), 0, 1}, SequenceCase{"Ascii", "A", 0, 1},
        SequenceCase{"LastAscii", "\x7F", 0, 1}, SequenceCase{"LeastTwoByte", "\xC2\x80", 0, 2},
        SequenceCase{"GreatestTwoByte", "\xDF\xBF", 0, 2},
        SequenceCase{"LeastThreeByte", "\xE0\xA0\x80", 0, 3},
        SequenceCase{"EuroSign", "\xE2\x82\xAC", 0, 3},
        SequenceCase{"BelowSurrogates", "\xED\x9F\xBF", 0, 3},
        SequenceCase{"AboveSurrogates", "\xEE\x80\x80", 0, 3},
        SequenceCase{"GreatestThreeByte", "\xEF\xBF\xBF", 0, 3},
        SequenceCase{"LeastFourByte", "\xF0\x90\x80\x80", 0, 4},
        SequenceCase{"Emoji", "\xF0\x9F\x98\x80", 0, 4},
        SequenceCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", 0, 4},
        // Overlong forms: a shorter sequence holds the same code.
        SequenceCase{"OverlongSlash", "\xC0\xAF", 0, 0},
        SequenceCase{"OverlongTwoByteC1", "\xC1\xBF", 0, 0},
        SequenceCase{"OverlongThreeByteSlash", "\xE0\x80\xAF", 0, 0},
        SequenceCase{"OverlongThreeByteGreatest", "\xE0\x9F\xBF", 0, 0},
        SequenceCase{"OverlongFourByteSlash", "\xF0\x80\x80\xAF", 0, 0},
        SequenceCase{"OverlongFourByteGreatest", "\xF0\x8F\xBF\xBF", 0, 0},
        // Surrogates name no character on their own.
        SequenceCase{"FirstSurrogate", "\xED\xA0\x80", 0, 0},
        SequenceCase{"LastSurrogate", "\xED\xBF\xBF", 0, 0},
        // Past U+10FFFF.
        SequenceCase{"PastLastCodePoint", "\xF4\x90\x80\x80", 0, 0},
        SequenceCase{"LeadF5", "\xF5\x80\x80\x80", 0, 0},
        SequenceCase{"LeadF7", "\xF7\xBF\xBF\xBF", 0, 0},
        SequenceCase{"FiveByteForm", "\xF8\x88\x80\x80\x80", 0, 0},
        SequenceCase{"LeadFF", "\xFF", 0, 0},
        // Continuation bytes where a sequence must begin, and missing where one must go on.
        SequenceCase{"StrayFirstContinuation", "\x80", 0, 0},
        SequenceCase{"StrayLastContinuation", "\xBF", 0, 0},
        SequenceCase{"SecondByteAscii", "\xC3\x41", 0, 0},
        SequenceCase{"SecondByteALead", "\xC3\xC3\xA9", 0, 0},
        SequenceCase{"ThirdByteALead", "\xE2\x82\xC0", 0, 0},
        SequenceCase{"FourthByteAscii", "\xF0\x9F\x98\x7F", 0, 0},
        // Cut short by the end of the text.
        SequenceCase{"TwoByteCutShort", "\xC3", 0, 0},
        SequenceCase{"ThreeByteCutShort", "\xE2\x82", 0, 0},
        SequenceCase{"FourByteCutShort", "a\xF0\x9F\x98", 1, 0},
        // Inside a longer text: the sequence at the position, no byte before or after it.
        SequenceCase{"AfterAscii", "a\xC3\xA9", 1, 2},
        SequenceCase{"BeforeAscii", "\xC3\xA9x", 0, 2},
        SequenceCase{"ContinuationInsideASequence", "\xE2\x82\xAC", 1, 0},
        SequenceCase{"BetweenSequences", "\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9", 2, 4}),
    [](const ::testing::TestParamInfo<SequenceCase>& c) { return std::string(c.param.name); });

// Whether the host reads bytes[0, size) as the filter does. The bytes follow one byte of text,
// so that the host reads at a position past the start of its text.
bool ReadAlike(std::string& text, const uint8_t* bytes, size_t size) {
    text.assign(1, 'x');
    text.append(reinterpret_cast<const char*>(bytes), size);
    return Utf8SequenceLength(text, 1) == Utf8SequenceAt(bytes, size, 0).length;
}

// Every input of one to three bytes, and every four-byte one that begins with F0 to FF with its
// last byte at the edges of the continuation range: the host takes the sequence the filter takes,
// and none where the filter takes none.
TEST(HostUtf8SequenceAgainstFilter, ReadsEveryShortInputAsTheFilterDoes) {
    std::string text;
    size_t disagreements = 0;
    uint32_t firstDisagreement = 0;
    size_t firstSize = 0;
    auto compare = [&](const uint8_t* bytes, size_t size) {
        if (!ReadAlike(text, bytes, size) && disagreements++ == 0) {
            firstSize = size;
            for (size_t k = 0; k < size; ++k) {
                firstDisagreement = firstDisagreement << 8 | bytes[k];
            }
        }
    };
    for (uint32_t n = 0; n < 0x1000000; ++n) {
        uint8_t bytes[4] = {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                            static_cast<uint8_t>(n), 0};
        // A shorter input is the start of a longer one: each is compared once.
        if ((n & 0xFFFF) == 0) {
            compare(bytes, 1);
        }
        if ((n & 0xFF) == 0) {
            compare(bytes, 2);
        }
        compare(bytes, 3);
        for (uint8_t last : {0x7F, 0x80, 0xBF, 0xC0}) {
            bytes[3] = last;
            if (bytes[0] >= 0xF0) {
                compare(bytes, 4);
            }
        }
    }
    EXPECT_EQ(disagreements, 0u) << "first at " << std::hex << firstDisagreement << ", "
                                 << firstSize << " bytes";
}

} // namespace
} // namespace kelpa::host

// The LZW decoder through the block reader: the format's code rules, the mends that keep it
// byte-identical to the classic decoder, and damaged streams.
#include "decode/block_reader.h"
#include "decode/lzw_decoder.h"
#include "logical_stream.h"
#include "lzw_encoder.h"
#include "lzw_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

constexpr uint32_t kCodeStart = 3;

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct Decoded {
    std::vector<uint8_t> bytes;
    bool failed;
    bool atEnd;
};

// Decodes a whole .Z file from its first restart point.
Decoded Decode(const std::vector<uint8_t>& file, int fill = -1,
               const std::vector<uint16_t>& sizes = {8192}) {
    LogicalStream s(file, true);
    if (fill >= 0) {
        s.FillDecoderBlocks(static_cast<uint8_t>(fill));
    }
    SeekEntryPosition(kCodeStart, 0, 512, s.fp());
    Decoded d;
    d.bytes = s.ReadToEnd(sizes);
    d.failed = s.fp()->reader.failed != 0;
    d.atEnd = s.fp()->reader.atEnd != 0;
    return d;
}

// In a code list: pad the group here and go on at 9 bits, as the encoder does after a CLEAR.
constexpr uint32_t kNextGroup = ~0u;

std::vector<uint8_t> Codes(int maxBits, bool blockMode, const std::vector<uint32_t>& codes) {
    CodeStream stream(maxBits, blockMode);
    for (uint32_t code : codes) {
        if (code == kNextGroup) {
            stream.SetWidth(9);
        } else {
            stream.Put(code);
        }
    }
    return stream.Finish();
}

// The classic tool's decoder, where the tests can start it (empty otherwise).
const std::string kCompressTool = KELPA_COMPRESS_TOOL;

struct VectorCase {
    const char* name;
    std::vector<uint8_t> file;
    std::string expected;
    bool failed;
    bool classic = true; // a valid stream: the classic decoder gives the same bytes
};

void PrintTo(const VectorCase& c, std::ostream* os) {
    *os << c.name;
}

// Valid streams decode as the classic decoder decodes them; damaged ones (an untested first code
// above 255, a code of freeEnt + 1, a second CLEAR straight after a CLEAR) follow this decoder's
// own rules, where the classic one gives up or reads the code otherwise.
class DecoderVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(DecoderVectors, DecodesAsTheClassicDecoder) {
    const VectorCase& c = GetParam();
    Decoded d = Decode(c.file);
    EXPECT_EQ(d.failed, c.failed);
    if (!c.failed) {
        EXPECT_TRUE(d.atEnd);
        EXPECT_EQ(d.bytes, Bytes(c.expected));
    }
    if (c.classic && !kCompressTool.empty()) {
        const ToolResult byTool = DecodeWithTool(kCompressTool, c.file);
        EXPECT_EQ(byTool.status, 0);
        EXPECT_EQ(byTool.bytes, Bytes(c.expected));
    }
}

const VectorCase kVectors[] = {
    // The CLEAR is the eighth 9-bit code of the first group: the next group is kept whole.
    {"ClearCodeAtOddWidthKeepsFollowingGroup",
     FromHex("1f9d9061c48c2153c6cc198068d2a859c3a68d9b377000"), "abcdefghijklmnop", false},
    // A lone byte is less than a code: nothing is decoded, and it is no failure.
    {"FinalPartialCodeIsNotDecoded", FromHex("1f9d9041"), "", false},
    {"HeaderOnlyStreamIsEmpty", FromHex("1f9d90"), "", false},
    // 'a' and CLEAR; the seventh zero byte starts the next group, whose first code (256, untested)
    // gives a zero byte and whose second code, 385, lies beyond freeEnt + 1.
    {"CodeBeyondFreeEntAfterClearFails",
     FromHex("1f9d9061000200000000000000"
             "03c3040c08"),
     "", true, false},
    // 'a', CLEAR, an untested first code 259, 'a', then 257 twice: the second walk goes from 257
    // to 259, unassigned, hence to the previous code 257, and round again until the stack is
    // full. Nothing may be pushed beyond it.
    {"ChainCyclingThroughUnassignedEntryFails",
     FromHex("1f9d90610002000000000000"
             "03c3040c08"),
     "", true, false},
    {"CodeFreeEntPlusOneDecodesLikeFreeEnt", Codes(16, true, {'a', 'b', 259}), "abbb", false,
     false},
    {"CodeFreeEntDecodesKwKwK", Codes(16, true, {'a', 'b', 258}), "abbb", false},
    {"CodeFreeEntPlusTwoFails", Codes(16, true, {'a', 'b', 260}), "", true, false},
    {"RepeatedPrefixCodeDecodesKwKwK", Codes(12, true, {'a', 257, 258}), "aaaaaa", false},
    // The codes after a CLEAR start a new group: the rest of the CLEAR's group is padding.
    {"FirstCodeAfterClearOf256IsZeroByte", Codes(16, true, {'a', 256, kNextGroup, 256, 'b'}),
     std::string("a\0b", 3), false, false},
    {"CodesAfterClearInItsOwnGroupAreDropped", Codes(16, true, {'a', 256, 'b', 'c'}), "a", false},
    {"FirstCodeAfterClearIsLiteral", Codes(16, true, {'a', 256, kNextGroup, 'a', 'b'}), "aab",
     false},
    {"FirstCodeOfStreamIsUntested", Codes(16, true, {300, 'b'}), ",b", false, false},
    {"ClearAsLastCodeEndsTheInput", Codes(16, true, {'a', 'b', 256}), "ab", false},
    {"NonBlockModeTreats256AsTableEntry", Codes(16, false, {'a', 'b', 256}), "abab", false},
};

INSTANTIATE_TEST_SUITE_P(Vectors, DecoderVectors, ::testing::ValuesIn(kVectors),
                         [](const auto& test) { return std::string(test.param.name); });

// Entry 256 in block mode is never assigned; a chain that ends at it must not read whatever
// the heap left there.
TEST(LzwDecoder, OutputNeverDependsOnHeapContents) {
    const std::vector<uint8_t> file = FromHex("1f9d90000302");
    Decoded zeros = Decode(file, 0x00);
    Decoded ones = Decode(file, 0xFF);
    Decoded pattern = Decode(file, 0x5A);
    EXPECT_FALSE(zeros.failed);
    EXPECT_EQ(zeros.bytes, std::vector<uint8_t>(3, 0));
    EXPECT_EQ(ones.bytes, zeros.bytes);
    EXPECT_EQ(pattern.bytes, zeros.bytes);
}

// With 9-bit tables the width still grows to 10, and codes 512 and 513 pass the range test:
// their entries must have fixed values too.
TEST(LzwDecoder, NineBitTableEntriesBeyondTheTableAreFixed) {
    CodeStream stream(9, true);
    for (uint32_t literal = 0; literal < 256; ++literal) {
        stream.Put(literal);
    }
    stream.SetWidth(10); // entry 511 is assigned: freeEnt is 512, the width 10
    stream.Put(512);
    stream.Put(513); // freeEnt + 1
    std::vector<uint8_t> file = stream.Finish();
    Decoded zeros = Decode(file, 0x00);
    Decoded ones = Decode(file, 0xFF);
    EXPECT_EQ(zeros.bytes, ones.bytes);
    EXPECT_EQ(zeros.failed, ones.failed);
}

// Without block mode the width grows after the 257th code, one code into a group; the rest of
// that group is padding, whatever bytes it holds.
TEST(LzwDecoder, WidthIncreaseSkipsRestOfGroupInNonBlockMode) {
    std::vector<uint8_t> input;
    CodeStream stream(12, false);
    for (uint32_t i = 0; i < 300; ++i) {
        uint32_t literal = (i * 7) % 256;
        input.push_back(static_cast<uint8_t>(literal));
        stream.Put(literal);
        if (i == 256) {
            stream.SetWidth(10);
        }
    }
    std::vector<uint8_t> file = stream.Finish();
    // Group 33 holds code 257 in its first 9 bits; fill the padding after it with ones.
    const size_t group33 = kCodeStart + 32 * 9;
    for (size_t i = group33 + 2; i < group33 + 9; ++i) {
        file[i] = 0xFF;
    }
    Decoded d = Decode(file);
    EXPECT_FALSE(d.failed);
    EXPECT_EQ(d.bytes, input);
}

// The stream open reads codes with the code reader before any reset has set up the tables.
TEST(LzwDecoder, PrescanReadsNineBitCodesBeforeAnyReset) {
    std::vector<uint32_t> codes;
    for (uint32_t i = 0; i < 20; ++i) {
        codes.push_back((i * 37) % 256);
    }
    LogicalStream s(Codes(16, true, codes), true);
    s.stream().position = kCodeStart;
    LzwPrescanReader reader;
    for (uint32_t code : codes) {
        EXPECT_EQ(PrescanCode(9, reader, s.fp()), code);
    }
    EXPECT_EQ(s.fp()->reader.atEnd, 0u);
    PrescanCode(9, reader, s.fp());
    EXPECT_NE(s.fp()->reader.atEnd, 0u);
}

// A group holds eight codes of its width. The code reader, as the pre-scan reads with it, takes
// the last byte of a group alone and reads the next group only for the next code, at every
// width the decoder reads.
class CodeReaderWidths : public ::testing::TestWithParam<int> {};

TEST_P(CodeReaderWidths, ReadsNoFurtherThanTheGroupOfTheCode) {
    const int width = GetParam();
    std::vector<uint32_t> codes;
    CodeStream stream(16, true);
    stream.SetWidth(width);
    for (uint32_t i = 0; i < 20; ++i) {
        codes.push_back(((i + 1) * 2654435761u >> 9) & ((1u << width) - 1));
        stream.Put(codes.back());
    }
    const std::vector<uint8_t> file = stream.Finish();
    LogicalStream s(file, true);
    s.stream().position = kCodeStart;
    LzwPrescanReader reader;
    const uint64_t group = static_cast<uint64_t>(width);
    for (size_t i = 0; i < codes.size(); ++i) {
        ASSERT_EQ(PrescanCode(width, reader, s.fp()), codes[i]) << i;
        // After the code at index i, the input stands just after that code's group (the last
        // group is cut after its last code).
        EXPECT_EQ(s.stream().position,
                  std::min<uint64_t>(kCodeStart + group * (i / 8 + 1), file.size()))
            << i;
    }
    EXPECT_EQ(s.fp()->reader.atEnd, 0u);
    PrescanCode(width, reader, s.fp());
    EXPECT_NE(s.fp()->reader.atEnd, 0u);
}

INSTANTIATE_TEST_SUITE_P(LzwDecoder, CodeReaderWidths, ::testing::Range(9, 17),
                         [](const auto& test) { return "Width" + std::to_string(test.param); });

// A CLEAR as the last code makes the end of the input the newest restart point.
TEST(LzwDecoder, ClearAsLastCodeRecordsTheEndOfInput) {
    const std::vector<uint8_t> file = Codes(12, true, {'a', 'b', 'c', 256});
    LogicalStream s(file, true);
    ASSERT_EQ(SeekEntryPosition(kCodeStart, 0, 512, s.fp()), Outcome::kOk);
    EXPECT_EQ(s.ReadToEnd({512}), Bytes("abc"));
    EXPECT_EQ(s.fp()->reader.failed, 0);
    EXPECT_NE(s.fp()->reader.atEnd, 0u);
    EXPECT_EQ(s.fp()->reader.restartOffset, file.size());
    EXPECT_EQ(s.fp()->reader.logicalOffset, 0u);
}

std::vector<uint8_t> SampleText(size_t size) {
    static const char* const words[] = {"tar ",  "entry ", "block ", "header ", "name ",
                                        "size ", "mode ",  "\n",     "owner ",  "0755 "};
    std::mt19937 rng(7);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const char* w = words[rng() % 10];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

struct EncodedCase {
    const char* name;
    LzwEncoderOptions options;
    size_t inputSize;
};

void PrintTo(const EncodedCase& c, std::ostream* os) {
    *os << c.name;
}

const EncodedCase kTruncated[] = {
    // CLEAR codes at an odd width, in the middle of groups.
    {"ElevenBitFrequentClears", {11, true, 300}, 6000},
    // 9-bit tables: the width still grows to 10.
    {"NineBitBlockMode", {9, true, 0}, 3000},
    // The first width increase comes one code into a group.
    {"TwelveBitNonBlock", {12, false, 0}, 3000},
    {"SixteenBitBlockMode", {16, true, 0}, 3000},
};

class TruncatedStreams : public ::testing::TestWithParam<EncodedCase> {};

// Every cut of a stream decodes to a prefix of the whole, ending without failure: a final
// partial code or group is the end of the input.
TEST_P(TruncatedStreams, YieldPrefixAtEveryLength) {
    const std::vector<uint8_t> input = SampleText(GetParam().inputSize);
    const std::vector<uint8_t> file = LzwCompress(input, GetParam().options);
    ASSERT_EQ(Decode(file).bytes, input);
    for (size_t length = kCodeStart; length <= file.size(); ++length) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(length));
        Decoded d = Decode(cut, -1, {512});
        ASSERT_FALSE(d.failed) << length;
        ASSERT_TRUE(d.atEnd) << length;
        ASSERT_LE(d.bytes.size(), input.size());
        ASSERT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), input.begin())) << length;
    }
}

INSTANTIATE_TEST_SUITE_P(LzwDecoder, TruncatedStreams, ::testing::ValuesIn(kTruncated),
                         [](const auto& test) { return std::string(test.param.name); });

// Flipped bytes end in `failed` or at the end of the input, never outside the buffers.
TEST(LzwDecoder, RandomByteFlipsEndInFailureOrEnd) {
    const std::vector<uint8_t> input = SampleText(20000);
    for (int maxBits : {9, 12, 16}) {
        LzwEncoderOptions options;
        options.maxBits = maxBits;
        options.clearEveryCodes = 2000;
        const std::vector<uint8_t> file = LzwCompress(input, options);
        for (uint32_t seed = 1; seed <= 150; ++seed) {
            std::mt19937 rng(seed);
            std::vector<uint8_t> damaged = file;
            for (uint32_t flips = 1 + rng() % 4; flips > 0; --flips) {
                damaged[kCodeStart + rng() % (damaged.size() - kCodeStart)] ^=
                    static_cast<uint8_t>(1 + rng() % 255);
            }
            Decoded d = Decode(damaged, -1, {4096, 512, 1});
            ASSERT_TRUE(d.failed || d.atEnd) << maxBits << " " << seed;
        }
    }
}

} // namespace
} // namespace kelpa::test

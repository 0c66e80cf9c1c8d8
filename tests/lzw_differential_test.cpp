// The decoder against the classic compress tool: the files the tool makes at every width from
// 10 to 16 decode byte-identically through the block reader, whatever the read sizes; the
// streams of the test encoder that the tool cannot make (9-bit tables, non-block mode) are
// checked against the tool's own decoder; and every restart point the tool's CLEAR codes give
// leads back to the same bytes.
#include "decode/block_reader.h"
#include "decode/lzw_decoder.h"
#include "logical_stream.h"
#include "lzw_encoder.h"
#include "lzw_tool.h"
#include "memory_stream.h"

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
// Made at build time by tests/data/make_lzw_fixtures.py; empty when the tool was not found.
const std::string kFixtures = KELPA_LZW_FIXTURES_DIR;
// The tool itself, for the tests that run it; empty when the tests cannot start it (the
// cross-built tests run under an emulator).
const std::string kCompressTool = KELPA_COMPRESS_TOOL;

struct ToolFile {
    int bits;
    std::vector<uint8_t> input;
    std::vector<uint8_t> file;
};

// Loads bN.in and bN.Z; false (with the test skipped or failed) when they are not there.
bool LoadToolFile(int bits, ToolFile* out) {
    if (kFixtures.empty()) {
        return false;
    }
    const std::string stem = kFixtures + "/b" + std::to_string(bits);
    out->bits = bits;
    out->input = ReadFileBytes(stem + ".in");
    out->file = ReadFileBytes(stem + ".Z");
    return !out->input.empty() && out->file.size() > kCodeStart;
}

#define LOAD_TOOL_FILE(bits, out)                                                                  \
    do {                                                                                           \
        if (kFixtures.empty()) {                                                                   \
            GTEST_SKIP() << "compress was not found when the tests were built";                    \
        }                                                                                          \
        ASSERT_TRUE(LoadToolFile(bits, out)) << "missing fixture for -b " << (bits);               \
    } while (false)

// A restart point met while decoding straight through: its input offset, and how many bytes
// of the LogicalStream came before it.
struct SeenRestart {
    uint64_t offset;
    size_t base;
};

struct StraightDecode {
    std::vector<uint8_t> bytes;
    std::vector<SeenRestart> restarts; // the first is the start of the code stream
    bool failed = false;
    bool atEnd = false;
};

// Decodes a whole file from its first restart point in reads of the given sizes, used in turn,
// and notes every restart point the reads pass.
StraightDecode DecodeStraight(const std::vector<uint8_t>& file,
                              const std::vector<uint16_t>& sizes) {
    LogicalStream s(file, true);
    StraightDecode d;
    EXPECT_EQ(SeekEntryPosition(kCodeStart, 0, 512, s.fp()), Outcome::kOk);
    d.restarts.push_back({kCodeStart, 0});
    for (size_t turn = 0;; ++turn) {
        const uint16_t got = ReadBlock(sizes[turn % sizes.size()], s.fp());
        if (s.fp()->reader.failed != 0 || got == 0) {
            break;
        }
        d.bytes.insert(d.bytes.end(), s.fp()->reader.block, s.fp()->reader.block + got);
        if (s.fp()->reader.restartOffset != d.restarts.back().offset) {
            d.restarts.push_back(
                {s.fp()->reader.restartOffset,
                 d.bytes.size() - static_cast<size_t>(s.fp()->reader.logicalOffset)});
        }
    }
    d.failed = s.fp()->reader.failed != 0;
    d.atEnd = s.fp()->reader.atEnd != 0;
    return d;
}

// --- files made by the tool ---

struct ReadPattern {
    const char* name;
    std::vector<uint16_t> sizes;
};

const ReadPattern kReadPatterns[] = {
    {"FullBlocks", {8192}},
    {"HeaderBlocks", {512}},
    {"MixedSizes", {1, 8192, 7, 513, 4096, 2, 1000, 8191}},
};

struct ToolFileCase {
    int bits;
    ReadPattern pattern;
};

void PrintTo(const ToolFileCase& c, std::ostream* os) {
    *os << "-b " << c.bits << ", " << c.pattern.name;
}

std::vector<ToolFileCase> ToolFileCases() {
    std::vector<ToolFileCase> cases;
    for (int bits = 10; bits <= 16; ++bits) {
        for (const ReadPattern& pattern : kReadPatterns) {
            cases.push_back({bits, pattern});
        }
    }
    return cases;
}

class CompressToolFiles : public ::testing::TestWithParam<ToolFileCase> {};

TEST_P(CompressToolFiles, DecodeByteIdentically) {
    ToolFile tool;
    LOAD_TOOL_FILE(GetParam().bits, &tool);
    const StraightDecode d = DecodeStraight(tool.file, GetParam().pattern.sizes);
    EXPECT_FALSE(d.failed);
    EXPECT_TRUE(d.atEnd);
    ASSERT_EQ(d.bytes.size(), tool.input.size());
    EXPECT_TRUE(d.bytes == tool.input);
    // The data is made so that the tool clears its full table, at this width, more than once.
    EXPECT_GE(d.restarts.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(ToolFiles, CompressToolFiles, ::testing::ValuesIn(ToolFileCases()),
                         [](const auto& test) {
                             return "Bits" + std::to_string(test.param.bits) + "_" +
                                    test.param.pattern.name;
                         });

// --- the restart property ---

struct Position {
    uint32_t restart;
    uint32_t logical;
    size_t absolute; // offset in the whole LogicalStream
};

// Every restart point, and offsets after it: its first bytes, somewhere inside its run, just
// before and at the next CLEAR, and beyond it.
std::vector<Position> PositionsAfterRestarts(const StraightDecode& d, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Position> positions;
    for (size_t i = 0; i < d.restarts.size(); ++i) {
        const SeenRestart& r = d.restarts[i];
        const size_t end = i + 1 < d.restarts.size() ? d.restarts[i + 1].base : d.bytes.size();
        const size_t run = end - r.base;
        std::vector<size_t> logicals = {0, 1, run / 2 + rng() % (run / 2 + 1), run,
                                        run + 1 + rng() % 9000};
        if (run > 0) {
            logicals.push_back(run - 1);
        }
        for (size_t logical : logicals) {
            if (r.base + logical <= d.bytes.size()) {
                positions.push_back({static_cast<uint32_t>(r.offset),
                                     static_cast<uint32_t>(logical), r.base + logical});
            }
        }
    }
    return positions;
}

// Positions the stream and checks that the bytes from there on are those of the straight
// decode.
void ExpectSameBytesFrom(const Position& p, const StraightDecode& d, LogicalStream& s) {
    constexpr size_t kCompared = 3000;
    SCOPED_TRACE("position (" + std::to_string(p.restart) + ", " + std::to_string(p.logical) + ")");
    ASSERT_EQ(SeekEntryPosition(p.restart, p.logical, 512, s.fp()), Outcome::kOk);
    ASSERT_EQ(s.fp()->reader.failed, 0);
    const size_t left = d.bytes.size() - p.absolute;
    const uint16_t wanted = static_cast<uint16_t>(std::min(left, kCompared) + 1);
    const uint16_t got = ReadBlock(wanted, s.fp());
    ASSERT_EQ(s.fp()->reader.failed, 0);
    ASSERT_EQ(got, std::min(left, kCompared + 1));
    const auto from = d.bytes.begin() + static_cast<long>(p.absolute);
    EXPECT_TRUE(std::equal(from, from + got, s.fp()->reader.block));
}

class RestartPoints : public ::testing::TestWithParam<int> {};

TEST_P(RestartPoints, LeadBackToTheSameBytes) {
    ToolFile tool;
    LOAD_TOOL_FILE(GetParam(), &tool);
    const StraightDecode d = DecodeStraight(tool.file, {512});
    ASSERT_TRUE(d.bytes == tool.input);
    ASSERT_GE(d.restarts.size(), 3u);
    std::vector<Position> positions = PositionsAfterRestarts(d, static_cast<uint32_t>(GetParam()));

    // Forward: a later position of the same restart point is reached by skipping on.
    std::sort(positions.begin(), positions.end(),
              [](const Position& a, const Position& b) { return a.absolute < b.absolute; });
    LogicalStream forward(tool.file, true);
    for (const Position& p : positions) {
        ExpectSameBytesFrom(p, d, forward);
    }
    // Shuffled: most moves go back, to the same or to an earlier restart point.
    std::shuffle(positions.begin(), positions.end(), std::mt19937(42));
    LogicalStream shuffled(tool.file, true);
    for (const Position& p : positions) {
        ExpectSameBytesFrom(p, d, shuffled);
    }
    // A restart reads nothing of the input before its restart point.
    LogicalStream last(tool.file, true);
    const SeenRestart& r = d.restarts.back();
    ExpectSameBytesFrom({static_cast<uint32_t>(r.offset), 0, r.base}, d, last);
    EXPECT_LE(last.stream().bytesRead, tool.file.size() - r.offset);
}

INSTANTIATE_TEST_SUITE_P(ToolFiles, RestartPoints, ::testing::Range(10, 17),
                         [](const auto& test) { return "Bits" + std::to_string(test.param); });

// The stream open reads the first codes as plain 9-bit numbers, before any reset, and wants the
// code at index k to be at most 257 + k: every file of the tool passes.
class PrescannedToolFiles : public ::testing::TestWithParam<int> {};

TEST_P(PrescannedToolFiles, KeepEveryCodeWithinWhatTheTableCouldHold) {
    ToolFile tool;
    LOAD_TOOL_FILE(GetParam(), &tool);
    LogicalStream s(tool.file, true);
    s.stream().position = kCodeStart;
    LzwPrescanReader reader;
    for (uint32_t k = 0; k < 255; ++k) {
        const uint32_t code = PrescanCode(9, reader, s.fp());
        ASSERT_EQ(s.fp()->reader.atEnd, 0u);
        ASSERT_LE(code, 257 + k) << k;
    }
    // 255 codes of 9 bits: 31 whole groups and seven codes of the next.
    EXPECT_EQ(s.stream().position, kCodeStart + 32 * 9);
}

INSTANTIATE_TEST_SUITE_P(ToolFiles, PrescannedToolFiles, ::testing::Range(10, 17),
                         [](const auto& test) { return "Bits" + std::to_string(test.param); });

// Bytes flipped in the tool's files (their first part, to keep the run short) end the decode
// in `failed` or at the end of the input, and never reach outside the decoder's blocks.
class DamagedToolFiles : public ::testing::TestWithParam<int> {};

TEST_P(DamagedToolFiles, EndInFailureOrAtTheEnd) {
    constexpr size_t kKept = 40000;
    ToolFile tool;
    LOAD_TOOL_FILE(GetParam(), &tool);
    const std::vector<uint8_t> head(tool.file.begin(),
                                    tool.file.begin() +
                                        static_cast<long>(std::min(kKept, tool.file.size())));
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed * 100 + static_cast<uint32_t>(GetParam()));
        std::vector<uint8_t> damaged = head;
        for (uint32_t flips = 1 + rng() % 3; flips > 0; --flips) {
            damaged[kCodeStart + rng() % (damaged.size() - kCodeStart)] ^=
                static_cast<uint8_t>(1 + rng() % 255);
        }
        const StraightDecode d = DecodeStraight(damaged, {8192, 512, 3});
        ASSERT_TRUE(d.failed || d.atEnd) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(ToolFiles, DamagedToolFiles, ::testing::Range(10, 17),
                         [](const auto& test) { return "Bits" + std::to_string(test.param); });

// --- streams of the test encoder, checked against the tool's decoder ---

// Compressible text, then random bytes, then text: the ratio falls and a block-mode encoder
// clears its table.
std::vector<uint8_t> TextNoiseText(uint32_t seed, size_t unit) {
    static const char* const kWords[] = {"archive ", "header ", "entry ",  "block ", "name ",
                                         "size ",    "owner ",  "0644 ",   "\n",     "ustar ",
                                         "link ",    "data ",   "offset ", "code ",  "width "};
    constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    auto text = [&](size_t size) {
        const size_t end = out.size() + size;
        while (out.size() < end) {
            const char* w = kWords[rng() % kWordCount];
            out.insert(out.end(), w, w + std::strlen(w));
        }
        out.resize(end);
    };
    text(unit * 3);
    for (size_t i = 0; i < unit; ++i) {
        out.push_back(static_cast<uint8_t>(rng()));
    }
    text(unit * 2);
    return out;
}

struct EncoderCase {
    const char* name;
    LzwEncoderOptions options;
    size_t unit;
};

void PrintTo(const EncoderCase& c, std::ostream* os) {
    *os << c.name;
}

const EncoderCase kEncoderCases[] = {
    // 9-bit tables grow to 10-bit codes once entry 511 is assigned.
    {"NineBitBlockMode", {9, true, 0}, 30000},
    {"NineBitBlockModeFrequentClears", {9, true, 400}, 20000},
    {"NineBitNonBlock", {9, false, 0}, 20000},
    // Without block mode the first width increase comes one code into a group.
    {"TwelveBitNonBlock", {12, false, 0}, 30000},
    {"SixteenBitNonBlock", {16, false, 0}, 60000},
    // CLEAR codes at odd widths, in the middle of a group.
    {"ElevenBitClearsInsideGroups", {11, true, 1001}, 30000},
    {"FifteenBitClearsInsideGroups", {15, true, 9001}, 40000},
};

class EncoderStreams : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderStreams, DecodeAsTheToolDecodesThem) {
    const EncoderCase& c = GetParam();
    const std::vector<uint8_t> input = TextNoiseText(static_cast<uint32_t>(c.unit), c.unit);
    const std::vector<uint8_t> file = LzwCompress(input, c.options);
    const StraightDecode d = DecodeStraight(file, {8192, 1, 512, 333});
    EXPECT_FALSE(d.failed);
    EXPECT_TRUE(d.atEnd);
    EXPECT_TRUE(d.bytes == input);
    if (!c.options.blockMode) {
        // No CLEAR exists without block mode: the start stays the only restart point.
        EXPECT_EQ(d.restarts.size(), 1u);
    }

    if (kCompressTool.empty()) {
        GTEST_SKIP() << "the compress tool cannot be run from these tests";
    }
    const ToolResult byTool = DecodeWithTool(kCompressTool, file);
    ASSERT_EQ(byTool.status, 0);
    EXPECT_TRUE(byTool.bytes == input)
        << "the tool gives " << byTool.bytes.size() << " bytes of " << input.size();
}

INSTANTIATE_TEST_SUITE_P(Encoder, EncoderStreams, ::testing::ValuesIn(kEncoderCases),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace kelpa::test

// Whether a block is taken as a TAR header: valid numeric fields, then the stored sum against
// the unsigned and the signed header sum, then the word test; and a corrupted header rejected.
#include "decode/block_reader.h"
#include "raw_tar_input.h"
#include "tar/tar_header.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

// A header with bytes of 0x80 and above in its texts, so that its signed and unsigned sums
// differ.
TarHeader HighBytes() {
    return TarHeader("caf\xC3\xA9/\xFF\xFE.txt").Owner("j\xC3\xB6rg").Group("\xE9quipe");
}

// A header whose signed sum is negative: only a base-256 checksum field can hold it.
TarBlock NegativeSignedSumInBase256() {
    TarHeader header(std::string(100, '\x80'));
    header.Prefix(std::string(155, '\x80')).Checksum(TarChecksum::kAsGiven);
    const int32_t sum = TarHeader::SignedSum(header.Block());
    return header.Base256(tar_field::kChecksum, static_cast<uint32_t>(sum)).Block();
}

TarBlock ZeroBlockWith(size_t offset, uint8_t value) {
    TarBlock block{};
    block[offset] = value;
    return block;
}

struct CheckCase {
    std::string what;
    TarBlock block;
    uint16_t expected;
    bool invalidNumber = false; // rejected before any sum is looked at
    bool wordTestOnly = false;  // accepted by the word test alone, never by a scan past damage
};

// Shown in test output in place of the bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.what;
}

std::vector<CheckCase> CheckCases() {
    return {
        {"stored unsigned sum", TarHeader("a.txt").Block(), 0},
        {"stored unsigned sum with high bytes", HighBytes().Block(), 0},
        {"stored signed sum with high bytes", HighBytes().Checksum(TarChecksum::kSignedSum).Block(),
         0},
        {"negative signed sum in base 256", NegativeSignedSumInBase256(), 0},
        {"sum plus one rejected", TarHeader("a.txt").Checksum(TarChecksum::kWrongSum).Block(), 1},
        {"sum plus one with zero word sum",
         TarHeader("a.txt").Checksum(TarChecksum::kWrongSum).BalanceWordSum().Block(), 0, false,
         true},
        {"letter in checksum rejected", TarHeader("a.txt").ChecksumText("0001x3").Block(), 1},
        {"letter in checksum with zero word sum",
         TarHeader("a.txt").ChecksumText("0001x3").BalanceWordSum().Block(), 0, false, true},
        {"all zero block", TarBlock{}, 0, false, true},
        {"zero block with one byte in the prefix", ZeroBlockWith(400, 1), 1},
        {"zero block with its last byte set", ZeroBlockWith(511, 1), 1},
        {"base 256 size mtime uid and gid",
         TarHeader("big")
             .Base256(tar_field::kSize, 9ull << 30)
             .Base256(tar_field::kMtime, 1ull << 33)
             .Base256(tar_field::kUid, 70000)
             .Base256(tar_field::kGid, 1, true)
             .Block(),
         0},
        {"padding of spaces and NULs in numbers",
         TarHeader("a")
             .Raw(tar_field::kMode, " 644 \0")
             .Raw(tar_field::kSize, std::string("  1 2\0 3 ", 9))
             .Raw(tar_field::kMtime, "")
             .Block(),
         0},
        {"mode with digit 8", TarHeader("a").Raw(tar_field::kMode, "0000648").Block(), 1, true},
        {"mode with a letter", TarHeader("a").Raw(tar_field::kMode, "00006a4").Block(), 1, true},
        {"uid with a letter", TarHeader("a").Raw(tar_field::kUid, "000u750").Block(), 1, true},
        {"gid with a minus", TarHeader("a").Raw(tar_field::kGid, "-1").Block(), 1, true},
        {"size with digit 9", TarHeader("a").Raw(tar_field::kSize, "00000000009").Block(), 1, true},
        {"mtime with a letter", TarHeader("a").Raw(tar_field::kMtime, "1234567012x").Block(), 1,
         true},
        {"invalid mode with zero word sum",
         TarHeader("a").Raw(tar_field::kMode, "0000648").BalanceWordSum().Block(), 1, true},
        {"devmajor is not checked", TarHeader("a").Raw(tar_field::kDevMajor, "garbage").Block(), 0},
    };
}

class TarCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(TarCheck, AcceptsByTheSumsOrTheWordTest) {
    const CheckCase& c = GetParam();
    // A heap copy of exactly 512 bytes, so that the sanitizer sees any read past the block.
    const std::vector<uint8_t> block(c.block.begin(), c.block.end());
    EXPECT_EQ(CheckTarHeader(block.data()), c.expected);
}

// A scan past a damaged header reads data blocks, where all zeros are common and a zero word
// sum comes by chance: it takes only a block whose stored checksum matches.
TEST_P(TarCheck, ScanTakesOnlyBlocksWhoseStoredSumMatches) {
    const CheckCase& c = GetParam();
    const std::vector<uint8_t> block(c.block.begin(), c.block.end());
    EXPECT_EQ(IsCertainHeader(block.data()), c.expected == 0 && !c.wordTestOnly);
}

INSTANTIATE_TEST_SUITE_P(Blocks, TarCheck, testing::ValuesIn(CheckCases()),
                         [](const testing::TestParamInfo<CheckCase>& test) {
                             return CaseName(test.param.what);
                         });

// The cases above rely on the builder: the two sums must differ where the signed sum is meant,
// and the rejected blocks must not pass the word test by chance.
TEST(TarCheckFixtures, SignedAndUnsignedSumsDifferAndRejectedBlocksHaveNonzeroWordSums) {
    const TarBlock high = HighBytes().Block();
    EXPECT_NE(TarHeader::UnsignedSum(high), static_cast<uint32_t>(TarHeader::SignedSum(high)));
    EXPECT_LT(TarHeader::SignedSum(NegativeSignedSumInBase256()), 0);
    for (const CheckCase& c : CheckCases()) {
        if (c.expected == 1 && !c.invalidNumber) {
            EXPECT_NE(TarHeader::WordSum(c.block), 0) << c.what;
        }
    }
}

// One changed byte anywhere in a real header makes both sums miss. Digits of numeric fields
// are changed to other digits, so that the header still has valid numbers and only the sums
// can reject it.
struct Corruption {
    const char* field;
    size_t offset;
};

// Shown in test output in place of the bytes.
void PrintTo(const Corruption& c, std::ostream* os) {
    *os << c.field;
}

const Corruption kCorruptions[] = {
    {"name first byte", 0},
    {"name last byte", 99},
    {"mode digit", 104},
    {"uid digit", 110},
    {"gid digit", 121},
    {"size digit", 130},
    {"mtime digit", 140},
    {"checksum digit", 150},
    {"type flag", 156},
    {"link name", 160},
    {"magic", 258},
    {"version", 264},
    {"uname", 266},
    {"gname", 298},
    {"devminor", 340},
    {"prefix", 350},
    {"tail after prefix", 505},
    {"last byte", 511},
};

TarHeader RealisticHeader() {
    return TarHeader("report.pdf")
        .Prefix("home/alice/docs")
        .Owner("alice")
        .Group("staff")
        .Uid(01750)
        .Gid(062)
        .Size(123456)
        .Mtime(1000000000)
        .Raw(tar_field::kDevMinor, "0000000");
}

uint8_t Changed(uint8_t byte) {
    if (byte >= '0' && byte <= '6') {
        return static_cast<uint8_t>(byte + 1);
    }
    return byte == '7' ? '0' : static_cast<uint8_t>(byte + 1);
}

class TarCorruption : public testing::TestWithParam<Corruption> {};

TEST_P(TarCorruption, OneChangedByteIsRejectedAndLeavesTheEntryAlone) {
    TarBlock block = RealisticHeader().Block();
    ASSERT_EQ(CheckTarHeader(block.data()), 0);
    block[GetParam().offset] = Changed(block[GetParam().offset]);
    ASSERT_NE(TarHeader::WordSum(block), 0);
    EXPECT_EQ(CheckTarHeader(block.data()), 1);

    const TarHeader first = TarHeader("first/entry.txt").Owner("bob").Size(1).Mtime(7);
    RawTarInput input(TarBuilder().Entry(first, "x").Block(block).End().Bytes());
    ASSERT_EQ(DecodeTarHeader(input.entry(), input.fp()), 0);
    ReadBlock(512, input.fp());
    const EntrySnapshot before = EntrySnapshot::Of(*input.entry());
    EXPECT_EQ(DecodeTarHeader(input.entry(), input.fp()), kHeaderDamaged);
    EXPECT_EQ(EntrySnapshot::Of(*input.entry()), before);
    EXPECT_EQ(input.fp()->reader.failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Bytes, TarCorruption, testing::ValuesIn(kCorruptions),
                         [](const testing::TestParamInfo<Corruption>& test) {
                             return CaseName(test.param.field);
                         });

} // namespace
} // namespace kelpa::test

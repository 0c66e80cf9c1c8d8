// Whether a block is taken as a TAR header: valid numeric fields, then the stored sum against
// the unsigned and the signed header sum, then the word test; and a corrupted header rejected.
#include "decode/block_reader.h"
#include "raw_tar_input.h"
#include "reference_tar_check.h"
#include "tar/tar_header.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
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

// What the check answers for a block it takes as a header, and for one it does not.
constexpr Outcome kAccepted = Outcome::kOk;
constexpr Outcome kRejected = Outcome::kDamagedHeader;

struct CheckCase {
    std::string what;
    TarBlock block;
    Outcome expected;
    bool invalidNumber = false; // rejected before any sum is looked at
    bool wordTestOnly = false;  // accepted by the word test alone, never by a scan past damage
};

// Shown in test output in place of the bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.what;
}

std::vector<CheckCase> CheckCases() {
    return {
        {"stored unsigned sum", TarHeader("a.txt").Block(), kAccepted},
        {"stored unsigned sum with high bytes", HighBytes().Block(), kAccepted},
        {"stored signed sum with high bytes", HighBytes().Checksum(TarChecksum::kSignedSum).Block(),
         kAccepted},
        {"negative signed sum in base 256", NegativeSignedSumInBase256(), kAccepted},
        {"sum plus one rejected", TarHeader("a.txt").Checksum(TarChecksum::kWrongSum).Block(),
         kRejected},
        {"sum plus one with zero word sum",
         TarHeader("a.txt").Checksum(TarChecksum::kWrongSum).BalanceWordSum().Block(), kAccepted,
         false, true},
        {"letter in checksum rejected", TarHeader("a.txt").ChecksumText("0001x3").Block(),
         kRejected},
        {"letter in checksum with zero word sum",
         TarHeader("a.txt").ChecksumText("0001x3").BalanceWordSum().Block(), kAccepted, false,
         true},
        {"all zero block", TarBlock{}, kAccepted, false, true},
        {"zero block with one byte in the prefix", ZeroBlockWith(400, 1), kRejected},
        {"zero block with its last byte set", ZeroBlockWith(511, 1), kRejected},
        {"base 256 size mtime uid and gid",
         TarHeader("big")
             .Base256(tar_field::kSize, 9ull << 30)
             .Base256(tar_field::kMtime, 1ull << 33)
             .Base256(tar_field::kUid, 70000)
             .Base256(tar_field::kGid, 1, true)
             .Block(),
         kAccepted},
        {"padding of spaces and NULs in numbers",
         TarHeader("a")
             .Raw(tar_field::kMode, " 644 \0")
             .Raw(tar_field::kSize, std::string("  1 2\0 3 ", 9))
             .Raw(tar_field::kMtime, "")
             .Block(),
         kAccepted},
        {"mode with digit 8", TarHeader("a").Raw(tar_field::kMode, "0000648").Block(), kRejected,
         true},
        {"mode with a letter", TarHeader("a").Raw(tar_field::kMode, "00006a4").Block(), kRejected,
         true},
        {"uid with a letter", TarHeader("a").Raw(tar_field::kUid, "000u750").Block(), kRejected,
         true},
        {"gid with a minus", TarHeader("a").Raw(tar_field::kGid, "-1").Block(), kRejected, true},
        {"size with digit 9", TarHeader("a").Raw(tar_field::kSize, "00000000009").Block(),
         kRejected, true},
        {"mtime with a letter", TarHeader("a").Raw(tar_field::kMtime, "1234567012x").Block(),
         kRejected, true},
        {"invalid mode with zero word sum",
         TarHeader("a").Raw(tar_field::kMode, "0000648").BalanceWordSum().Block(), kRejected, true},
        {"devmajor is not checked", TarHeader("a").Raw(tar_field::kDevMajor, "garbage").Block(),
         kAccepted},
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
    EXPECT_EQ(IsCertainHeader(block.data()), c.expected == kAccepted && !c.wordTestOnly);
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
        if (c.expected == kRejected && !c.invalidNumber) {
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
    ASSERT_EQ(CheckTarHeader(block.data()), kAccepted);
    block[GetParam().offset] = Changed(block[GetParam().offset]);
    ASSERT_NE(TarHeader::WordSum(block), 0);
    EXPECT_EQ(CheckTarHeader(block.data()), kRejected);

    const TarHeader first = TarHeader("first/entry.txt").Owner("bob").Size(1).Mtime(7);
    RawTarInput input(TarBuilder().Entry(first, "x").Block(block).End().Bytes());
    ASSERT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kOk);
    ReadBlock(512, input.fp());
    const EntrySnapshot before = EntrySnapshot::Of(*input.entry());
    EXPECT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kDamagedHeader);
    EXPECT_EQ(EntrySnapshot::Of(*input.entry()), before);
    EXPECT_EQ(input.fp()->reader.failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Bytes, TarCorruption, testing::ValuesIn(kCorruptions),
                         [](const testing::TestParamInfo<Corruption>& test) {
                             return CaseName(test.param.field);
                         });

// The check works a word at a time; the reference reads every field through ReadTarNumber and
// sums byte by byte. Both must give the same answer on every block: headers with one byte
// changed in a checked field, headers changed at random and sealed by every rule a writer uses,
// and blocks of random bytes.
const HeaderField kCheckedFields[] = {tar_field::kMode, tar_field::kUid,   tar_field::kGid,
                                      tar_field::kSize, tar_field::kMtime, tar_field::kChecksum};

// Bytes that sit at the edges of what the field reader takes: NUL, space, the octal digits'
// ends, the digits past them, the base-256 markers, and the neighbours of each.
const uint8_t kEdgeBytes[] = {0x00, 0x01, ' ',  '!',  '/',  '0',  '3',  '7',  '8',  '9',
                              'x',  0x7F, 0x80, 0x81, 0xBF, 0xC0, 0xF8, 0xFE, 0xFF, 0x1F};

enum class Seal { kNone, kUnsigned, kSigned, kBase256Unsigned, kBase256Signed, kWordSum, kCount };

void WriteSum(TarBlock& block, uint32_t sum, bool base256) {
    uint8_t* field = block.data() + tar_field::kChecksum.offset;
    if (base256) {
        // A negative sum keeps an all-ones lead, as a two's-complement writer would.
        const bool negative = static_cast<int32_t>(sum) < 0;
        field[0] = negative ? 0xFF : 0x80;
        for (size_t i = 1; i < 8; ++i) {
            const bool high = i < 4;
            field[i] = high ? (negative ? 0xFF : 0x00) : static_cast<uint8_t>(sum >> (8 * (7 - i)));
        }
        return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%06o", sum & 0777777);
    std::memcpy(field, text, 6);
    field[6] = 0;
    field[7] = ' ';
}

// Writes the checksum field as the rule says, over the block as it stands.
void SealBlock(TarBlock& block, Seal seal) {
    switch (seal) {
    case Seal::kNone:
    case Seal::kCount:
        return;
    case Seal::kUnsigned:
    case Seal::kBase256Unsigned:
        WriteSum(block, TarHeader::UnsignedSum(block), seal == Seal::kBase256Unsigned);
        return;
    case Seal::kSigned:
    case Seal::kBase256Signed:
        WriteSum(block, static_cast<uint32_t>(TarHeader::SignedSum(block)),
                 seal == Seal::kBase256Signed);
        return;
    case Seal::kWordSum: {
        // The last two bytes make the word sum 0, as BalanceWordSum does.
        block[510] = 0;
        block[511] = 0;
        const uint16_t rest = TarHeader::WordSum(block);
        const uint16_t need = static_cast<uint16_t>(0x10000 - rest);
        block[510] = static_cast<uint8_t>((need + 0x80) >> 8);
        block[511] = static_cast<uint8_t>(need - 256 * block[510]);
        return;
    }
    }
}

void ExpectSameAnswers(const TarBlock& block, const std::string& what) {
    // A heap copy of exactly 512 bytes, so that the sanitizer sees any read past the block.
    const std::vector<uint8_t> bytes(block.begin(), block.end());
    ASSERT_EQ(CheckTarHeader(bytes.data()), ReferenceCheckTarHeader(bytes.data())) << what;
    ASSERT_EQ(IsCertainHeader(bytes.data()), ReferenceIsCertainHeader(bytes.data())) << what;
}

std::vector<TarBlock> HeaderTemplates() {
    return {RealisticHeader().Block(),
            HighBytes().Block(),
            HighBytes().Checksum(TarChecksum::kSignedSum).Block(),
            NegativeSignedSumInBase256(),
            TarHeader("big")
                .Base256(tar_field::kSize, 9ull << 30)
                .Base256(tar_field::kMtime, 1ull << 33)
                .Base256(tar_field::kUid, 70000)
                .Base256(tar_field::kGid, 1, true)
                .Block(),
            TarHeader("a").Raw(tar_field::kMode, " 644 ").Raw(tar_field::kMtime, "").Block(),
            TarBlock{}};
}

TEST(TarCheckDifferential, OneEdgeByteInACheckedFieldGivesTheReferenceAnswer) {
    int count = 0;
    for (const TarBlock& base : HeaderTemplates()) {
        for (const HeaderField& field : kCheckedFields) {
            for (size_t at = 0; at < field.width; ++at) {
                for (uint8_t byte : kEdgeBytes) {
                    for (int seal = 0; seal < static_cast<int>(Seal::kCount); ++seal) {
                        TarBlock block = base;
                        block[field.offset + at] = byte;
                        SealBlock(block, static_cast<Seal>(seal));
                        ExpectSameAnswers(block, "field at " + std::to_string(field.offset) +
                                                     ", byte " + std::to_string(at) + " = " +
                                                     std::to_string(byte) + ", seal " +
                                                     std::to_string(seal));
                        ++count;
                    }
                }
            }
        }
    }
    EXPECT_GT(count, 30000);
}

TEST(TarCheckDifferential, RandomlyChangedHeadersGiveTheReferenceAnswer) {
    std::mt19937 random(20240517);
    const std::vector<TarBlock> templates = HeaderTemplates();
    int accepted = 0;
    int rejected = 0;
    for (int round = 0; round < 60000; ++round) {
        TarBlock block = templates[random() % templates.size()];
        const int changes = static_cast<int>(random() % 6);
        for (int c = 0; c < changes; ++c) {
            // Mostly inside the checked fields, sometimes anywhere.
            const HeaderField& field = kCheckedFields[random() % std::size(kCheckedFields)];
            const size_t at = random() % 8 == 0 ? random() % kTarBlockSize
                                                : field.offset + random() % field.width;
            block[at] = random() % 4 == 0 ? static_cast<uint8_t>(random())
                                          : kEdgeBytes[random() % std::size(kEdgeBytes)];
        }
        SealBlock(block, static_cast<Seal>(random() % static_cast<int>(Seal::kCount)));
        ExpectSameAnswers(block, "round " + std::to_string(round));
        (CheckTarHeader(block.data()) == kAccepted ? accepted : rejected) += 1;
    }
    // Both answers must be common, or the comparison proves little.
    EXPECT_GT(accepted, 10000);
    EXPECT_GT(rejected, 10000);
}

TEST(TarCheckDifferential, RandomBlocksGiveTheReferenceAnswer) {
    std::mt19937 random(1715941800);
    for (int round = 0; round < 20000; ++round) {
        TarBlock block;
        for (uint8_t& byte : block) {
            byte = static_cast<uint8_t>(random());
        }
        // Half of them with checked fields of octal text, spaces and NULs, so that the sums are
        // reached.
        if (round % 2 == 0) {
            for (const HeaderField& field : kCheckedFields) {
                for (size_t i = 0; i < field.width; ++i) {
                    static const char kOctalish[] = "01234567  \0";
                    block[field.offset + i] =
                        static_cast<uint8_t>(kOctalish[random() % (sizeof kOctalish - 1)]);
                }
            }
            SealBlock(block, static_cast<Seal>(random() % static_cast<int>(Seal::kCount)));
        }
        ExpectSameAnswers(block, "random block " + std::to_string(round));
    }
}

} // namespace
} // namespace kelpa::test

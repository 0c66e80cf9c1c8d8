// GNU long names: the name assembled from its blocks in the growable name storage, as many
// blocks as the record's size gives (so a name of 512 * k characters is whole), the real header
// decoded without its checksum and its own name, the end-block cases of a record without a
// usable size, a link-target record passed over, and a refused growth that leaves the old
// storage owned.
#include "decode/block_reader.h"
#include "platform/allocation_failure.h"
#include "raw_tar_input.h"
#include "tar/entry_headers.h"
#include "tar/long_name.h"
#include "tar/tar_header.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

// A name whose characters change with their position and with the block they fall in, so a
// block appended twice, dropped or misplaced shows.
std::string PatternName(size_t length) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789/._-";
    std::string name(length, 'x');
    for (size_t i = 0; i < length; ++i) {
        name[i] = kAlphabet[(i * 13 + i / 512) % (sizeof kAlphabet - 1)];
    }
    if (length > 0) {
        name.back() = 'z';
    }
    return name;
}

std::string DataAfter(RawTarInput& input, uint16_t count) {
    const uint16_t got = ReadBlock(count, input.fp());
    return std::string(reinterpret_cast<const char*>(input.fp()->block), got);
}

struct LengthCase {
    size_t length;
    uint16_t result;
    uint32_t capacity; // the storage after the read, grown from 256 in steps of 512
};

// Shown in test output in place of the bytes.
void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << "length " << c.length;
}

// The record's size counts the name and its NUL, so its blocks are read whole even where the NUL
// opens a block of zeros (0, 512, 1024 characters): that block is the name's, not the end.
const LengthCase kLengthCases[] = {
    {0, 0, 256},     {1, 0, 256},     {200, 0, 256},   {255, 0, 256},
    {256, 0, 768},   {511, 0, 768},   {512, 0, 768},   {513, 0, 768},
    {600, 0, 768},   {1023, 0, 1280}, {1024, 0, 1280}, {2048, 0, 2304},
    {3000, 0, 3328}, {4095, 0, 4352}, {5000, 0, 5376}, {70000, 0, 70400},
};

class LongNameLength : public testing::TestWithParam<LengthCase> {};

TEST_P(LongNameLength, AssemblesTheWholeNameOrMeetsTheEndBlock) {
    const LengthCase& c = GetParam();
    const std::string name = PatternName(c.length);
    const TarHeader real = TarHeader("own name is ignored").Prefix("and prefix").Size(3);
    RawTarInput input(TarBuilder().LongName(name).Entry(real, "abc").End().Bytes());

    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), c.result);
    EXPECT_EQ(input.entry()->nameCapacity, c.capacity);
    EXPECT_EQ(input.entry()->name, input.entry()->nameStorage);
    EXPECT_EQ(input.fp()->failed, 0);
    EXPECT_TRUE(input.NeighboursIntact());
    if (c.result == 0) {
        EXPECT_EQ(std::string(input.entry()->name), name);
        EXPECT_EQ(input.entry()->baseNameIndex, 0);
        EXPECT_EQ(input.entry()->typeFlag, c.length == 0 ? '?' : '0');
        EXPECT_EQ(input.entry()->size, 3u);
        EXPECT_EQ(DataAfter(input, 3), "abc");
    }
}

INSTANTIATE_TEST_SUITE_P(Names, LongNameLength, testing::ValuesIn(kLengthCases),
                         [](const testing::TestParamInfo<LengthCase>& test) {
                             return "Length" + std::to_string(test.param.length);
                         });

const std::string kLongName = "some/long/dir/" + PatternName(300);

// The real header after a long name: decoded without its checksum, name or prefix; only its
// size and mtime are parsed, the texts are taken by the archive kind.
struct RealHeaderCase {
    std::string what;
    uint16_t archiveKind;
    std::string longName;
    TarHeader real;
    uint16_t result;
    EntrySnapshot want; // compared when the result is 0
};

// Shown in test output in place of the bytes.
void PrintTo(const RealHeaderCase& c, std::ostream* os) {
    *os << c.what;
}

EntrySnapshot RealEntry(std::string name, char type, uint64_t size, uint32_t mtime,
                        std::string mode, std::string checksumText, std::string owner,
                        std::string group) {
    return {std::move(name),
            0,
            type,
            size,
            mtime,
            std::move(mode),
            std::move(checksumText),
            std::move(owner),
            std::move(group)};
}

TarHeader Real() {
    return TarHeader("own")
        .Prefix("pre")
        .Owner("alice")
        .Group("staff")
        .Uid(01750)
        .Gid(062)
        .Size(10)
        .Mtime(1000000000)
        .ChecksumText("0012345");
}

std::vector<RealHeaderCase> RealHeaderCases() {
    return {
        {"wrong checksum decoded all the same", kUstarTar, kLongName, Real(), 0,
         RealEntry(kLongName, '0', 10, 1000000000, "0000644", "0012345", "alice", "staff")},
        {"old style takes uid and gid texts", kOldStyleTar, kLongName, Real(), 0,
         RealEntry(kLongName, '0', 10, 1000000000, "0000644", "0012345", "0001750", "0000062")},
        {"trailing slash with NUL type is a file", kUstarTar, "dir/" + PatternName(200) + "/",
         TarHeader(Real()).Type('\0'), 0,
         RealEntry("dir/" + PatternName(200) + "/", '0', 10, 1000000000, "0000644", "0012345",
                   "alice", "staff")},
        {"directory type kept", kUstarTar, kLongName + "/", TarHeader(Real()).Type('5'), 0,
         RealEntry(kLongName + "/", '5', 10, 1000000000, "0000644", "0012345", "alice", "staff")},
        {"mode is only copied", kUstarTar, kLongName, TarHeader(Real()).Raw(tar_field::kMode, "zz"),
         0, RealEntry(kLongName, '0', 10, 1000000000, "zz", "0012345", "alice", "staff")},
        {"base 256 size above 8 GiB", kUstarTar, kLongName,
         TarHeader(Real()).Base256(tar_field::kSize, (9ull << 30) + 1), 0,
         RealEntry(kLongName, '0', (9ull << 30) + 1, 1000000000, "0000644", "0012345", "alice",
                   "staff")},
        {"bounded texts", kUstarTar, kLongName,
         TarHeader(Real())
             .Raw(tar_field::kMode, "01234567")
             .ChecksumText("76543210")
             .Owner(std::string(32, 'o'))
             .Group(std::string(32, 'g')),
         0,
         RealEntry(kLongName, '0', 10, 1000000000, "0123456", "7654321", std::string(31, 'o'),
                   std::string(31, 'g'))},
        {"invalid size",
         kUstarTar,
         kLongName,
         TarHeader(Real()).Raw(tar_field::kSize, "12a"),
         1,
         {}},
        {"invalid mtime",
         kUstarTar,
         kLongName,
         TarHeader(Real()).Raw(tar_field::kMtime, "9"),
         1,
         {}},
    };
}

// The checksum text of these real headers is not the header sum.
TEST(LongNameRealHeaderFixture, FailsTheHeaderCheck) {
    EXPECT_EQ(CheckTarHeader(Real().Block().data()), 1);
}

class LongNameRealHeader : public testing::TestWithParam<RealHeaderCase> {};

TEST_P(LongNameRealHeader, IsDecodedByTheLongNameRules) {
    const RealHeaderCase& c = GetParam();
    RawTarInput input(TarBuilder().LongName(c.longName).Header(c.real).End().Bytes(),
                      c.archiveKind);
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), c.result);
    if (c.result == 0) {
        EXPECT_EQ(EntrySnapshot::Of(*input.entry()), c.want);
    }
    EXPECT_TRUE(input.NeighboursIntact());
}

INSTANTIATE_TEST_SUITE_P(Headers, LongNameRealHeader, testing::ValuesIn(RealHeaderCases()),
                         [](const testing::TestParamInfo<RealHeaderCase>& test) {
                             return CaseName(test.param.what);
                         });

// Records cut short or ended early, block by block.
struct ShortRecordCase {
    std::string what;
    std::vector<uint8_t> input;
    uint16_t result;
    bool failed;
    bool atEnd;
};

// Shown in test output in place of the bytes.
void PrintTo(const ShortRecordCase& c, std::ostream* os) {
    *os << c.what;
}

std::vector<uint8_t> LongNameThen(const std::string& name, std::vector<uint8_t> tail) {
    std::vector<uint8_t> bytes = TarBuilder().LongName(name).Bytes();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<ShortRecordCase> ShortRecordCases() {
    const std::vector<uint8_t> zeros(512, 0);
    return {
        {"no name block", TarBuilder().LongLinkHeader('L', 10).Bytes(), 1, false, true},
        {"name block cut short", Truncated(TarBuilder().LongName("abc").Bytes(), 700), 1, true,
         false},
        {"input ends after a continued block",
         Truncated(TarBuilder().LongName(PatternName(600)).Bytes(), 1024), 1, false, true},
        {"zero block after a continued block, no usable size",
         TarBuilder().LongLinkHeader('L', 0).Data(PatternName(512)).End().Bytes(), 2, false, false},
        {"zero block where the real header belongs",
         TarBuilder().LongName(PatternName(512), 'L', false).End().Bytes(), 2, false, false},
        {"no real header", LongNameThen("abc", {}), 1, false, true},
        {"real header cut short", LongNameThen("abc", std::vector<uint8_t>(100, '0')), 1, true,
         false},
        {"real header all zero", LongNameThen("abc", zeros), 2, false, false},
    };
}

class LongNameShortRecord : public testing::TestWithParam<ShortRecordCase> {};

TEST_P(LongNameShortRecord, GivesOneOnReadFailureAndTwoOnAnEndBlock) {
    const ShortRecordCase& c = GetParam();
    RawTarInput input(c.input);
    EXPECT_EQ(ReadEntryHeaders(input.entry(), input.fp()), c.result);
    EXPECT_EQ(input.fp()->failed != 0, c.failed);
    EXPECT_EQ(input.fp()->atEnd != 0, c.atEnd);
    EXPECT_EQ(input.entry()->name, input.entry()->nameStorage);
    EXPECT_TRUE(input.NeighboursIntact());
}

INSTANTIATE_TEST_SUITE_P(Records, LongNameShortRecord, testing::ValuesIn(ShortRecordCases()),
                         [](const testing::TestParamInfo<ShortRecordCase>& test) {
                             return CaseName(test.param.what);
                         });

TarBlock FilledBlock(const std::string& text, char fill, char last) {
    TarBlock block;
    block.fill(static_cast<uint8_t>(fill));
    std::copy(text.begin(), text.end(), block.begin());
    block[511] = static_cast<uint8_t>(last);
    return block;
}

// The name is the record's data up to its first NUL; the blocks after it are still the record's.
TEST(LongNameBlocks, FirstNulEndsTheNameAndTheSizeEndsTheRecord) {
    TarBuilder archive;
    archive.LongLinkHeader('L', 1024)
        .Block(FilledBlock(std::string("abc\0", 4), 'j', 'X'))
        .Block(FilledBlock(std::string("def\0", 4), 'k', '\0'))
        .Entry(TarHeader("own"), "data");
    RawTarInput input(archive.End().Bytes());
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 0);
    EXPECT_STREQ(input.entry()->name, "abc");
    EXPECT_EQ(DataAfter(input, 4), "data");
}

// Without a usable size (none, or more than any name needs) the NULs decide: a block whose last
// byte is not NUL is followed by another, and only the text before a block's first NUL counts.
struct UnusableSizeCase {
    const char* what;
    uint64_t size;
};

void PrintTo(const UnusableSizeCase& c, std::ostream* os) {
    *os << c.what;
}

const UnusableSizeCase kUnusableSizes[] = {
    {"SizeZero", 0},
    {"SizeBeyondTheBound", kMaxLongNameSize + 1},
};

class LongNameUnusableSize : public testing::TestWithParam<UnusableSizeCase> {};

TEST_P(LongNameUnusableSize, NulsDecideTheName) {
    TarBuilder archive;
    archive.LongLinkHeader('L', GetParam().size)
        .Block(FilledBlock(std::string("abc\0", 4), 'j', 'X'))
        .Block(FilledBlock(PatternName(300) + '\0', 'k', '\0'))
        .Entry(TarHeader("own"), "data");
    RawTarInput input(archive.End().Bytes());
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 0);
    EXPECT_EQ(std::string(input.entry()->name), "abc" + PatternName(300));
    EXPECT_EQ(DataAfter(input, 4), "data");
}

INSTANTIATE_TEST_SUITE_P(Sizes, LongNameUnusableSize, testing::ValuesIn(kUnusableSizes),
                         [](const testing::TestParamInfo<UnusableSizeCase>& test) {
                             return std::string(test.param.what);
                         });

TEST(LongNameBlocks, EmptyNameBlockThatIsNotAllZeroGivesQuestionMark) {
    TarBuilder archive;
    archive.LongLinkHeader('L', 1)
        .Block(FilledBlock(std::string("\0", 1), 'q', '\0'))
        .Entry(TarHeader("own").Type('0'), "");
    RawTarInput input(archive.End().Bytes());
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 0);
    EXPECT_STREQ(input.entry()->name, "");
    EXPECT_EQ(input.entry()->typeFlag, '?');
}

// A link target record ('K') names no listed entry: it is passed over by its size, and the name
// record ('L') after it names the link's header.
TEST(LongNameRecords, LinkTargetRecordIsPassedOver) {
    const std::string target(1100, 't');
    const std::string name(120, 'l');
    TarBuilder archive;
    archive.LongName(target, 'K')
        .LongName(name, 'L')
        .Header(TarHeader(name.substr(0, 100)).Type('2').LinkName(target.substr(0, 100)))
        .End();
    RawTarInput input(archive.Bytes(), kOldStyleTar);
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 0);
    EXPECT_EQ(std::string(input.entry()->name), name);
    EXPECT_EQ(input.entry()->typeFlag, '2');
    EXPECT_EQ(input.entry()->size, 0u);
    EXPECT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 2);
}

// A link target alone never renames the entry after it, whose own header names it.
TEST(LongNameRecords, LinkTargetRecordAloneLeavesTheHeaderName) {
    TarBuilder archive;
    archive.LongName(std::string(600, 't'), 'K').Entry(TarHeader("own/name"), "data").End();
    RawTarInput input(archive.Bytes());
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 0);
    EXPECT_STREQ(input.entry()->name, "own/name");
    EXPECT_EQ(input.entry()->baseNameIndex, 4);
    EXPECT_EQ(DataAfter(input, 4), "data");
}

// The storage keeps its size, but ordinary headers after a long name are still cut at 255.
TEST(LongNameRecords, LaterHeaderIsCutAt255InTheGrownStorage) {
    const std::string prefix(155, 'p');
    const std::string name(100, 'n');
    TarBuilder archive;
    archive.LongName(PatternName(1000)).Entry(TarHeader("own"), "x");
    archive.Header(TarHeader(name).Prefix(prefix)).End();
    RawTarInput input(archive.Bytes());
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 0);
    ASSERT_EQ(input.entry()->nameCapacity, 1280u);
    ASSERT_EQ(ReadBlock(512, input.fp()), 512);
    ASSERT_EQ(DecodeTarHeader(input.entry(), input.fp()), 0);
    EXPECT_EQ(std::string(input.entry()->name), prefix + "/" + name.substr(0, 99));
    EXPECT_EQ(input.entry()->nameCapacity, 1280u);
}

// A refused growth leaves storage, name and capacity as they were before the attempt, with the
// name assembled so far intact, and the block still owned by the entry (freed with the stream).
struct GrowthFailureCase {
    const char* what;
    size_t nameLength;
    uint32_t failingRequest; // 1: the first growth, 2: the second
    uint32_t capacityLeft;
    size_t charactersLeft;
};

// Shown in test output in place of the bytes.
void PrintTo(const GrowthFailureCase& c, std::ostream* os) {
    *os << c.what;
}

const GrowthFailureCase kGrowthFailures[] = {
    {"FirstGrowth", 600, 1, 256, 0},
    {"SecondGrowth", 1500, 2, 768, 512},
    {"GrowthForTheFinalBlock", 800, 2, 768, 512},
};

class LongNameGrowthFailure : public testing::TestWithParam<GrowthFailureCase> {};

TEST_P(LongNameGrowthFailure, LeavesTheOldStorageOwnedAndIntact) {
    const GrowthFailureCase& c = GetParam();
    const std::string name = PatternName(c.nameLength);
    const int64_t blocksBefore = platform::BlocksOutstanding();
    {
        RawTarInput input(TarBuilder().LongName(name).Entry(TarHeader("own"), "x").Bytes());
        const int64_t blocksOfStream = platform::BlocksOutstanding();
        const uint64_t requestsBefore = platform::AllocationsRequested();

        platform::FailAllocation(c.failingRequest);
        const uint16_t result = ReadEntryHeaders(input.entry(), input.fp());
        platform::FailAllocation(0);

        EXPECT_EQ(result, 1);
        EXPECT_EQ(platform::AllocationsRequested() - requestsBefore, c.failingRequest);
        EXPECT_EQ(input.entry()->nameCapacity, c.capacityLeft);
        EXPECT_EQ(input.entry()->name, input.entry()->nameStorage);
        EXPECT_EQ(std::string(input.entry()->name), name.substr(0, c.charactersLeft));
        EXPECT_EQ(platform::BlocksOutstanding(), blocksOfStream);
        EXPECT_EQ(input.fp()->failed, 0);
        EXPECT_TRUE(input.NeighboursIntact());
        // The whole old block is still usable (the sanitizer checks every byte of it).
        std::fill(input.entry()->nameStorage, input.entry()->nameStorage + c.capacityLeft, 'w');
    }
    EXPECT_EQ(platform::BlocksOutstanding(), blocksBefore);
}

INSTANTIATE_TEST_SUITE_P(Requests, LongNameGrowthFailure, testing::ValuesIn(kGrowthFailures),
                         [](const testing::TestParamInfo<GrowthFailureCase>& test) {
                             return std::string(test.param.what);
                         });

} // namespace
} // namespace kelpa::test

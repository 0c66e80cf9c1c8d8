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
    return std::string(reinterpret_cast<const char*>(input.fp()->reader.block), got);
}

struct LengthCase {
    size_t length;
    Outcome result;
};

// The storage after the read: doubled from 512 until it holds the record's whole blocks and a
// NUL, in one growth.
uint32_t CapacityFor(size_t length) {
    const uint64_t record = BlocksOf(length + 1) * kTarBlockSize;
    uint32_t capacity = kMinNameCapacity;
    while (capacity <= record) {
        capacity *= 2;
    }
    return capacity;
}

// Shown in test output in place of the bytes.
void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << "length " << c.length;
}

// The record's size counts the name and its NUL, so its blocks are read whole even where the NUL
// opens a block of zeros (0, 512, 1024 characters): that block is the name's, not the end.
const LengthCase kLengthCases[] = {
    {0, Outcome::kOk},    {1, Outcome::kOk},    {200, Outcome::kOk},  {255, Outcome::kOk},
    {256, Outcome::kOk},  {511, Outcome::kOk},  {512, Outcome::kOk},  {513, Outcome::kOk},
    {600, Outcome::kOk},  {1023, Outcome::kOk}, {1024, Outcome::kOk}, {2048, Outcome::kOk},
    {3000, Outcome::kOk}, {4095, Outcome::kOk}, {5000, Outcome::kOk}, {70000, Outcome::kOk},
};

class LongNameLength : public testing::TestWithParam<LengthCase> {};

TEST_P(LongNameLength, AssemblesTheWholeNameOrMeetsTheEndBlock) {
    const LengthCase& c = GetParam();
    const std::string name = PatternName(c.length);
    const TarHeader real = TarHeader("own name is ignored").Prefix("and prefix").Size(3);
    RawTarInput input(TarBuilder().LongName(name).Entry(real, "abc").End().Bytes());

    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), c.result);
    EXPECT_EQ(input.entry()->nameCapacity, CapacityFor(c.length));
    EXPECT_EQ(input.entry()->name, input.entry()->nameStorage);
    EXPECT_EQ(input.fp()->reader.failed, 0);
    EXPECT_TRUE(input.NeighboursIntact());
    if (c.result == Outcome::kOk) {
        EXPECT_EQ(std::string(input.entry()->name), name);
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
    Outcome result;
    EntrySnapshot want; // compared when the result is kOk
};

// Shown in test output in place of the bytes.
void PrintTo(const RealHeaderCase& c, std::ostream* os) {
    *os << c.what;
}

EntrySnapshot RealEntry(std::string name, char type, uint64_t size, uint32_t mtime,
                        std::string owner, std::string group) {
    return {std::move(name), type, size, mtime, std::move(owner), std::move(group)};
}

TarHeader Real() {
    return TarHeader("own")
        .Prefix("pre")
        .Owner("alice")
        .Group("staff")
        .Uid(01750)
        .Gid(062)
        .Size(10)
        .Mtime(1000000000);
}

std::vector<RealHeaderCase> RealHeaderCases() {
    return {
        // Every peer checks the header after a long name like any other.
        {"wrong checksum is damage",
         kUstarTar,
         kLongName,
         TarHeader(Real()).Checksum(TarChecksum::kWrongSum),
         Outcome::kDamagedHeader,
         {}},
        {"decoded by its own fields", kUstarTar, kLongName, Real(), Outcome::kOk,
         RealEntry(kLongName, '0', 10, 1000000000, "alice", "staff")},
        {"old style takes uid and gid texts", kOldStyleTar, kLongName, Real(), Outcome::kOk,
         RealEntry(kLongName, '0', 10, 1000000000, "0001750", "0000062")},
        {"trailing slash names a folder, as in the header", kUstarTar,
         "dir/" + PatternName(200) + "/", TarHeader(Real()).Type('\0'), Outcome::kOk,
         RealEntry("dir/" + PatternName(200) + "/", '?', 10, 1000000000, "alice", "staff")},
        {"folder type carries no data", kUstarTar, kLongName, TarHeader(Real()).Type('5'),
         Outcome::kOk, RealEntry(kLongName, '5', 0, 1000000000, "alice", "staff")},
        {"base 256 size above 8 GiB", kUstarTar, kLongName,
         TarHeader(Real()).Base256(tar_field::kSize, (9ull << 30) + 1), Outcome::kOk,
         RealEntry(kLongName, '0', (9ull << 30) + 1, 1000000000, "alice", "staff")},
        {"owner and group of 32 characters whole", kUstarTar, kLongName,
         TarHeader(Real()).Owner(std::string(32, 'o')).Group(std::string(32, 'g')), Outcome::kOk,
         RealEntry(kLongName, '0', 10, 1000000000, std::string(32, 'o'), std::string(32, 'g'))},
        {"negative size is damage",
         kUstarTar,
         kLongName,
         TarHeader(Real()).Raw(tar_field::kSize, std::string(12, '\xFF')),
         Outcome::kDamagedHeader,
         {}},
        {"invalid size",
         kUstarTar,
         kLongName,
         TarHeader(Real()).Raw(tar_field::kSize, "12a"),
         Outcome::kDamagedHeader,
         {}},
        {"invalid mtime",
         kUstarTar,
         kLongName,
         TarHeader(Real()).Raw(tar_field::kMtime, "9"),
         Outcome::kDamagedHeader,
         {}},
    };
}

class LongNameRealHeader : public testing::TestWithParam<RealHeaderCase> {};

TEST_P(LongNameRealHeader, IsDecodedByTheLongNameRules) {
    const RealHeaderCase& c = GetParam();
    RawTarInput input(TarBuilder().LongName(c.longName).Header(c.real).End().Bytes(),
                      c.archiveKind);
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), c.result);
    if (c.result == Outcome::kOk) {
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
    Outcome result;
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
        {"no name block", TarBuilder().LongLinkHeader('L', 10).Bytes(), Outcome::kReadError, false,
         true},
        {"name block cut short", Truncated(TarBuilder().LongName("abc").Bytes(), 700),
         Outcome::kReadError, true, false},
        {"input ends after a continued block",
         Truncated(TarBuilder().LongName(PatternName(600)).Bytes(), 1024), Outcome::kReadError,
         false, true},
        // A record of size 0 has no blocks: the name block after it is read as the real header.
        {"size zero reads no block of the name",
         TarBuilder().LongLinkHeader('L', 0).Data(PatternName(512)).End().Bytes(),
         Outcome::kDamagedHeader, false, false},
        {"zero block where the real header belongs",
         TarBuilder().LongName(PatternName(512), 'L', false).End().Bytes(), Outcome::kEnd, false,
         false},
        {"no real header", LongNameThen("abc", {}), Outcome::kReadError, false, true},
        {"real header cut short", LongNameThen("abc", std::vector<uint8_t>(100, '0')),
         Outcome::kReadError, true, false},
        {"real header all zero", LongNameThen("abc", zeros), Outcome::kEnd, false, false},
    };
}

class LongNameShortRecord : public testing::TestWithParam<ShortRecordCase> {};

TEST_P(LongNameShortRecord, GivesFailureDamageOrEndBlock) {
    const ShortRecordCase& c = GetParam();
    RawTarInput input(c.input);
    EXPECT_EQ(ReadEntryHeaders(input.entry(), input.fp()), c.result);
    EXPECT_EQ(input.fp()->reader.failed != 0, c.failed);
    EXPECT_EQ(input.fp()->reader.atEnd != 0, c.atEnd);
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
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_STREQ(input.entry()->name, "abc");
    EXPECT_EQ(DataAfter(input, 4), "data");
}

// A size smaller than the name cuts nothing: the name is the text of the blocks the size covers,
// up to the first NUL, as GNU tar and tarfile read it.
TEST(LongNameBlocks, SizeSmallerThanTheNameKeepsTheBlocksText) {
    TarBuilder archive;
    archive.LongLinkHeader('L', 10)
        .Block(FilledBlock(PatternName(300) + '\0', 'k', '\0'))
        .Entry(TarHeader("own"), "data");
    RawTarInput input(archive.End().Bytes());
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_EQ(std::string(input.entry()->name), PatternName(300));
    EXPECT_EQ(DataAfter(input, 4), "data");
}

// Every peer reads a record of size 0 as an empty name with no blocks: the real header follows
// at once, and the entry has no usable name.
TEST(LongNameBlocks, SizeZeroIsAnEmptyNameAndNoBlocks) {
    TarBuilder archive;
    archive.LongLinkHeader('L', 0).Entry(TarHeader("own"), "data");
    RawTarInput input(archive.End().Bytes());
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_STREQ(input.entry()->name, "");
    EXPECT_EQ(input.entry()->typeFlag, '?');
    EXPECT_EQ(DataAfter(input, 4), "data");
}

// A record past the bound is damage: nothing of what it claims is allocated, and the stream
// stands after its header, where a scan goes on.
TEST(LongNameBlocks, SizeBeyondTheBoundIsDamageWithoutAllocating) {
    TarBuilder archive;
    archive.LongLinkHeader('L', kMaxLongNameSize + 1).Data(PatternName(600));
    RawTarInput input(archive.End().Bytes());
    const uint64_t requestsBefore = platform::AllocationsRequested();
    EXPECT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kDamagedHeader);
    EXPECT_EQ(platform::AllocationsRequested(), requestsBefore);
    EXPECT_EQ(input.stream().position, 512u);
}

TEST(LongNameBlocks, EmptyNameBlockThatIsNotAllZeroGivesQuestionMark) {
    TarBuilder archive;
    archive.LongLinkHeader('L', 1)
        .Block(FilledBlock(std::string("\0", 1), 'q', '\0'))
        .Entry(TarHeader("own").Type('0'), "");
    RawTarInput input(archive.End().Bytes());
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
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
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_EQ(std::string(input.entry()->name), name);
    EXPECT_EQ(input.entry()->typeFlag, '2');
    EXPECT_EQ(input.entry()->size, 0u);
    EXPECT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kEnd);
}

// A link target alone never renames the entry after it, whose own header names it.
TEST(LongNameRecords, LinkTargetRecordAloneLeavesTheHeaderName) {
    TarBuilder archive;
    archive.LongName(std::string(600, 't'), 'K').Entry(TarHeader("own/name"), "data").End();
    RawTarInput input(archive.Bytes());
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_STREQ(input.entry()->name, "own/name");
    EXPECT_EQ(DataAfter(input, 4), "data");
}

// The storage keeps its size, and an ordinary header after a long name has its own name whole.
TEST(LongNameRecords, LaterHeaderKeepsItsWholeNameInTheGrownStorage) {
    const std::string prefix(155, 'p');
    const std::string name(100, 'n');
    TarBuilder archive;
    archive.LongName(PatternName(1000)).Entry(TarHeader("own"), "x");
    archive.Header(TarHeader(name).Prefix(prefix)).End();
    RawTarInput input(archive.Bytes());
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
    ASSERT_EQ(input.entry()->nameCapacity, 2048u);
    ASSERT_EQ(ReadBlock(512, input.fp()), 512);
    ASSERT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_EQ(std::string(input.entry()->name), prefix + "/" + name);
    EXPECT_EQ(input.entry()->nameCapacity, 2048u);
}

// A refused growth leaves storage, name and capacity as they were before the attempt, with the
// name assembled so far intact, and the block still owned by the entry (freed with the stream).
struct GrowthFailureCase {
    const char* what;
    size_t nameLength;
    uint32_t failingRequest; // the record's whole size is taken in one growth
    uint32_t capacityLeft;
    size_t charactersLeft;
};

// Shown in test output in place of the bytes.
void PrintTo(const GrowthFailureCase& c, std::ostream* os) {
    *os << c.what;
}

const GrowthFailureCase kGrowthFailures[] = {
    {"TwoBlocks", 600, 1, kMinNameCapacity, 0},
    {"ManyBlocks", 70000, 1, kMinNameCapacity, 0},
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
        const Outcome result = ReadEntryHeaders(input.entry(), input.fp());
        platform::FailAllocation(0);

        EXPECT_EQ(result, Outcome::kReadError);
        EXPECT_EQ(platform::AllocationsRequested() - requestsBefore, c.failingRequest);
        EXPECT_EQ(input.entry()->nameCapacity, c.capacityLeft);
        EXPECT_EQ(input.entry()->name, input.entry()->nameStorage);
        EXPECT_EQ(std::string(input.entry()->name), name.substr(0, c.charactersLeft));
        EXPECT_EQ(platform::BlocksOutstanding(), blocksOfStream);
        EXPECT_EQ(input.fp()->reader.failed, 0);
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

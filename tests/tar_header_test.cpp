// Decoding one header into the EntryInfo: the name from prefix and name field with its cut and
// base name, the '?' type rules, the numbers, the bounded texts by archive kind, the
// end-of-archive block and the failures that leave the entry as it was.
#include "decode/block_reader.h"
#include "raw_tar_input.h"
#include "tar/tar_header.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

// The checksum text the builder writes: six octal digits of the unsigned sum, then NUL.
struct DecodeCase {
    // Becomes the test's name through CaseName, and gtest refuses two tests of one name in a
    // suite, so a new row needs its own wording.
    std::string what;
    // Passed to RawTarInput, not taken from the header's magic: rows with the same magic under
    // different kinds expect different names and owners.
    uint16_t archiveKind;
    TarHeader header;
    EntrySnapshot want;
};

// Shown in test output in place of the bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.what;
}

// Leaves size and mtime at the defaults of EntrySnapshot; a row that expects other values wraps
// the result in With.
EntrySnapshot Want(std::string name, char type, std::string owner = "", std::string group = "") {
    EntrySnapshot want;
    want.name = std::move(name);
    want.typeFlag = type;
    want.owner = std::move(owner);
    want.group = std::move(group);
    return want;
}

// Works on its own copy and sets both numbers, so a row that tests one of them still states the
// other, as the 8 GiB row gives 0 for mtime.
EntrySnapshot With(EntrySnapshot want, uint64_t size, uint32_t mtime) {
    want.size = size;
    want.mtime = mtime;
    return want;
}

// As wide as the ustar prefix field, as kName100 is as wide as the name field, so neither leaves
// room for a NUL and the decoder has to stop at the field's end.
const std::string kPrefix155(155, 'p');
const std::string kName100(100, 'n');

// The type rules the rows pin down: a name that is empty or ends in a slash gives '?' even over
// type '5', a NUL type and '7' become '0', and '1', '2' and 'x' stand. In the numbers, spaces
// between digits are skipped, so " 1 2 3" is octal 123, which is 83. A base 256 uid of 0x0102 is
// 258 and comes out in octal as "0000402".
std::vector<DecodeCase> DecodeCases() {
    // The ids are octal literals, 1000 and 50 in decimal, and old style rows expect them back as
    // the seven-digit texts "0001750" and "0000062". Rows that vary this header start from a copy
    // of it.
    const TarHeader alice = TarHeader("file").Owner("alice").Group("staff").Uid(01750).Gid(062);
    return {
        {"ustar prefix and name", kUstarTar,
         TarHeader(alice).Prefix("dir").Size(5).Mtime(1000000000),
         With(Want("dir/file", '0', "alice", "staff"), 5, 1000000000)},
        {"ustar with empty prefix", kUstarTar, alice, Want("file", '0', "alice", "staff")},
        {"name filling all 100 bytes", kUstarTar, TarHeader(kName100), Want(kName100, '0')},
        // Every peer keeps such a name whole: 155 + 1 + 100 = 256 characters.
        {"full prefix and full name whole", kUstarTar, TarHeader(kName100).Prefix(kPrefix155),
         Want(kPrefix155 + "/" + kName100, '0')},
        {"prefix of a nested path", kUstarTar, TarHeader("c.txt").Prefix("a/b"),
         Want("a/b/c.txt", '0')},
        {"old style ignores the prefix and takes uid and gid texts", kOldStyleTar,
         TarHeader(alice).Prefix("dir").Magic(TarMagic::kGnu),
         Want("file", '0', "0001750", "0000062")},
        {"old style stream with a ustar magic header", kOldStyleTar, TarHeader(alice).Prefix("dir"),
         Want("file", '0', "0001750", "0000062")},
        {"ustar stream with a GNU magic header", kUstarTar,
         TarHeader(alice).Prefix("dir").Magic(TarMagic::kGnu),
         Want("dir/file", '0', "alice", "staff")},
        {"version 7 header", kOldStyleTar, TarHeader(alice).Magic(TarMagic::kNone).Type('\0'),
         Want("file", '0', "0001750", "0000062")},
        {"directory name", kUstarTar, TarHeader("docs/").Type('5'), Want("docs/", '?')},
        {"file in a directory with NUL type", kUstarTar, TarHeader("docs/a.txt").Type('\0'),
         Want("docs/a.txt", '0')},
        {"empty name", kOldStyleTar, TarHeader("").Magic(TarMagic::kNone),
         Want("", '?', "0000000", "0000000")},
        {"name of one slash", kUstarTar, TarHeader("/"), Want("/", '?')},
        {"prefix with empty name", kUstarTar, TarHeader("").Prefix("dir"), Want("dir/", '?')},
        {"symbolic link type", kUstarTar, TarHeader("a/link").Type('2'), Want("a/link", '2')},
        {"other type bytes as they stand", kUstarTar, TarHeader("x/y/PaxHeader").Type('x'),
         Want("x/y/PaxHeader", 'x')},
        {"base 256 size above 8 GiB", kUstarTar,
         TarHeader("big").Base256(tar_field::kSize, (9ull << 30) + 5),
         With(Want("big", '0'), (9ull << 30) + 5, 0)},
        {"base 256 mtime past 32 bits is the last second they hold", kUstarTar,
         TarHeader("t").Base256(tar_field::kMtime, (1ull << 33) + 5),
         With(Want("t", '0'), 0, UINT32_MAX)},
        {"negative base 256 mtime is before 1970", kUstarTar,
         TarHeader("t").Raw(tar_field::kMtime, std::string(11, '\xFF') + '\xF0'),
         With(Want("t", '0'), 0, 0)},
        {"size led by NULs ends at the first", kUstarTar,
         TarHeader("s").Raw(tar_field::kSize, std::string(8, '\0') + "0016"), Want("s", '0')},
        {"contiguous file is a regular file", kUstarTar, TarHeader("c").Type('7'), Want("c", '0')},
        {"hard link carries no data", kUstarTar, TarHeader("h").Type('1').Size(3), Want("h", '1')},
        {"spaced digits", kUstarTar,
         TarHeader("s").Raw(tar_field::kSize, " 1 2 3").Raw(tar_field::kMtime, "7 7 \0"),
         With(Want("s", '0'), 0123, 077)},
        {"all space size", kUstarTar, TarHeader("s").Raw(tar_field::kSize, std::string(12, ' ')),
         Want("s", '0')},
        {"uname and gname filling 32 bytes whole", kUstarTar,
         TarHeader("o").Owner(std::string(32, 'u')).Group(std::string(32, 'g')),
         Want("o", '0', std::string(32, 'u'), std::string(32, 'g'))},
        {"old style uid and gid of eight bytes", kOldStyleTar,
         TarHeader("o").Raw(tar_field::kUid, "00001750").Raw(tar_field::kGid, " 62 ").Owner("x"),
         Want("o", '0', "00001750", " 62 ")},
        {"old style uid and gid of NULs or spaces read as 0", kOldStyleTar,
         TarHeader("o").Raw(tar_field::kUid, std::string(8, '\0')).Raw(tar_field::kGid, "       "),
         Want("o", '0', "0000000", "0000000")},
        {"old style base 256 uid as its number, a negative one as it stands", kOldStyleTar,
         TarHeader("o").Base256(tar_field::kUid, 0x0102).Base256(tar_field::kGid, 0, true),
         Want("o", '0', "0000402", "\xFF")},
    };
}

class TarDecode : public testing::TestWithParam<DecodeCase> {};

// Runs one row through a single decode, then checks the entry, its name storage and the stream
// position.
TEST_P(TarDecode, FillsTheEntryByTheRules) {
    const DecodeCase& c = GetParam();
    const TarBlock block = c.header.Block();
    const EntrySnapshot& want = c.want;
    // The four data bytes follow the header block directly, with no end block, so the read at the
    // end of the test can find them only if the decode took exactly 512 bytes.
    RawTarInput input(TarBuilder().Block(block).Append("data").Bytes(), c.archiveKind);
    ASSERT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_EQ(EntrySnapshot::Of(*input.entry()), want);
    // Compares addresses, not text: the name has to point into the entry's own storage.
    EXPECT_EQ(input.entry()->name, input.entry()->nameStorage);
    // An ordinary header must not grow the storage: its longest name, 256 characters and a NUL,
    // fits the smallest capacity.
    EXPECT_EQ(input.entry()->nameCapacity, kMinNameCapacity);
    EXPECT_TRUE(input.NeighboursIntact());
    // The stream stands at the entry's data.
    ASSERT_EQ(ReadBlock(4, input.fp()), 4);
    // The reader's block is not a NUL-terminated text, so the length is given; the check before it
    // makes sure that four bytes were really read.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(input.fp()->reader.block), 4), "data");
}

INSTANTIATE_TEST_SUITE_P(Headers, TarDecode, testing::ValuesIn(DecodeCases()),
                         [](const testing::TestParamInfo<DecodeCase>& test) {
                             // gtest takes only letters, digits and underscores in a test name, so
                             // the free text of the row can't be used as it is.
                             return CaseName(test.param.what);
                         });

TEST(TarDecodeSequence, EndBlockGivesTwoAndLeavesTheEntryOfTheLastHeader) {
    RawTarInput input(TarBuilder().Entry(TarHeader("a/b.txt").Owner("o"), "abc").End().Bytes());
    ASSERT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kOk);
    // Steps over the entry's data, three bytes padded to one block, so that the next decode starts
    // at the end block.
    ASSERT_EQ(ReadBlock(512, input.fp()), 512);
    const EntrySnapshot before = EntrySnapshot::Of(*input.entry());
    EXPECT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kEnd);
    EXPECT_EQ(EntrySnapshot::Of(*input.entry()), before);
    // A proper end of the archive is told by the outcome alone and must not look like a failed
    // read.
    EXPECT_EQ(input.fp()->reader.failed, 0);
    EXPECT_TRUE(input.NeighboursIntact());
}

TEST(TarDecodeSequence, BlockPassingOnlyTheWordTestIsAHeaderNotAnEnd) {
    // The checksum text "x" holds no octal digit, so the header can pass by its balanced word sum
    // alone. An all-zero block has a word sum of 0 too, so that sum can't be what tells a header
    // from the end.
    const TarHeader odd = TarHeader("odd").ChecksumText("x").BalanceWordSum();
    RawTarInput input(TarBuilder().Header(odd).End().Bytes());
    EXPECT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_EQ(std::string(input.entry()->name), "odd");
}

// The end-of-archive test looks at all 128 words: a block that is zero but for its last word,
// balanced so that the word test accepts it, is a header with an empty name.
TEST(TarDecodeSequence, BlockNonzeroOnlyInItsLastWordIsAHeader) {
    // The braces zero the whole block, which the test relies on: without them the other bytes
    // would be indeterminate.
    TarBlock block{};
    // Offset 508 starts the last four-byte word, since 508 / 4 = 127. The two bytes set here add
    // up to 0x100; a scan that stopped one word early would see nothing but zeros and report the
    // end.
    block[508] = 0x01;
    block[510] = 0xFF;
    // Guards the setup: if the sum were not 0, the decode could turn the block down for its
    // checksum and the test would say nothing about the end test.
    ASSERT_EQ(TarHeader::WordSum(block), 0);
    RawTarInput input(TarBuilder().Block(block).End().Bytes(), kOldStyleTar);
    EXPECT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_STREQ(input.entry()->name, "");
    EXPECT_EQ(input.entry()->typeFlag, '?');
    // The real end block comes next, which shows that the odd block was consumed whole and as one
    // header.
    EXPECT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kEnd);
}

TEST(TarDecodeSequence, EmptyNumericFieldsGiveZeroAfterAnEntryWithValues) {
    TarBuilder archive;
    // 700 bytes of data fill two blocks, 1024 bytes with padding, hence the two reads of 512
    // before the second header.
    archive.Entry(TarHeader("first").Mtime(1234), std::string(700, 'd'))
        .Header(TarHeader("second")
                    .Raw(tar_field::kSize, std::string(12, ' '))
                    .Raw(tar_field::kMtime, ""));
    RawTarInput input(archive.End().Bytes());
    ASSERT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_EQ(input.entry()->size, 700u);
    ASSERT_EQ(ReadBlock(512, input.fp()), 512);
    ASSERT_EQ(ReadBlock(512, input.fp()), 512);
    ASSERT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_EQ(std::string(input.entry()->name), "second");
    // The first entry left 700 and 1234 here, so zeros prove that blank fields are written as 0
    // and not skipped.
    EXPECT_EQ(input.entry()->size, 0u);
    EXPECT_EQ(input.entry()->mtime, 0u);
}

// A shorter name after a longer one leaves no trace of the old one.
TEST(TarDecodeSequence, ShorterNameReplacesTheWholeOldName) {
    // Neither header is followed by data, so the two decodes run back to back. The first name,
    // "dir/" and 100 characters, is 104 long; the second has to end after one.
    RawTarInput input(
        TarBuilder().Header(TarHeader(kName100).Prefix("dir")).Header(TarHeader("a")).Bytes());
    ASSERT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kOk);
    ASSERT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_EQ(std::string(input.entry()->name), "a");
}

struct ReadFailureCase {
    std::string what;
    std::vector<uint8_t> input; // after one valid header with 512 bytes of data
    // Set when the input stops partway through a block, while atEnd is set when it stops exactly
    // between two blocks; each row expects one of the two.
    bool failed;
    bool atEnd;
};

// Shown in test output in place of the bytes.
void PrintTo(const ReadFailureCase& c, std::ostream* os) {
    *os << c.what;
}

// The one-byte data is padded to a block, so the tail starts at offset 1024, where the next header
// is due. No end block is added, so the tail decides how the input ends.
std::vector<uint8_t> After(std::vector<uint8_t> tail) {
    std::vector<uint8_t> bytes = TarBuilder().Entry(TarHeader("a"), "x").Bytes();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// The 511 zeros are one byte short of an end block: being all zero is not enough, and a partial
// block has to count as a failed read.
std::vector<ReadFailureCase> ReadFailureCases() {
    return {
        {"input ends at the header", After({}), false, true},
        {"input ends inside the header", After(std::vector<uint8_t>(300, '0')), true, false},
        {"input ends inside an end block", After(std::vector<uint8_t>(511, 0)), true, false},
    };
}

class TarDecodeReadFailure : public testing::TestWithParam<ReadFailureCase> {};

// The outcome is the same for all rows, so a caller has to look at the reader's flags to tell a
// cut block from an input that just stopped.
TEST_P(TarDecodeReadFailure, GivesOneWithTheReasonInTheFlags) {
    const ReadFailureCase& c = GetParam();
    RawTarInput input(c.input);
    ASSERT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kOk);
    ASSERT_EQ(ReadBlock(512, input.fp()), 512);
    // Taken after the first decode has filled the entry, so the later comparison shows that a
    // failed decode keeps those values and does not clear them.
    const EntrySnapshot before = EntrySnapshot::Of(*input.entry());
    EXPECT_EQ(DecodeTarHeader(input.entry(), input.fp()), Outcome::kReadError);
    EXPECT_EQ(input.fp()->reader.failed != 0, c.failed);
    EXPECT_EQ(input.fp()->reader.atEnd != 0, c.atEnd);
    EXPECT_EQ(EntrySnapshot::Of(*input.entry()), before);
    EXPECT_TRUE(input.NeighboursIntact());
}

INSTANTIATE_TEST_SUITE_P(Inputs, TarDecodeReadFailure, testing::ValuesIn(ReadFailureCases()),
                         [](const testing::TestParamInfo<ReadFailureCase>& test) {
                             return CaseName(test.param.what);
                         });

} // namespace
} // namespace kelpa::test

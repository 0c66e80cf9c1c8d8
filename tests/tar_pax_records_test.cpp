// pax extended headers read as part of an entry's header sequence: which values apply to which
// entry ('x' for the next one only, 'g' until a later 'g' gives the key again), how each used key
// changes the entry, and record blocks that are malformed, which make the entry unusable as a
// header that fails its check does, without reading past the block or writing outside the entry.
#include "decode/block_reader.h"
#include "filter_session.h"
#include "raw_tar_input.h"
#include "tar/entry_headers.h"
#include "tar/pax_records.h"
#include "tar/tar_header.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

// One well-formed record: its length counts itself, the space, key, '=', value and newline.
std::string Record(const std::string& key, const std::string& value) {
    const std::string tail = " " + key + "=" + value + "\n";
    size_t length = tail.size() + 1;
    while (std::to_string(length).size() + tail.size() != length) {
        ++length;
    }
    return std::to_string(length) + tail;
}

TarHeader PaxHeader(char type) {
    return TarHeader("PaxHeader/entry").Type(type);
}

// A regular file with a short name and data, in the header alone.
TarHeader File(const std::string& name, uint64_t size = 0) {
    return TarHeader(name)
        .Size(size)
        .Mtime(1000000000)
        .Uid(1000)
        .Gid(50)
        .Owner("alice")
        .Group("staff");
}

struct Walked {
    std::vector<EntrySnapshot> entries;
    uint16_t end = 0;
};

// Entry after entry as the listing goes: headers in one step, stored data read and dropped.
Walked Walk(RawTarInput& input) {
    Walked walk;
    for (;;) {
        walk.end = ReadEntryHeaders(input.entry(), input.fp());
        if (walk.end != 0) {
            return walk;
        }
        walk.entries.push_back(EntrySnapshot::Of(*input.entry()));
        for (uint64_t left = input.entry()->storedSize; left > 0;
             left -= std::min<uint64_t>(left, 512)) {
            if (ReadBlock(512, input.fp()) != 512) {
                walk.end = 1;
                return walk;
            }
        }
    }
}

Walked WalkBytes(const std::vector<uint8_t>& bytes, uint16_t archiveKind = kUstarTar) {
    RawTarInput input(bytes, archiveKind);
    Walked walk = Walk(input);
    EXPECT_TRUE(input.NeighboursIntact());
    return walk;
}

TEST(PaxScope, EntryRecordsApplyToTheNextEntryOnlyAndGlobalOnesUntilGivenAgain) {
    const std::vector<uint8_t> bytes =
        TarBuilder()
            .Entry(PaxHeader('g'), Record("uname", "global-owner") + Record("gname", "global"))
            .Entry(File("one"))
            .Entry(PaxHeader('x'), Record("uname", "own-owner") + Record("path", "renamed"))
            .Entry(File("two"))
            .Entry(File("three"))
            .Entry(PaxHeader('g'), Record("gname", "second-global") + Record("mtime", "5"))
            .Entry(File("four"))
            .Entry(PaxHeader('g'), Record("uname", "") + Record("path", "global-path"))
            .Entry(File("five"))
            .End()
            .Bytes();
    const Walked walk = WalkBytes(bytes);
    EXPECT_EQ(walk.end, 2);
    ASSERT_EQ(walk.entries.size(), 5u);
    struct Want {
        std::string name, owner, group;
        uint32_t mtime;
    };
    const std::vector<Want> want = {
        {"one", "global-owner", "global", 1000000000},
        {"renamed", "own-owner", "global", 1000000000},
        {"three", "global-owner", "global", 1000000000},
        // A later 'g' block gives some keys again; the others hold.
        {"four", "global-owner", "second-global", 5},
        // An empty global value ends that key's value: the header's own field stands again.
        {"global-path", "alice", "second-global", 5},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(walk.entries[i].name, want[i].name) << i;
        EXPECT_EQ(walk.entries[i].owner, want[i].owner) << i;
        EXPECT_EQ(walk.entries[i].group, want[i].group) << i;
        EXPECT_EQ(walk.entries[i].mtime, want[i].mtime) << i;
    }
}

TEST(PaxScope, EmptyValueInTheEntryRecordsBringsBackTheHeaderField) {
    const std::vector<uint8_t> bytes = TarBuilder()
                                           .Entry(PaxHeader('g'), Record("uname", "global-owner"))
                                           .Entry(PaxHeader('x'), Record("uname", ""))
                                           .Entry(File("one"))
                                           .End()
                                           .Bytes();
    const Walked walk = WalkBytes(bytes);
    ASSERT_EQ(walk.entries.size(), 1u);
    EXPECT_EQ(walk.entries[0].owner, "alice");
}

// What one 'x' block does to the regular file after it.
struct KeyCase {
    std::string what;
    uint16_t archiveKind;
    std::string records;
    EntrySnapshot want; // mode and checksum are not compared
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.what;
}

EntrySnapshot Want(const std::string& name, uint64_t size, uint32_t mtime, const std::string& owner,
                   const std::string& group, char type = '0') {
    EntrySnapshot e;
    e.name = name;
    e.typeFlag = type;
    e.size = size;
    e.mtime = mtime;
    e.owner = owner;
    e.group = group;
    return e;
}

std::vector<KeyCase> KeyCases() {
    const std::string longPath = std::string(300, 'p') + "/" + std::string(299, 'n');
    const std::string longOwner(70, 'o');
    return {
        {"path longer than any header holds", kUstarTar, Record("path", longPath),
         Want(longPath, 0, 1000000000, "alice", "staff")},
        {"path of a folder", kUstarTar, Record("path", "some/folder/"),
         Want("some/folder/", 0, 1000000000, "alice", "staff", '?')},
        {"path that is not ASCII, bytes as they stand", kUstarTar,
         Record("path", "caf\xc3\xa9/\xe2\x82\xac.txt"),
         Want("caf\xc3\xa9/\xe2\x82\xac.txt", 0, 1000000000, "alice", "staff")},
        {"size past 8 GiB", kUstarTar, Record("size", "9663688761"),
         Want("file", 9663688761ull, 1000000000, "alice", "staff")},
        {"mtime fraction dropped", kUstarTar, Record("mtime", "1234567890.999999"),
         Want("file", 0, 1234567890, "alice", "staff")},
        {"mtime before 1970", kUstarTar, Record("mtime", "-86400.5"),
         Want("file", 0, 0, "alice", "staff")},
        {"mtime past 32 bits held at the largest", kUstarTar, Record("mtime", "8589934597"),
         Want("file", 0, 0xFFFFFFFFu, "alice", "staff")},
        {"owner and group names not cut", kUstarTar,
         Record("uname", longOwner) + Record("gname", longOwner + "g"),
         Want("file", 0, 1000000000, longOwner, longOwner + "g")},
        {"numbers name the owner of an old-style archive", kOldStyleTar,
         Record("uid", "4294967296") + Record("gid", "8") + Record("uname", "ignored"),
         Want("file", 0, 1000000000, "40000000000", "0000010")},
        {"keys of no use passed over", kUstarTar,
         Record("atime", "x.y") + Record("SCHILY.xattr.user.a", "=\n=") + Record("comment", "") +
             Record("LIBARCHIVE.creationtime", "1"),
         Want("file", 0, 1000000000, "alice", "staff")},
        {"the last of a repeated key wins", kUstarTar,
         Record("path", "first") + Record("path", "second"),
         Want("second", 0, 1000000000, "alice", "staff")},
        {"NUL padding after the records", kUstarTar,
         Record("path", "padded") + std::string(40, '\0'),
         Want("padded", 0, 1000000000, "alice", "staff")},
        {"value holding '=' and spaces", kUstarTar, Record("path", "a = b"),
         Want("a = b", 0, 1000000000, "alice", "staff")},
    };
}

class PaxKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(PaxKeys, ChangeTheEntryThatFollows) {
    const KeyCase& c = GetParam();
    const TarMagic magic = c.archiveKind == kUstarTar ? TarMagic::kUstar : TarMagic::kGnu;
    const std::vector<uint8_t> bytes = TarBuilder()
                                           .Entry(PaxHeader('x').Magic(magic), c.records)
                                           .Header(File("file").Magic(magic))
                                           .End()
                                           .Bytes();
    RawTarInput input(bytes, c.archiveKind);
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 0);
    EntrySnapshot got = EntrySnapshot::Of(*input.entry());
    got.mode.clear();
    got.checksumText.clear();
    got.baseNameIndex = 0;
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(input.entry()->storedSize, c.want.size) << "the data is read by the record's size";
    EXPECT_TRUE(input.NeighboursIntact());
}

INSTANTIATE_TEST_SUITE_P(Records, PaxKeys, testing::ValuesIn(KeyCases()),
                         [](const testing::TestParamInfo<KeyCase>& test) {
                             return CaseName(test.param.what);
                         });

TEST(PaxSize, DataIsPassedOverByTheRecordsSizeNotTheHeaders) {
    const std::string data(1300, 'd');
    const std::vector<uint8_t> bytes = TarBuilder()
                                           .Entry(PaxHeader('x'), Record("size", "1300"))
                                           .Header(File("big", 1))
                                           .Data(data)
                                           .Entry(File("after", 3), "abc")
                                           .End()
                                           .Bytes();
    const Walked walk = WalkBytes(bytes);
    EXPECT_EQ(walk.end, 2);
    ASSERT_EQ(walk.entries.size(), 2u);
    EXPECT_EQ(walk.entries[0].size, 1300u);
    EXPECT_EQ(walk.entries[1].name, "after");
}

// Record blocks that cannot be trusted: the entry is not used, and nothing after it is read.
struct MalformedCase {
    std::string what;
    char type;
    std::string records;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.what;
}

const MalformedCase kMalformed[] = {
    {"length that is not a number", 'x', "ab path=name\n"},
    {"length with no space after it", 'x', "12path=name\n"},
    {"no length at all", 'x', " path=name\n"},
    {"length shorter than the record", 'x', "10 path=name\n"},
    {"length longer than the record, ending inside the next", 'x',
     "14 path=name\n" + Record("uid", "1")},
    {"length running past the block", 'x', "99 path=name\n"},
    {"length of more digits than any block needs", 'x', "00000000013 path=x\n"},
    {"length too short to hold a key", 'x', "3 \n"},
    {"no '='", 'x', "12 pathname\n"},
    {"empty key", 'x', "9 =value\n"},
    {"size that is not a number", 'x', Record("size", "12k")},
    {"size with a sign", 'x', Record("size", "+12")},
    {"size past 64 bits", 'x', Record("size", "18446744073709551616")},
    {"mtime that is not a number", 'x', Record("mtime", "yesterday")},
    {"mtime with two points", 'x', Record("mtime", "1.2.3")},
    {"mtime of a sign alone", 'x', Record("mtime", "-")},
    {"uid that is not a number", 'x', Record("uid", "1000x")},
    {"gid with a space", 'x', Record("gid", " 50")},
    {"good record, then a bad one", 'x', Record("path", "good") + "8 nokey\n"},
    {"sparse offset without its length", 'x', Record("GNU.sparse.offset", "0")},
    {"sparse length without its offset", 'x', Record("GNU.sparse.numbytes", "10")},
    {"malformed global block", 'g', Record("uname", "x") + "zz\n"},
    {"global size that is not a number", 'g', Record("size", "none")},
};

class PaxMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(PaxMalformed, MakesTheEntryUnusable) {
    const MalformedCase& c = GetParam();
    const std::vector<uint8_t> bytes = TarBuilder()
                                           .Entry(PaxHeader(c.type), c.records)
                                           .Entry(File("file", 3), "abc")
                                           .End()
                                           .Bytes();
    RawTarInput input(bytes);
    EXPECT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 1);
    EXPECT_EQ(input.fp()->failed, 0) << "a bad header, not a failed read";
    EXPECT_TRUE(input.NeighboursIntact());
}

INSTANTIATE_TEST_SUITE_P(Records, PaxMalformed, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<MalformedCase>& test) {
                             return CaseName(test.param.what);
                         });

// A block size past the bound is refused before anything of it is read or allocated.
TEST(PaxBlockBound, SizePastTheBoundIsRefusedUnread) {
    const std::vector<uint8_t> bytes =
        TarBuilder().Header(PaxHeader('x').Size(kMaxPaxBlockSize + 1)).End(4).Bytes();
    RawTarInput input(bytes);
    EXPECT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 1);
    EXPECT_EQ(input.stream().position, 512u);
    EXPECT_EQ(input.entry()->records->local.data, nullptr);
}

TEST(PaxBlockBound, BlockAtTheBoundIsRead) {
    std::string records = Record("path", "bounded");
    records += std::string(kMaxPaxBlockSize - records.size(), '\0');
    const std::vector<uint8_t> bytes =
        TarBuilder().Entry(PaxHeader('x'), records).Header(File("file")).End().Bytes();
    RawTarInput input(bytes);
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 0);
    EXPECT_STREQ(input.entry()->name, "bounded");
}

TEST(PaxBlockBound, InputEndingInsideTheRecordsIsAnEndedInput) {
    std::vector<uint8_t> bytes = TarBuilder().Entry(PaxHeader('x'), std::string(600, '\0')).Bytes();
    bytes.resize(1024);
    RawTarInput input(bytes);
    EXPECT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 1);
    EXPECT_NE(input.fp()->atEnd, 0);
}

// Through the entry points: the files before a malformed block are listed, and the listing ends
// at it with result 1, as at a header that is unusable; the entry after it is not reached.
TEST(PaxMalformedListing, ListsTheFilesBeforeItAndEndsWithResultOne) {
    const std::vector<uint8_t> bytes = TarBuilder()
                                           .Entry(File("first", 3), "abc")
                                           .Entry(PaxHeader('x'), "12 pathname\n")
                                           .Entry(File("second", 3), "abc")
                                           .End()
                                           .Bytes();
    MemoryStream stream(bytes);
    FilterSession session(stream);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
    EXPECT_EQ(session.ListToEnd(), 1);
    const std::vector<ListedEntry> listed = ReportedEntries(session.host().calls());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].fields[0].Narrow(), "first");
}

} // namespace
} // namespace kelpa::test

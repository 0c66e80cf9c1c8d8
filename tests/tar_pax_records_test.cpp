// pax extended headers read as part of an entry's header sequence: which values apply to which
// entry ('x' for the next one only, 'g' until a later 'g' gives the key again), how each used key
// changes the entry, and records that are malformed, past their bounds or carry a sparse map
// that cannot be used: each is passed over and told, the entry read with what was usable and the
// stream left at its data, without reading past the block or writing outside the entry.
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
    Outcome end = Outcome::kOk;
};

// Entry after entry as the listing goes: headers in one step, stored data read and dropped.
Walked Walk(RawTarInput& input) {
    Walked walk;
    for (;;) {
        walk.end = ReadEntryHeaders(input.entry(), input.fp());
        if (walk.end != Outcome::kOk) {
            return walk;
        }
        walk.entries.push_back(EntrySnapshot::Of(*input.entry()));
        for (uint64_t left = input.entry()->storedSize; left > 0;
             left -= std::min<uint64_t>(left, 512)) {
            if (ReadBlock(512, input.fp()) != 512) {
                walk.end = Outcome::kReadError;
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
            .Entry(PaxHeader('g'),
                   PaxRecord("uname", "global-owner") + PaxRecord("gname", "global"))
            .Entry(File("one"))
            .Entry(PaxHeader('x'), PaxRecord("uname", "own-owner") + PaxRecord("path", "renamed"))
            .Entry(File("two"))
            .Entry(File("three"))
            .Entry(PaxHeader('g'), PaxRecord("gname", "second-global") + PaxRecord("mtime", "5"))
            .Entry(File("four"))
            .Entry(PaxHeader('g'), PaxRecord("uname", "") + PaxRecord("path", "global-path"))
            .Entry(File("five"))
            .End()
            .Bytes();
    const Walked walk = WalkBytes(bytes);
    EXPECT_EQ(walk.end, Outcome::kEnd);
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
        // An empty global value deletes the field, the header's own too, as an entry's own does.
        {"global-path", "", "second-global", 5},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(walk.entries[i].name, want[i].name) << i;
        EXPECT_EQ(walk.entries[i].owner, want[i].owner) << i;
        EXPECT_EQ(walk.entries[i].group, want[i].group) << i;
        EXPECT_EQ(walk.entries[i].mtime, want[i].mtime) << i;
    }
}

// An empty value deletes the field, as POSIX has it: the global value and the header's own.
TEST(PaxScope, EmptyValueInTheEntryRecordsDeletesTheField) {
    const std::vector<uint8_t> bytes =
        TarBuilder()
            .Entry(PaxHeader('g'), PaxRecord("uname", "global-owner"))
            .Entry(PaxHeader('x'), PaxRecord("uname", ""))
            .Entry(File("one"))
            .Entry(PaxHeader('x'), PaxRecord("gname", "") + PaxRecord("mtime", ""))
            .Entry(File("two"))
            .End()
            .Bytes();
    const Walked walk = WalkBytes(bytes);
    ASSERT_EQ(walk.entries.size(), 2u);
    EXPECT_EQ(walk.entries[0].owner, "");
    EXPECT_EQ(walk.entries[0].group, "staff");
    EXPECT_EQ(walk.entries[1].owner, "global-owner");
    EXPECT_EQ(walk.entries[1].group, "");
    EXPECT_EQ(walk.entries[1].mtime, 0u);
}

// An empty global value deletes the field for every later entry, the header's own value too,
// until a later global block gives the key again; an entry's own value still wins over it.
TEST(PaxScope, EmptyGlobalValueDeletesTheFieldUntilGivenAgain) {
    const std::vector<uint8_t> bytes =
        TarBuilder()
            .Entry(PaxHeader('g'), PaxRecord("uname", "a") + PaxRecord("mtime", "5"))
            .Entry(File("one"))
            .Entry(File("two"))
            .Entry(PaxHeader('g'), PaxRecord("uname", "") + PaxRecord("mtime", ""))
            .Entry(File("three"))
            .Entry(PaxHeader('x'), PaxRecord("uname", "own"))
            .Entry(File("four"))
            .Entry(File("five"))
            .Entry(PaxHeader('g'), PaxRecord("uname", "b"))
            .Entry(File("six"))
            .End()
            .Bytes();
    const Walked walk = WalkBytes(bytes);
    struct Want {
        std::string owner;
        uint32_t mtime;
    };
    const std::vector<Want> want = {{"a", 5}, {"a", 5}, {"", 0}, {"own", 0}, {"", 0}, {"b", 0}};
    ASSERT_EQ(walk.entries.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(walk.entries[i].owner, want[i].owner) << i;
        EXPECT_EQ(walk.entries[i].mtime, want[i].mtime) << i;
        EXPECT_EQ(walk.entries[i].group, "staff") << i;
    }
}

// Two fields an entry cannot do without keep the header's value when emptied: an entry with no
// name could be handed out nowhere, and a size of none would read the data as headers.
TEST(PaxScope, EmptyPathAndSizeLeaveTheHeadersOwn) {
    const std::vector<uint8_t> bytes =
        TarBuilder()
            .Entry(PaxHeader('x'), PaxRecord("path", "") + PaxRecord("size", ""))
            .Entry(File("file", 3), "abc")
            .Entry(File("after"))
            .End()
            .Bytes();
    const Walked walk = WalkBytes(bytes);
    ASSERT_EQ(walk.entries.size(), 2u);
    EXPECT_EQ(walk.entries[0].name, "file");
    EXPECT_EQ(walk.entries[0].size, 3u);
    EXPECT_EQ(walk.entries[1].name, "after");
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
        {"path longer than any header holds", kUstarTar, PaxRecord("path", longPath),
         Want(longPath, 0, 1000000000, "alice", "staff")},
        {"path of a folder", kUstarTar, PaxRecord("path", "some/folder/"),
         Want("some/folder/", 0, 1000000000, "alice", "staff", '?')},
        {"path that is not ASCII, bytes as they stand", kUstarTar,
         PaxRecord("path", "caf\xc3\xa9/\xe2\x82\xac.txt"),
         Want("caf\xc3\xa9/\xe2\x82\xac.txt", 0, 1000000000, "alice", "staff")},
        {"size past 8 GiB", kUstarTar, PaxRecord("size", "9663688761"),
         Want("file", 9663688761ull, 1000000000, "alice", "staff")},
        {"mtime fraction dropped", kUstarTar, PaxRecord("mtime", "1234567890.999999"),
         Want("file", 0, 1234567890, "alice", "staff")},
        {"mtime before 1970", kUstarTar, PaxRecord("mtime", "-86400.5"),
         Want("file", 0, 0, "alice", "staff")},
        {"mtime past 32 bits held at the largest", kUstarTar, PaxRecord("mtime", "8589934597"),
         Want("file", 0, 0xFFFFFFFFu, "alice", "staff")},
        // A time's leading number is taken, whatever follows it.
        {"mtime with a letter after the fraction", kUstarTar,
         PaxRecord("mtime", "1748089464.951928467a"),
         Want("file", 0, 1748089464, "alice", "staff")},
        {"mtime fraction with letters", kUstarTar, PaxRecord("mtime", "1234.5ab"),
         Want("file", 0, 1234, "alice", "staff")},
        {"mtime with two points", kUstarTar, PaxRecord("mtime", "1234.2.3"),
         Want("file", 0, 1234, "alice", "staff")},
        {"mtime with an exponent", kUstarTar, PaxRecord("mtime", "12e5"),
         Want("file", 0, 12, "alice", "staff")},
        {"mtime before 1970 with letters", kUstarTar, PaxRecord("mtime", "-86400x"),
         Want("file", 0, 0, "alice", "staff")},
        {"owner and group names not cut", kUstarTar,
         PaxRecord("uname", longOwner) + PaxRecord("gname", longOwner + "g"),
         Want("file", 0, 1000000000, longOwner, longOwner + "g")},
        {"numbers name the owner of an old-style archive", kOldStyleTar,
         PaxRecord("uid", "4294967296") + PaxRecord("gid", "8") + PaxRecord("uname", "ignored"),
         Want("file", 0, 1000000000, "40000000000", "0000010")},
        {"keys of no use passed over", kUstarTar,
         PaxRecord("atime", "x.y") + PaxRecord("SCHILY.xattr.user.a", "=\n=") +
             PaxRecord("comment", "") + PaxRecord("LIBARCHIVE.creationtime", "1"),
         Want("file", 0, 1000000000, "alice", "staff")},
        {"the last of a repeated key wins", kUstarTar,
         PaxRecord("path", "first") + PaxRecord("path", "second"),
         Want("second", 0, 1000000000, "alice", "staff")},
        {"NUL padding after the records", kUstarTar,
         PaxRecord("path", "padded") + std::string(40, '\0'),
         Want("padded", 0, 1000000000, "alice", "staff")},
        {"value holding '=' and spaces", kUstarTar, PaxRecord("path", "a = b"),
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
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
    EntrySnapshot got = EntrySnapshot::Of(*input.entry());
    EXPECT_EQ(got, c.want);
    EXPECT_FALSE(EntryRecordsDamaged(*input.entry()));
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
                                           .Entry(PaxHeader('x'), PaxRecord("size", "1300"))
                                           .Header(File("big", 1))
                                           .Data(data)
                                           .Entry(File("after", 3), "abc")
                                           .End()
                                           .Bytes();
    const Walked walk = WalkBytes(bytes);
    EXPECT_EQ(walk.end, Outcome::kEnd);
    ASSERT_EQ(walk.entries.size(), 2u);
    EXPECT_EQ(walk.entries[0].size, 1300u);
    EXPECT_EQ(walk.entries[1].name, "after");
}

// Records that are malformed are passed over, or, when the framing is lost, the rest of their
// block: the entry is read with the values that were usable, its data by its header's size, and
// the damage is told (EntryRecordsDamaged) for the listing to report.
struct MalformedCase {
    std::string what;
    std::string records;
    std::string name;  // the path when the good record after the bad one is used
    uint32_t mtime;    // the header's (1000000000) when the bad mtime is passed over
    std::string owner; // "bob" when the good record before the bad one is used
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.what;
}

const std::string kGood = PaxRecord("uname", "bob");
const std::string kAfter = PaxRecord("path", "renamed");
const MalformedCase kMalformed[] = {
    // A value that is not what its key needs: that record alone is passed over.
    {"mtime that is not a number", kGood + PaxRecord("mtime", "yesterday") + kAfter, "renamed",
     1000000000, "bob"},
    // A time that does not begin with its number.
    {"mtime with a plus sign", kGood + PaxRecord("mtime", "+1234") + kAfter, "renamed", 1000000000,
     "bob"},
    {"mtime after a space", kGood + PaxRecord("mtime", " 1234") + kAfter, "renamed", 1000000000,
     "bob"},
    {"mtime of a fraction alone", kGood + PaxRecord("mtime", ".5") + kAfter, "renamed", 1000000000,
     "bob"},
    {"mtime of a sign alone", kGood + PaxRecord("mtime", "-") + kAfter, "renamed", 1000000000,
     "bob"},
    // A key is text: one holding a NUL is malformed, framed as it is.
    {"key holding a NUL",
     kGood + PaxRecord(std::string("SCHILY.xattr.null\0", 18), "fizzbuzz") + kAfter, "renamed",
     1000000000, "bob"},
    {"size that is not a number", kGood + PaxRecord("size", "12k") + kAfter, "renamed", 1000000000,
     "bob"},
    {"size with a sign", kGood + PaxRecord("size", "+12") + kAfter, "renamed", 1000000000, "bob"},
    {"size past 64 bits", kGood + PaxRecord("size", "18446744073709551616") + kAfter, "renamed",
     1000000000, "bob"},
    // A value past its bound is passed over as a malformed one is.
    {"size of 2^63", kGood + PaxRecord("size", "9223372036854775808") + kAfter, "renamed",
     1000000000, "bob"},
    {"owner past its bound", PaxRecord("uname", std::string(kMaxPaxOwnerLength + 1, 'o')) + kAfter,
     "renamed", 1000000000, "alice"},
    {"uid that is not a number", kGood + PaxRecord("uid", "1000x") + kAfter, "renamed", 1000000000,
     "bob"},
    {"gid with a space", kGood + PaxRecord("gid", " 50") + kAfter, "renamed", 1000000000, "bob"},
    // The framing lost: nothing after the bad record is read.
    {"length that is not a number", kGood + "ab path=name\n" + kAfter, "file", 1000000000, "bob"},
    {"length with no space after it", kGood + "12path=name\n" + kAfter, "file", 1000000000, "bob"},
    {"no length at all", kGood + " path=name\n" + kAfter, "file", 1000000000, "bob"},
    {"length shorter than the record", kGood + "10 path=name\n" + kAfter, "file", 1000000000,
     "bob"},
    {"length longer than the record, ending inside the next", kGood + "14 path=name\n" + kAfter,
     "file", 1000000000, "bob"},
    {"length running past the block", kGood + "99 path=name\n", "file", 1000000000, "bob"},
    {"length too short to hold a key", kGood + "3 \n" + kAfter, "file", 1000000000, "bob"},
    {"no '='", kGood + "12 pathname\n" + kAfter, "file", 1000000000, "bob"},
    {"empty key", kGood + "9 =value\n" + kAfter, "file", 1000000000, "bob"},
    {"record ending in NUL instead of a newline",
     kGood + "17 path=renamed" + std::string(1, '\0') + PaxRecord("mtime", "5"), "file", 1000000000,
     "bob"},
    {"record ending without its newline", kGood + "4 x=", "file", 1000000000, "bob"},
    {"bad record first, good ones after", "8 nokey\n" + kGood + kAfter, "file", 1000000000,
     "alice"},
};

class PaxMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(PaxMalformed, IsPassedOverAndTheEntryReadWithWhatWasUsable) {
    const MalformedCase& c = GetParam();
    const std::vector<uint8_t> bytes = TarBuilder()
                                           .Entry(PaxHeader('x'), c.records)
                                           .Entry(File("file", 3), "abc")
                                           .Entry(File("next", 1), "z")
                                           .End()
                                           .Bytes();
    const Walked walk = WalkBytes(bytes);
    EXPECT_EQ(walk.end, Outcome::kEnd) << "the entry after is reached";
    ASSERT_EQ(walk.entries.size(), 2u);
    EXPECT_EQ(walk.entries[0].name, c.name);
    EXPECT_EQ(walk.entries[0].size, 3u);
    EXPECT_EQ(walk.entries[0].mtime, c.mtime);
    EXPECT_EQ(walk.entries[0].owner, c.owner);
    EXPECT_EQ(walk.entries[1].name, "next");
}

TEST_P(PaxMalformed, IsToldOnceForItsEntryOnly) {
    const std::vector<uint8_t> bytes = TarBuilder()
                                           .Entry(PaxHeader('x'), GetParam().records)
                                           .Entry(File("file", 3), "abc")
                                           .Entry(File("next", 1), "z")
                                           .End()
                                           .Bytes();
    RawTarInput input(bytes);
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_TRUE(EntryRecordsDamaged(*input.entry()));
    EXPECT_EQ(input.fp()->reader.failed, 0) << "a bad record, not a failed read";
    ASSERT_EQ(ReadBlock(512, input.fp()), 512);
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_FALSE(EntryRecordsDamaged(*input.entry()));
    EXPECT_TRUE(input.NeighboursIntact());
}

INSTANTIATE_TEST_SUITE_P(Records, PaxMalformed, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<MalformedCase>& test) {
                             return CaseName(test.param.what);
                         });

// A global block's malformed record is passed over as an entry's is; the values before it hold
// for every later entry.
TEST(PaxMalformedGlobal, ValuesBeforeTheBadRecordHold) {
    const std::vector<uint8_t> bytes =
        TarBuilder()
            .Entry(PaxHeader('g'),
                   PaxRecord("uname", "global") + "zz\n" + PaxRecord("gname", "lost"))
            .Entry(File("one"))
            .Entry(PaxHeader('g'), PaxRecord("uname", "second") + PaxRecord("mtime", "none"))
            .Entry(File("two"))
            .End()
            .Bytes();
    const Walked walk = WalkBytes(bytes);
    ASSERT_EQ(walk.entries.size(), 2u);
    EXPECT_EQ(walk.entries[0].owner, "global");
    EXPECT_EQ(walk.entries[0].group, "staff");
    EXPECT_EQ(walk.entries[1].owner, "second");
    EXPECT_EQ(walk.entries[1].mtime, 1000000000u);
}

// A sparse map that cannot be read, or cannot place the data, is passed over and told: the entry
// is read with what was usable (its name and size), the stream stands at its data, and the walk
// does not hand the entry out for a copy. Pairs of the old form without the record that makes the
// entry sparse leave a plain file.
struct SparseMapCase {
    std::string what;
    std::string records;
    std::string data; // the stored segments
    bool sparse;      // the entry is a sparse file, which cannot be copied
    uint64_t size;
};

void PrintTo(const SparseMapCase& c, std::ostream* os) {
    *os << c.what;
}

uint64_t PaddedBytes(uint64_t size) {
    return (size + 511) / 512 * 512;
}

std::vector<SparseMapCase> UnusableMaps() {
    return {
        {"sparse offset without its length", PaxRecord("GNU.sparse.offset", "0"), "abc", false, 3},
        {"sparse length without its offset", PaxRecord("GNU.sparse.numbytes", "10"), "abc", false,
         3},
        {"sparse map with a letter", SparseMapRecords("0,1x", 9), "a", true, 9},
        {"sparse map of an odd count", SparseMapRecords("0,1,5", 9), "a", true, 9},
        {"sparse map passing the size", SparseMapRecords("0,5,8,5", 10), "helloworld", true, 10},
        {"sparse map out of order", SparseMapRecords("20,5,0,5", 30), "helloworld", true, 30},
        {"sparse map placing more than is stored", SparseMapRecords("0,5", 10), "abc", true, 10},
        // The header's size stands.
        {"sparse map without a size",
         PaxRecord("GNU.sparse.map", "0,5") + PaxRecord("GNU.sparse.name", "sparse"), "hello", true,
         5},
        {"sparse real size of 2^63", SparseMapRecords("0,5", uint64_t{1} << 63), "hello", true, 5},
        {"sparse map past its bound", ManySparseSegments(kMaxSparseSegments + 1),
         std::string(kMaxSparseSegments + 1, 's'), true, 2 * uint64_t{kMaxSparseSegments + 1}},
    };
}

class PaxUnusableSparseMap : public testing::TestWithParam<SparseMapCase> {};

TEST_P(PaxUnusableSparseMap, LeavesTheEntryReadAndTheDamageTold) {
    const SparseMapCase& c = GetParam();
    const std::vector<uint8_t> bytes = TarBuilder()
                                           .Entry(PaxHeader('x'), c.records)
                                           .Entry(File("file"), c.data)
                                           .Entry(File("next", 1), "z")
                                           .End()
                                           .Bytes();
    RawTarInput input(bytes);
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_EQ(input.fp()->reader.failed, 0) << "a bad map, not a failed read";
    EXPECT_TRUE(EntryRecordsDamaged(*input.entry()));
    EXPECT_EQ(EntryCanBeCopied(*input.entry()), !c.sparse);
    EXPECT_EQ(input.entry()->size, c.size);
    EXPECT_STREQ(input.entry()->name, c.sparse ? "sparse" : "file");
    EXPECT_EQ(input.entry()->storedSize, c.data.size()) << "the data is placed whatever the map";
    EXPECT_LE(input.entry()->records->sparse.capacity, kMaxSparseSegments);
    for (uint64_t left = PaddedBytes(c.data.size()); left > 0; left -= 512) {
        ASSERT_EQ(ReadBlock(512, input.fp()), 512);
    }
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_STREQ(input.entry()->name, "next");
    EXPECT_FALSE(EntryRecordsDamaged(*input.entry()));
    EXPECT_TRUE(EntryCanBeCopied(*input.entry()));
    EXPECT_TRUE(input.NeighboursIntact());
}

INSTANTIATE_TEST_SUITE_P(Records, PaxUnusableSparseMap, testing::ValuesIn(UnusableMaps()),
                         [](const testing::TestParamInfo<SparseMapCase>& test) {
                             return CaseName(test.param.what);
                         });

// Records of keys of no use are passed over whatever their size: an 8 MiB extended attribute
// costs no memory, and the path after it is read.
TEST(PaxBounds, RecordOfNoUseOfAnySizeIsPassedOver) {
    const std::string records = PaxRecord("SCHILY.xattr.user.big", std::string(8 << 20, 'v')) +
                                PaxRecord("path", "renamed");
    const std::vector<uint8_t> bytes =
        TarBuilder().Entry(PaxHeader('x'), records).Header(File("file")).End().Bytes();
    RawTarInput input(bytes);
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
    EXPECT_STREQ(input.entry()->name, "renamed");
    EXPECT_FALSE(EntryRecordsDamaged(*input.entry()));
    EXPECT_LE(input.entry()->records->local.path.capacity, 64u);
}

// A kept value past its bound is never stored: it is passed over as a malformed value is, the
// header's own field stands, and the damage is told.
struct BoundCase {
    std::string what;
    std::string key;
    size_t bound;
};

TEST(PaxBounds, KeptValuesUpToTheirBoundAreReadAndPastItArePassedOver) {
    const BoundCase cases[] = {
        {"path", "path", kMaxPaxPathLength},
        {"owner", "uname", kMaxPaxOwnerLength},
        {"group", "gname", kMaxPaxOwnerLength},
        {"sparse name", "GNU.sparse.name", kMaxPaxPathLength},
    };
    for (const BoundCase& c : cases) {
        for (size_t extra : {0, 1}) {
            SCOPED_TRACE(c.what + " of " + std::to_string(c.bound + extra));
            const std::string value(c.bound + extra, 'n');
            const std::vector<uint8_t> bytes = TarBuilder()
                                                   .Entry(PaxHeader('x'), PaxRecord(c.key, value))
                                                   .Header(File("file"))
                                                   .End()
                                                   .Bytes();
            RawTarInput input(bytes);
            ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kOk);
            EXPECT_EQ(EntryRecordsDamaged(*input.entry()), extra != 0);
            const bool kept = extra == 0;
            EXPECT_EQ(input.entry()->name, kept && c.key == "path" ? value : "file");
            EXPECT_EQ(input.entry()->owner, kept && c.key == "uname" ? value : "alice");
            EXPECT_EQ(input.entry()->group, kept && c.key == "gname" ? value : "staff");
            EXPECT_LE(input.entry()->records->local.pending.capacity, 2 * (c.bound + 1));
            EXPECT_LE(input.entry()->records->local.path.capacity, 2 * (c.bound + 1));
        }
    }
}

TEST(PaxBounds, InputEndingInsideTheRecordsIsAnEndedInput) {
    std::vector<uint8_t> bytes = TarBuilder().Entry(PaxHeader('x'), std::string(600, '\0')).Bytes();
    bytes.resize(1024);
    RawTarInput input(bytes);
    EXPECT_EQ(ReadEntryHeaders(input.entry(), input.fp()), Outcome::kReadError);
    EXPECT_NE(input.fp()->reader.atEnd, 0);
}

// Solaris tar's 'X' header carries the records of a pax 'x' one.
TEST(PaxScope, SolarisExtendedHeaderIsReadAsAnEntrysOwn) {
    const std::vector<uint8_t> bytes =
        TarBuilder()
            .Entry(PaxHeader('X'), PaxRecord("mtime", "1234567890") + PaxRecord("path", "renamed"))
            .Entry(File("file", 3), "abc")
            .Entry(File("after"))
            .End()
            .Bytes();
    const Walked walk = WalkBytes(bytes);
    ASSERT_EQ(walk.entries.size(), 2u);
    EXPECT_EQ(walk.entries[0].name, "renamed");
    EXPECT_EQ(walk.entries[0].mtime, 1234567890u);
    EXPECT_EQ(walk.entries[1].name, "after");
    EXPECT_EQ(walk.entries[1].mtime, 1000000000u);
}

// Through the entry points: the entry with the bad record and the one after it are listed, the
// damage is reported once, and the listing ends with result 1.
TEST(PaxMalformedListing, ListsEveryEntryReportsOnceAndEndsWithResultOne) {
    const std::vector<uint8_t> bytes = TarBuilder()
                                           .Entry(File("first", 3), "abc")
                                           .Entry(PaxHeader('x'), "12 pathname\n")
                                           .Entry(File("second", 3), "abc")
                                           .Entry(File("third", 3), "abc")
                                           .End()
                                           .Bytes();
    MemoryStream stream(bytes);
    FilterSession session(stream);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
    EXPECT_EQ(session.ListToEnd(), 1);
    const std::vector<ListedEntry> listed = ReportedEntries(session.host().calls());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].fields[0].Narrow(), "second");
    EXPECT_EQ(FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_DAMAGED_RECORDS});
}

} // namespace
} // namespace kelpa::test

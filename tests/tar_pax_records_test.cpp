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
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 0);
    EntrySnapshot got = EntrySnapshot::Of(*input.entry());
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
                                           .Entry(PaxHeader('x'), PaxRecord("size", "1300"))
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
    {"mtime fraction with letters", kGood + PaxRecord("mtime", "1234.5ab") + kAfter, "renamed",
     1000000000, "bob"},
    {"mtime with two points", kGood + PaxRecord("mtime", "1.2.3") + kAfter, "renamed", 1000000000,
     "bob"},
    {"mtime of a sign alone", kGood + PaxRecord("mtime", "-") + kAfter, "renamed", 1000000000,
     "bob"},
    {"size that is not a number", kGood + PaxRecord("size", "12k") + kAfter, "renamed", 1000000000,
     "bob"},
    {"size with a sign", kGood + PaxRecord("size", "+12") + kAfter, "renamed", 1000000000, "bob"},
    {"size past 64 bits", kGood + PaxRecord("size", "18446744073709551616") + kAfter, "renamed",
     1000000000, "bob"},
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
    EXPECT_EQ(walk.end, 2) << "the entry after is reached";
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
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 0);
    EXPECT_TRUE(EntryRecordsDamaged(*input.entry()));
    EXPECT_EQ(input.fp()->reader.failed, 0) << "a bad record, not a failed read";
    ASSERT_EQ(ReadBlock(512, input.fp()), 512);
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 0);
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

// A sparse map that cannot be read leaves a file that cannot be rebuilt: the entry is unusable.
const MalformedCase kUnusableSparse[] = {
    {"sparse offset without its length", PaxRecord("GNU.sparse.offset", "0"), "", 0, ""},
    {"sparse length without its offset", PaxRecord("GNU.sparse.numbytes", "10"), "", 0, ""},
    {"sparse map with a letter",
     PaxRecord("GNU.sparse.map", "0,1x") + PaxRecord("GNU.sparse.realsize", "9"), "", 0, ""},
    {"sparse map of an odd count",
     PaxRecord("GNU.sparse.map", "0,1,5") + PaxRecord("GNU.sparse.realsize", "9"), "", 0, ""},
};

class PaxUnusableSparse : public testing::TestWithParam<MalformedCase> {};

TEST_P(PaxUnusableSparse, MakesTheEntryUnusable) {
    const std::vector<uint8_t> bytes = TarBuilder()
                                           .Entry(PaxHeader('x'), GetParam().records)
                                           .Entry(File("file", 3), "abc")
                                           .End()
                                           .Bytes();
    RawTarInput input(bytes);
    EXPECT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 1);
    EXPECT_EQ(input.fp()->reader.failed, 0) << "a bad header, not a failed read";
    EXPECT_TRUE(input.NeighboursIntact());
}

INSTANTIATE_TEST_SUITE_P(Records, PaxUnusableSparse, testing::ValuesIn(kUnusableSparse),
                         [](const testing::TestParamInfo<MalformedCase>& test) {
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
    ASSERT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 0);
    EXPECT_STREQ(input.entry()->name, "renamed");
    EXPECT_FALSE(EntryRecordsDamaged(*input.entry()));
    EXPECT_LE(input.entry()->records->local.path.capacity, 64u);
}

// A kept value past its bound is never stored: the entry is damaged.
struct BoundCase {
    std::string what;
    std::string key;
    size_t bound;
};

TEST(PaxBounds, KeptValuesUpToTheirBoundAreReadAndPastItTheEntryIsDamaged) {
    const BoundCase cases[] = {
        {"path", "path", kMaxPaxPathLength},
        {"owner", "uname", kMaxPaxOwnerLength},
        {"group", "gname", kMaxPaxOwnerLength},
        {"sparse name", "GNU.sparse.name", kMaxPaxPathLength},
    };
    for (const BoundCase& c : cases) {
        for (size_t extra : {0, 1}) {
            const std::vector<uint8_t> bytes =
                TarBuilder()
                    .Entry(PaxHeader('x'), PaxRecord(c.key, std::string(c.bound + extra, 'n')))
                    .Header(File("file"))
                    .End()
                    .Bytes();
            RawTarInput input(bytes);
            EXPECT_EQ(ReadEntryHeaders(input.entry(), input.fp()), extra == 0 ? 0 : 1)
                << c.what << " of " << c.bound + extra;
            EXPECT_LE(input.entry()->records->local.pending.capacity, 2 * (c.bound + 1));
            EXPECT_LE(input.entry()->records->local.path.capacity, 2 * (c.bound + 1));
        }
    }
}

TEST(PaxBounds, InputEndingInsideTheRecordsIsAnEndedInput) {
    std::vector<uint8_t> bytes = TarBuilder().Entry(PaxHeader('x'), std::string(600, '\0')).Bytes();
    bytes.resize(1024);
    RawTarInput input(bytes);
    EXPECT_EQ(ReadEntryHeaders(input.entry(), input.fp()), 1);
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

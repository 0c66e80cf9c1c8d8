// Headers written by real tools (GNU tar in five formats, bsdtar, Python's tarfile), walked as
// the listing walks them and compared with what the tool itself lists (the .expect files made
// with tests/data/make_tar_headers.py). Where the rules differ from the tool on purpose, the
// rules hold: directory names ending in '/' are '?', old-style owner and group are the raw uid
// and gid texts, and mtimes are 32-bit (a later one is the last second they hold).
#include "decode/block_reader.h"
#include "raw_tar_input.h"
#include "tar/entry_headers.h"
#include "tar/entry_records.h"
#include "tar/tar_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

struct ToolEntry {
    std::string name;
    char type;
    uint64_t size;
    uint64_t mtime;
    uint32_t uid;
    uint32_t gid;
    std::string uname;
    std::string gname;
};

std::string FixturePath(const std::string& file) {
    return std::string(KELPA_TEST_DATA) + "/tar_headers/" + file;
}

std::vector<ToolEntry> ReadExpect(const std::string& archive) {
    std::ifstream in(FixturePath(archive.substr(0, archive.size() - 4) + ".expect"));
    std::vector<ToolEntry> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string field;
        while (std::getline(fields, field, '\t')) {
            f.push_back(field);
        }
        f.resize(8);
        rows.push_back({f[0], f[1].empty() ? '\0' : f[1][0], std::stoull(f[2]), std::stoull(f[3]),
                        static_cast<uint32_t>(std::stoul(f[4])),
                        static_cast<uint32_t>(std::stoul(f[5])), f[6], f[7]});
    }
    return rows;
}

struct Walked {
    EntrySnapshot entry;
    bool longName; // the name came from a "././@LongLink" record
    bool paxPath;  // the name came from a pax path record
};

struct Walk {
    std::vector<Walked> entries;
    Outcome end = Outcome::kOk; // the result that ended the walk
};

// Entry after entry as the listing goes: each entry's headers read in one step, and its stored
// data read and dropped block by block.
Walk WalkArchive(const std::vector<uint8_t>& bytes, uint16_t archiveKind, bool headersOnly) {
    RawTarInput input(bytes, archiveKind);
    Walk walk;
    for (;;) {
        const uint64_t before = input.stream().position;
        walk.end = ReadEntryHeaders(input.entry(), input.fp());
        if (walk.end != Outcome::kOk) {
            break;
        }
        // A long name leaves more than one header block behind, a pax path a record block too.
        const bool paxPath = (input.entry()->records->local.set & kPaxPath) != 0;
        const bool longName = !paxPath && input.stream().position - before > 512;
        walk.entries.push_back({EntrySnapshot::Of(*input.entry()), longName, paxPath});
        if (headersOnly) {
            break;
        }
        for (uint64_t left = input.entry()->storedSize; left > 0;
             left -= std::min<uint64_t>(left, 512)) {
            if (ReadBlock(512, input.fp()) != 512 || input.fp()->reader.failed != 0) {
                walk.end = Outcome::kReadError;
                return walk;
            }
        }
    }
    EXPECT_TRUE(input.NeighboursIntact());
    return walk;
}

std::string OctalText(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%07o", value);
    return text;
}

// What the rules make of an entry the tool lists.
EntrySnapshot Expected(const ToolEntry& tool, uint16_t archiveKind) {
    EntrySnapshot want;
    want.name = tool.name;
    want.typeFlag = tool.type;
    // Wherever the name came from (header, long name, pax path), a name ending in '/' is a folder.
    if (want.name.empty() || want.name.back() == '/') {
        want.typeFlag = '?';
    }
    want.size = tool.size;
    // Times past 32 bits are the last second they hold.
    want.mtime = tool.mtime > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(tool.mtime);
    if (archiveKind == kUstarTar) {
        want.owner = tool.uname;
        want.group = tool.gname;
    } else {
        // GNU tar and tarfile write ids as seven octal digits and a NUL.
        want.owner = OctalText(tool.uid);
        want.group = OctalText(tool.gid);
    }
    return want;
}

struct Fixture {
    const char* archive;
    uint16_t archiveKind; // as the stream open decides it from the first header's magic
    bool headersOnly;     // a header whose data is not in the file
};

// Shown in test output in place of the bytes.
void PrintTo(const Fixture& c, std::ostream* os) {
    *os << c.archive;
}

const Fixture kFixtures[] = {
    {"gnutar_gnu.tar", kOldStyleTar, false},  {"gnutar_oldgnu.tar", kOldStyleTar, false},
    {"gnutar_ustar.tar", kUstarTar, false},   {"gnutar_posix.tar", kUstarTar, false},
    {"gnutar_v7.tar", kOldStyleTar, false},   {"bsdtar_default.tar", kUstarTar, false},
    {"bsdtar_ustar.tar", kUstarTar, false},   {"python_gnu.tar", kOldStyleTar, false},
    {"python_ustar.tar", kUstarTar, false},   {"python_gnu_huge.tar", kOldStyleTar, true},
    {"python_pax_huge.tar", kUstarTar, true},
};

class ToolHeaders : public testing::TestWithParam<Fixture> {};

TEST_P(ToolHeaders, DecodeAsTheToolListsThemWhereTheRulesAgree) {
    const Fixture& f = GetParam();
    const std::vector<uint8_t> bytes = ReadFileBytes(FixturePath(f.archive));
    ASSERT_GE(bytes.size(), 1024u);
    const bool ustarMagic = std::memcmp(bytes.data() + 257, "ustar\0", 6) == 0;
    ASSERT_EQ(ustarMagic, f.archiveKind == kUstarTar) << "the table's archive kind";

    const Walk walk = WalkArchive(bytes, f.archiveKind, f.headersOnly);
    if (!f.headersOnly) {
        EXPECT_EQ(walk.end, Outcome::kEnd) << "the walk ends at the end-of-archive block";
    }
    const std::vector<Walked>& listed = walk.entries;
    const std::vector<ToolEntry> tool = ReadExpect(f.archive);
    ASSERT_FALSE(tool.empty());
    ASSERT_EQ(listed.size(), tool.size());
    for (size_t i = 0; i < tool.size(); ++i) {
        EXPECT_EQ(listed[i].entry, Expected(tool[i], f.archiveKind)) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, ToolHeaders, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& test) {
                             const std::string file = test.param.archive;
                             return CaseName(file.substr(0, file.size() - 4));
                         });

// What the fixtures must hold for the comparison above to mean something.
TEST(ToolHeaderFixtures, CoverPrefixesLongNamesFullNamesBase256AndOldStyleOwners) {
    const Walk gnu = WalkArchive(ReadFileBytes(FixturePath("gnutar_gnu.tar")), kOldStyleTar, false);
    size_t longest = 0;
    for (const Walked& w : gnu.entries) {
        longest = w.longName ? std::max(longest, w.entry.name.size()) : longest;
    }
    EXPECT_GT(longest, 300u);

    const Walk ustar =
        WalkArchive(ReadFileBytes(FixturePath("python_ustar.tar")), kUstarTar, false);
    ASSERT_FALSE(ustar.entries.empty());
    EXPECT_EQ(ustar.entries.back().entry.name.size(), 256u); // prefix, '/' and name, whole

    const Walk huge =
        WalkArchive(ReadFileBytes(FixturePath("python_gnu_huge.tar")), kOldStyleTar, true);
    ASSERT_EQ(huge.entries.size(), 1u);
    EXPECT_GT(huge.entries[0].entry.size, 8ull << 30);
    EXPECT_EQ(huge.entries[0].entry.owner, "0001750");

    // The pax form of the same: size, name, owner and mtime only in the record block.
    const Walk pax =
        WalkArchive(ReadFileBytes(FixturePath("python_pax_huge.tar")), kUstarTar, true);
    ASSERT_EQ(pax.entries.size(), 1u);
    EXPECT_TRUE(pax.entries[0].paxPath);
    EXPECT_GT(pax.entries[0].entry.size, 8ull << 30);
    EXPECT_GT(pax.entries[0].entry.owner.size(), 32u);
    EXPECT_GT(pax.entries[0].entry.name.size(), 255u);
}

// tarfile's symbolic link with a long target and a long name: a 'K' record, an 'L' record, then
// the link's header. The target record is passed over; the link is one entry under its long name.
TEST(ToolHeaders, LinkTargetRecordBeforeNameRecordFromTarfile) {
    const std::vector<ToolEntry> tool = ReadExpect("python_gnu_link_target.tar");
    ASSERT_EQ(tool.size(), 1u);
    const Walk walk =
        WalkArchive(ReadFileBytes(FixturePath("python_gnu_link_target.tar")), kOldStyleTar, false);
    EXPECT_EQ(walk.end, Outcome::kEnd);
    ASSERT_EQ(walk.entries.size(), 1u);
    EXPECT_EQ(walk.entries[0].entry.name, tool[0].name);
    EXPECT_EQ(walk.entries[0].entry.typeFlag, tool[0].type);
    EXPECT_EQ(walk.entries[0].entry.mtime, tool[0].mtime);
    EXPECT_EQ(walk.entries[0].entry.owner, OctalText(tool[0].uid));
}

} // namespace
} // namespace kelpa::test

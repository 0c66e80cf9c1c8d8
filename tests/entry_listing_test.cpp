// The listing as a host sees it, on crafted archives: which entries are reported at which
// positions, which breaks follow them, how a call ends, and what the SavePoint and the entry
// table hold afterwards, also when the host hands back a SavePoint of its own making.
#include "filter_session.h"
#include "interface/filter_proc.h"
#include "literal_codes.h"
#include "lzw_encoder.h"
#include "platform/allocation_failure.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kelpa::test {
namespace {

SavePoint Fields(const std::array<uint8_t, 32>& save) {
    SavePoint fields;
    std::memcpy(&fields, save.data(), sizeof fields);
    return fields;
}

std::array<uint8_t, 32> Bytes(const SavePoint& fields) {
    std::array<uint8_t, 32> save;
    std::memcpy(save.data(), &fields, sizeof fields);
    return save;
}

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& raw) {
    return LzwCompress(raw, LzwEncoderOptions{});
}

constexpr size_t kTarBlock = 512;

std::string Filled(size_t size, char c) {
    return std::string(size, c);
}

// Files "file0", "file1", ... of the given sizes, each filled with its own letter.
std::vector<uint8_t> ArchiveOfSizes(const std::vector<size_t>& sizes) {
    TarBuilder archive;
    for (size_t i = 0; i < sizes.size(); ++i) {
        archive.Entry(TarHeader("file" + std::to_string(i)),
                      Filled(sizes[i], static_cast<char>('a' + i % 26)));
    }
    return archive.End().Bytes();
}

// One opened session over the given input, with the section described so that the recorder
// knows the entry layout.
struct Opened {
    explicit Opened(std::vector<uint8_t> bytes, uint16_t fileId = KELPA_FILE_ID_TAR,
                    std::string name = "input.tar")
        : input(std::move(bytes)), session(input) {
        input.fileName = std::move(name);
        opened = session.Open(fileId);
        session.Section();
        session.host().Clear();
    }
    MemoryStream input;
    FilterSession session;
    int32_t opened = -1;
};

// --- A single compressed file ---

struct SingleName {
    const char* fileName;
    const char* entryName;
};

void PrintTo(const SingleName& c, std::ostream* out) {
    *out << c.fileName;
}

const SingleName kSingleNames[] = {
    {"report.Z", "report"}, {"REPORT.z", "REPORT"}, {"a.ZZ", "a.ZZ"},
    {"x.gz", "x.gz"},       {".Z", ".Z"},           {"a.Z", "a"},
};

class SingleCompressedFile : public ::testing::TestWithParam<SingleName> {};

TEST_P(SingleCompressedFile, IsOneEntryNamedAfterTheInput) {
    const std::string text = "plain text, not an archive\n";
    Opened o(Compressed(std::vector<uint8_t>(text.begin(), text.end())), KELPA_FILE_ID_COMPRESS,
             GetParam().fileName);
    ASSERT_EQ(o.opened, 0);
    ASSERT_EQ(o.session.typeName(), "UNIX Compress");
    EXPECT_EQ(o.session.Read(), 0);
    const std::vector<ListedEntry> expected = {
        {{TextValue(GetParam().entryName), PositionValue(3, 0)}, KELPA_BREAK_ENTRY_END},
        {{}, KELPA_BREAK_LISTING_END},
    };
    EXPECT_EQ(ListedEntries(o.session.host().calls()), expected);
    EXPECT_EQ(Fields(o.session.GetSavePoint()).entryIndex, 1u);
}

INSTANTIATE_TEST_SUITE_P(Names, SingleCompressedFile, ::testing::ValuesIn(kSingleNames),
                         [](const ::testing::TestParamInfo<SingleName>& test) {
                             std::string name = test.param.fileName;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(SingleCompressedFileListing, RefusedTableGrowthSendsOnlyTheName) {
    const std::string text = "x";
    Opened o(Compressed(std::vector<uint8_t>(text.begin(), text.end())), KELPA_FILE_ID_COMPRESS,
             "one.Z");
    ASSERT_EQ(o.opened, 0);
    SavePoint save = Fields(o.session.GetSavePoint());
    save.entryIndex = save.entryCount = 64; // the next position needs a larger table
    o.session.SetSavePoint(Bytes(save));
    platform::FailAllocation(1);
    EXPECT_EQ(o.session.Read(), 1);
    platform::FailAllocation(0);
    const std::vector<ListedEntry> expected = {{{TextValue("one")}, 0}};
    EXPECT_EQ(ListedEntries(o.session.host().calls()), expected);
}

// A single compressed file is one entry, and its position comes from the SavePoint itself, so
// nothing read bounds a restored index there: an index that would grow the table is refused
// without asking the heap, while one inside the table is listed as before.
struct SingleIndexCase {
    const char* what;
    uint32_t entryIndex;
    bool listed;
};

void PrintTo(const SingleIndexCase& c, std::ostream* out) {
    *out << c.what;
}

const SingleIndexCase kSingleIndexCases[] = {
    {"InsideTheTable", 5, true},
    {"PastTheTable", 64, false},
    {"FarPastTheTable", 0x09020000, false},
};

class SingleFileRestoredIndex : public ::testing::TestWithParam<SingleIndexCase> {};

TEST_P(SingleFileRestoredIndex, GrowsNoTableForTheOneEntry) {
    const SingleIndexCase& c = GetParam();
    const std::string text = "x";
    Opened o(Compressed(std::vector<uint8_t>(text.begin(), text.end())), KELPA_FILE_ID_COMPRESS,
             "one.Z");
    ASSERT_EQ(o.opened, 0);
    SavePoint save = Fields(o.session.GetSavePoint());
    save.entryIndex = save.entryCount = c.entryIndex;
    save.nextRestart = 0x22560250; // far past the input: no bound from where the entry lies
    o.session.SetSavePoint(Bytes(save));
    const uint64_t allocationsBefore = platform::AllocationsRequested();
    EXPECT_EQ(o.session.Read(), c.listed ? 0 : 1);
    EXPECT_EQ(platform::AllocationsRequested(), allocationsBefore);
    EXPECT_EQ(Fields(o.session.GetSavePoint()).entryCapacity, 64u);
    std::vector<ListedEntry> expected = {{{TextValue("one")}, 0}};
    if (c.listed) {
        expected = {{{TextValue("one"), PositionValue(0x22560250, 0)}, KELPA_BREAK_ENTRY_END},
                    {{}, KELPA_BREAK_LISTING_END}};
    }
    EXPECT_EQ(ListedEntries(o.session.host().calls()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SingleFileRestoredIndex, ::testing::ValuesIn(kSingleIndexCases),
                         [](const ::testing::TestParamInfo<SingleIndexCase>& test) {
                             return std::string(test.param.what);
                         });

// --- TAR archives: which entries, at which positions, and how the call ends ---

struct TarListingCase {
    const char* what;
    std::vector<uint8_t> archive;
    std::vector<std::string> names;
    std::vector<Position> positions;
    int32_t result;
};

void PrintTo(const TarListingCase& c, std::ostream* out) {
    *out << c.what;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<TarListingCase> TarListingCases() {
    std::vector<TarListingCase> cases;
    cases.push_back({"EndBlockFirstListsNothing", TarBuilder().End().Bytes(), {}, {}, 0});
    cases.push_back({"OnlyRegularFilesAreListed",
                     TarBuilder()
                         .Entry(TarHeader("d/").Type('5'))
                         .Entry(TarHeader("d/f"), Filled(1000, 'f'))
                         .Entry(TarHeader("d/l").Type('2').LinkName("f"))
                         .Entry(TarHeader("d/g"), "g")
                         .Entry(TarHeader("d/slash/"), "not a file")
                         .Entry(TarHeader("d/h").Type('7'), "contiguous")
                         .End()
                         .Bytes(),
                     {"d/f", "d/g", "d/h"},
                     {{512, 0}, {2560, 0}, {4608, 0}},
                     0});
    cases.push_back(
        {"EmptyFileIsFollowedDirectlyByTheNextHeader",
         TarBuilder().Entry(TarHeader("empty")).Entry(TarHeader("next"), "n").End().Bytes(),
         {"empty", "next"},
         {{0, 0}, {512, 0}},
         0});
    // An archive that ends at an entry boundary without its end blocks ends normally.
    cases.push_back({"NoEndBlockIsANormalEnd",
                     TarBuilder().Entry(TarHeader("a"), "a").Entry(TarHeader("b"), "b").Bytes(),
                     {"a", "b"},
                     {{0, 0}, {1024, 0}},
                     0});
    // A corrupted header is passed over and reported: listing_damage_test.cpp.
    cases.push_back({"LongNameIsListedAtItsRecordsPosition",
                     TarBuilder()
                         .Entry(TarHeader("first"), "1")
                         .LongName(Filled(600, 'n'))
                         .Entry(TarHeader("ignored"), "data")
                         .End()
                         .Bytes(),
                     {"first", Filled(600, 'n')},
                     {{0, 0}, {1024, 0}},
                     0});
    // A size that no skip can pass must end the listing, not wrap around to an earlier header.
    // Where GNU tar, bsdtar and tarfile agree, the listing does as they do.
    cases.push_back(
        {"SizeLedByNulsIsZeroAndTheNextHeaderFollows",
         TarBuilder()
             .Header(TarHeader("a").Raw(tar_field::kSize, std::string(8, '\0') + "0016"))
             .Entry(TarHeader("b"), "b")
             .End()
             .Bytes(),
         {"a", "b"},
         {{0, 0}, {512, 0}},
         0});
    cases.push_back({"HeaderOnlyTypesCarryNoDataWhateverTheirSize",
                     TarBuilder()
                         .Entry(TarHeader("a"), "a")
                         .Header(TarHeader("h").Type('1').LinkName("a").Size(3))
                         .Header(TarHeader("s").Type('2').LinkName("a").Size(3))
                         .Header(TarHeader("c").Type('3').Size(512))
                         .Header(TarHeader("d/").Type('5').Size(512))
                         .Header(TarHeader("p").Type('6').Size(512))
                         .Entry(TarHeader("b"), "b")
                         .End()
                         .Bytes(),
                     {"a", "b"},
                     {{0, 0}, {3584, 0}},
                     0});
    cases.push_back({"DumpDirCarriesItsData",
                     TarBuilder()
                         .Entry(TarHeader("dump").Type('D'), std::string(600, 'Y'))
                         .Entry(TarHeader("b"), "b")
                         .End()
                         .Bytes(),
                     {"b"},
                     {{1536, 0}},
                     0});
    cases.push_back({"RegularFileNamedLikeALongNameRecordIsAFile",
                     TarBuilder()
                         .Entry(TarHeader("././@LongLink").Type('0'), "xyz")
                         .Entry(TarHeader("b"), "b")
                         .End()
                         .Bytes(),
                     {"././@LongLink", "b"},
                     {{0, 0}, {1024, 0}},
                     0});
    cases.push_back({"LongNameEndingInSlashIsAFolder",
                     TarBuilder()
                         .LongName(std::string(120, 'd') + "/")
                         .Entry(TarHeader("x"), "")
                         .Entry(TarHeader("b"), "b")
                         .End()
                         .Bytes(),
                     {"b"},
                     {{1536, 0}},
                     0});
    return cases;
}

class TarListing : public ::testing::TestWithParam<TarListingCase> {};

TEST_P(TarListing, RawInput) {
    Opened o(GetParam().archive);
    ASSERT_EQ(o.opened, 0);
    EXPECT_EQ(o.session.Read(), GetParam().result);
    const auto& calls = o.session.host().calls();
    EXPECT_EQ(ReportedNames(calls), GetParam().names);
    EXPECT_EQ(ReportedPositions(calls), GetParam().positions);
    ASSERT_FALSE(FirstArgumentsOf(calls, KELPA_OUT_BREAK).empty());
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_BREAK).back(), uint64_t{KELPA_BREAK_LISTING_END});
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR), std::vector<uint64_t>{});
}

INSTANTIATE_TEST_SUITE_P(Archives, TarListing, ::testing::ValuesIn(TarListingCases()),
                         [](const ::testing::TestParamInfo<TarListingCase>& test) {
                             return std::string(test.param.what);
                         });

TEST(TarListingEnds, CompressedInputEndingInsideTheLastFileListsItThenReportsTheCut) {
    std::vector<uint8_t> raw = TarBuilder()
                                   .Entry(TarHeader("a"), "a")
                                   .Entry(TarHeader("b"), Filled(5000, 'b'))
                                   .End()
                                   .Bytes();
    Opened o(Compressed(Cut(raw, 1024 + 512 + 3000)), KELPA_FILE_ID_COMPRESS);
    ASSERT_EQ(o.session.typeName(), "Tar");
    EXPECT_EQ(o.session.Read(), 1);
    EXPECT_EQ(ReportedNames(o.session.host().calls()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(FirstArgumentsOf(o.session.host().calls(), KELPA_OUT_BREAK),
              (std::vector<uint64_t>{KELPA_BREAK_ENTRY_END, KELPA_BREAK_ENTRY_END}));
    EXPECT_EQ(FirstArgumentsOf(o.session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_READ});
}

// A size past 32 bits is listed like any other; here its data is missing, which is found at the
// header after it.
TEST(TarListingEnds, SizeBeyond32BitsWithItsDataMissingIsListedThenReportedCut) {
    Opened o(TarBuilder()
                 .Entry(TarHeader("a"), "a")
                 .Header(TarHeader("big").Size(uint64_t{1} << 32))
                 .End()
                 .Bytes());
    EXPECT_EQ(o.session.Read(), 1);
    EXPECT_EQ(ReportedNames(o.session.host().calls()), (std::vector<std::string>{"a", "big"}));
    EXPECT_EQ(FirstArgumentsOf(o.session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_READ});
}

TEST(TarListingEnds, FurtherCallAfterTheEndListsNothingNew) {
    Opened o(TarBuilder().Entry(TarHeader("a"), "a").End().Bytes());
    EXPECT_EQ(o.session.Read(), 0);
    o.session.host().Clear();
    EXPECT_EQ(o.session.Read(), 0);
    EXPECT_EQ(ReportedNames(o.session.host().calls()), std::vector<std::string>{});
    EXPECT_EQ(FirstArgumentsOf(o.session.host().calls(), KELPA_OUT_BREAK),
              std::vector<uint64_t>{KELPA_BREAK_LISTING_END});
}

TEST(TarListingEnds, HostEndsTheCallAtTheFirstEntry) {
    Opened o(TarBuilder().Entry(TarHeader("a"), "a").Entry(TarHeader("b"), "b").End().Bytes());
    o.session.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, {1});
    EXPECT_EQ(o.session.Read(), 0);
    EXPECT_EQ(ReportedNames(o.session.host().calls()), std::vector<std::string>{"a"});
    const SavePoint save = Fields(o.session.GetSavePoint());
    EXPECT_EQ(save.entryIndex, 1u);
    EXPECT_EQ(save.entryCount, 1u);
    EXPECT_EQ(save.nextRestart, 1024u);
    o.session.host().Clear();
    EXPECT_EQ(o.session.Read(), 0);
    EXPECT_EQ(ReportedNames(o.session.host().calls()), std::vector<std::string>{"b"});
}

// Compressed input whose code stream turns invalid at an exact byte of the archive, with no
// place after it where decoding could begin afresh: the entry the damage falls in is listed as
// a cut one, the damage is reported once, and the listing ends as a damaged archive does.
struct InvalidCodeCase {
    const char* what;
    size_t validBytes;
    std::vector<std::string> names;
};

void PrintTo(const InvalidCodeCase& c, std::ostream* out) {
    *out << c.what;
}

// Entries: "a" (header at 0, one data block), "b" (header at 1024, 3000 bytes), "c" at 4608.
const InvalidCodeCase kInvalidCodeCases[] = {
    {"InTheDataOfAnEntry", 1024 + 512 + 1000, {"a", "b"}},
    {"InTheHeaderAfterAnEntry", 4608 + 200, {"a", "b"}},
    {"InTheDataOfTheLastEntry", 5120 + 200, {"a", "b", "c"}},
};

class InvalidCompressedData : public ::testing::TestWithParam<InvalidCodeCase> {};

TEST_P(InvalidCompressedData, ReportsTheDamageOnceAfterTheEntriesBeforeIt) {
    const std::vector<uint8_t> raw = TarBuilder()
                                         .Entry(TarHeader("a"), "a")
                                         .Entry(TarHeader("b"), Filled(3000, 'b'))
                                         .Entry(TarHeader("c"), "c")
                                         .End()
                                         .Bytes();
    Opened o(LiteralsThenInvalidCode(raw, GetParam().validBytes), KELPA_FILE_ID_COMPRESS);
    ASSERT_EQ(o.opened, 0);
    EXPECT_EQ(o.session.Read(), 1);
    const auto& calls = o.session.host().calls();
    EXPECT_EQ(ReportedNames(calls), GetParam().names);
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_DAMAGED_STREAM});
    std::vector<uint64_t> breaks(GetParam().names.size(), KELPA_BREAK_ENTRY_END);
    breaks.push_back(KELPA_BREAK_LISTING_END);
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_BREAK), breaks);
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidCompressedData, ::testing::ValuesIn(kInvalidCodeCases),
                         [](const ::testing::TestParamInfo<InvalidCodeCase>& test) {
                             return std::string(test.param.what);
                         });

TEST(TarListingEnds, SavePointBeyondTheInputReportsAReadError) {
    Opened o(Compressed(ArchiveOfSizes({10, 10})), KELPA_FILE_ID_COMPRESS);
    SavePoint save = Fields(o.session.GetSavePoint());
    save.nextLogical = 1u << 20;
    o.session.SetSavePoint(Bytes(save));
    EXPECT_EQ(o.session.Read(), 1);
    EXPECT_EQ(FirstArgumentsOf(o.session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_READ});
    EXPECT_TRUE(ReportedNames(o.session.host().calls()).empty());
    EXPECT_EQ(Fields(o.session.GetSavePoint()).nextLogical, 1u << 20) << "SavePoint unchanged";
}

// --- Checkpoints on compressed input ---

// The break types a whole listing call produces when the host answers 0 to every break.
std::vector<uint64_t> ExpectedBreaks(size_t entries, size_t firstCheckpointAfter) {
    std::vector<uint64_t> types;
    for (size_t i = 1; i <= entries; ++i) {
        types.push_back(KELPA_BREAK_ENTRY_END);
        if (i >= firstCheckpointAfter) {
            types.push_back(KELPA_BREAK_CHECKPOINT);
        }
    }
    types.push_back(KELPA_BREAK_LISTING_END);
    return types;
}

TEST(Checkpoint, FirstOfferAfter151BlocksThenAfterEveryEntry) {
    // Five blocks per entry with its header: 155 blocks after the 31st.
    Opened o(Compressed(ArchiveOfSizes(std::vector<size_t>(40, 2000))), KELPA_FILE_ID_COMPRESS);
    EXPECT_EQ(o.session.Read(), 0);
    EXPECT_EQ(FirstArgumentsOf(o.session.host().calls(), KELPA_OUT_BREAK), ExpectedBreaks(40, 31));
}

TEST(Checkpoint, NeverBeforeTheThirdEntryOfTheCall) {
    Opened o(Compressed(ArchiveOfSizes({80000, 80000, 10, 10})), KELPA_FILE_ID_COMPRESS);
    EXPECT_EQ(o.session.Read(), 0);
    EXPECT_EQ(FirstArgumentsOf(o.session.host().calls(), KELPA_OUT_BREAK), ExpectedBreaks(4, 3));
}

TEST(Checkpoint, AnsweredOfferEndsTheCallAndTheNextGoesOn) {
    Opened o(Compressed(ArchiveOfSizes(std::vector<size_t>(40, 2000))), KELPA_FILE_ID_COMPRESS);
    o.session.host().QueueBreakAnswers(KELPA_BREAK_CHECKPOINT, {1});
    EXPECT_EQ(o.session.Read(), 0);
    EXPECT_EQ(ReportedNames(o.session.host().calls()).size(), 31u);
    o.session.host().Clear();
    EXPECT_EQ(o.session.Read(), 0);
    const auto names = ReportedNames(o.session.host().calls());
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(names.front(), "file31");
}

TEST(Checkpoint, RawInputIsNeverOffered) {
    Opened o(ArchiveOfSizes(std::vector<size_t>(40, 2000)));
    EXPECT_EQ(o.session.Read(), 0);
    for (uint64_t type : FirstArgumentsOf(o.session.host().calls(), KELPA_OUT_BREAK)) {
        EXPECT_NE(type, uint64_t{KELPA_BREAK_CHECKPOINT});
    }
}

// --- The entry table ---

TEST(EntryTable, DoublesAtThe65thAndThe129thPosition) {
    Opened o(ArchiveOfSizes(std::vector<size_t>(130, 0)));
    std::vector<uint32_t> capacities;
    o.session.host().breakAnswer = [](uint32_t type) { return type == KELPA_BREAK_ENTRY_END; };
    for (int call = 0; call < 130; ++call) {
        ASSERT_EQ(o.session.Read(), 0);
        capacities.push_back(Fields(o.session.GetSavePoint()).entryCapacity);
    }
    EXPECT_EQ(capacities[63], 64u);
    EXPECT_EQ(capacities[64], 128u);
    EXPECT_EQ(capacities[127], 128u);
    EXPECT_EQ(capacities[128], 256u);
    EXPECT_EQ(o.session.ExtractIndex(129).word, 0);
}

TEST(EntryTable, RefusedGrowthReportsAfterTheFieldsAndKeepsTheIndex) {
    Opened o(ArchiveOfSizes(std::vector<size_t>(66, 1)));
    o.session.host().breakAnswer = [](uint32_t type) { return type == KELPA_BREAK_ENTRY_END; };
    for (int call = 0; call < 64; ++call) {
        ASSERT_EQ(o.session.Read(), 0);
    }
    o.session.host().Clear();
    platform::FailAllocation(1);
    EXPECT_EQ(o.session.Read(), 1);
    platform::FailAllocation(0);
    const auto& calls = o.session.host().calls();
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_READ});
    EXPECT_EQ(CallsOf(calls, KELPA_OUT_FIELD_DATA).size(), 2u) << "size and time, no position";
    const SavePoint save = Fields(o.session.GetSavePoint());
    EXPECT_EQ(save.entryIndex, 64u);
    EXPECT_EQ(save.entryCapacity, 64u);
    EXPECT_EQ(save.nextRestart, 65u * 1024u);
    // The earlier entries stay where they were recorded.
    EXPECT_EQ(o.session.ExtractIndex(63).bytes, std::vector<uint8_t>{'a' + 63 % 26});
}

// A SavePoint comes back from the host as it likes: its index, count and capacity decide what
// is listed again, but never where a position is stored or read.
TEST(EntryTable, RestoredSavePointCannotMovePositionsOutsideTheTable) {
    // The first entry's data puts the others far enough into the archive for index 5000.
    Opened o(ArchiveOfSizes({6000 * kTarBlock, 1, 1, 1}));
    SavePoint save = Fields(o.session.GetSavePoint());
    save.nextRestart = (1 + 6000) * kTarBlock;
    save.entryIndex = 5000;
    save.entryCount = 5000;
    save.entryCapacity = 1;
    o.session.SetSavePoint(Bytes(save));
    EXPECT_EQ(o.session.Read(), 0);
    EXPECT_EQ(ReportedPositions(o.session.host().calls()).size(), 3u);
    EXPECT_EQ(o.session.ExtractIndex(5002).bytes, std::vector<uint8_t>{'d'});
    save.nextRestart = 0;

    save.entryIndex = 0;
    save.entryCount = 0xFFFFFFF0u;
    o.session.SetSavePoint(Bytes(save));
    o.session.host().Clear();
    EXPECT_EQ(o.session.Read(), 0);
    EXPECT_EQ(ReportedNames(o.session.host().calls()).size(), 4u);
    EXPECT_EQ(CallsOf(o.session.host().calls(), KELPA_OUT_FIELD_DATA).size(), 2u * 4u)
        << "sizes and times only: the positions count as recorded before";
    // An index below the restored count that the table does not really hold fails like one
    // above it.
    Extraction never = o.session.ExtractIndex(100000);
    EXPECT_EQ(never.result, 9);
    EXPECT_EQ(never.word, 0);

    save.entryIndex = save.entryCount = 0xFFFFFFF0u;
    o.session.SetSavePoint(Bytes(save));
    o.session.host().Clear();
    EXPECT_EQ(o.session.Read(), 1) << "no table can hold that index";
    EXPECT_EQ(FirstArgumentsOf(o.session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_READ});
}

// An entry can have no larger index than the blocks before its header, since every entry
// before it has a header of its own: a restored index beyond that is refused like a table the
// heap will not enlarge, and costs no allocation.
struct IndexBoundCase {
    const char* what;
    bool compressed;
    uint32_t entryIndex; // restored at the second entry's header
    bool recorded;
};

void PrintTo(const IndexBoundCase& c, std::ostream* out) {
    *out << c.what;
}

// The second entry's header lies after 1 + 200 blocks.
constexpr uint32_t kBlocksBeforeSecond = 201;

const IndexBoundCase kIndexBoundCases[] = {
    {"RawAtTheBound", false, kBlocksBeforeSecond, true},
    {"RawPastTheBound", false, kBlocksBeforeSecond + 1, false},
    {"RawFarPastTheBound", false, 0x1FFFFFFF, false},
    {"CompressedWithinWhatTheCodesCanHold", true, kBlocksBeforeSecond, true},
    {"CompressedFarPastTheBound", true, 0x1FFFFFFF, false},
};

class RestoredIndexBound : public ::testing::TestWithParam<IndexBoundCase> {};

TEST_P(RestoredIndexBound, DecidesWhetherTheTableGrows) {
    const IndexBoundCase& c = GetParam();
    const std::vector<uint8_t> raw = ArchiveOfSizes({200 * kTarBlock, 1});
    Opened o(c.compressed ? Compressed(raw) : raw,
             c.compressed ? KELPA_FILE_ID_COMPRESS : KELPA_FILE_ID_TAR);
    ASSERT_EQ(o.opened, 0);
    o.session.host().breakAnswer = [](uint32_t type) { return type == KELPA_BREAK_ENTRY_END; };
    ASSERT_EQ(o.session.Read(), 0); // file0; the SavePoint now stands at file1
    SavePoint save = Fields(o.session.GetSavePoint());
    save.entryIndex = save.entryCount = c.entryIndex;
    o.session.SetSavePoint(Bytes(save));
    o.session.host().Clear();
    const uint64_t allocationsBefore = platform::AllocationsRequested();
    const int32_t result = o.session.Read();
    const auto& calls = o.session.host().calls();
    if (c.recorded) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReportedPositions(calls).size(), 1u);
        EXPECT_EQ(o.session.ExtractIndex(c.entryIndex).bytes, std::vector<uint8_t>{'b'});
    } else {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR),
                  std::vector<uint64_t>{KELPA_ERROR_READ});
        EXPECT_EQ(platform::AllocationsRequested(), allocationsBefore);
        EXPECT_EQ(Fields(o.session.GetSavePoint()).entryCapacity, 64u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoredIndexBound, ::testing::ValuesIn(kIndexBoundCases),
                         [](const ::testing::TestParamInfo<IndexBoundCase>& test) {
                             return std::string(test.param.what);
                         });

// --- Resume ---

TEST(Resume, RestoredSavePointAtTheLastDecodedEntryReadsNoHeader) {
    Opened o(Compressed(ArchiveOfSizes({3000, 3000, 3000, 3000})), KELPA_FILE_ID_COMPRESS);
    o.session.host().breakAnswer = [](uint32_t type) { return type == KELPA_BREAK_ENTRY_END; };
    ASSERT_EQ(o.session.Read(), 0); // file0
    const auto save = o.session.GetSavePoint();
    ASSERT_EQ(o.session.Read(), 0); // file1, ended by the host
    const auto first = ReportedEntries(o.session.host().calls()).back();
    o.session.SetSavePoint(save);
    o.session.host().Clear();
    const uint64_t readBefore = o.input.bytesRead;
    ASSERT_EQ(o.session.Read(), 0);
    const auto again = ReportedEntries(o.session.host().calls());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], first);
    EXPECT_EQ(o.input.bytesRead, readBefore) << "the entry came from the decoded header";
}

} // namespace
} // namespace kelpa::test

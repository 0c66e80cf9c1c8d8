// pax 'g' values by place: whatever global values hold at an entry hold whenever it is taken
// out, by index after the listing has gone past later 'g' headers, by its position record in a
// session that never listed, and in a listing resumed at a restored SavePoint; raw and
// compressed alike. Positions of archives without 'g' values are the header offsets as before.
#include "filter_session.h"
#include "lzw_encoder.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpa::test {
namespace {

TarHeader Global() {
    return TarHeader("pax_global_header").Type('g');
}

// A file whose header says size 0; a global size gives it its data.
TarBuilder& SizedByGlobal(TarBuilder& b, const std::string& name, const std::string& data) {
    return b.Header(TarHeader(name).Mtime(1000000000)).Data(data);
}

struct Form {
    const char* what;
    bool compressed;
};
const Form kForms[] = {{"raw", false}, {"compressed", true}};

std::vector<uint8_t> Input(const TarBuilder& b, bool compressed) {
    return compressed ? LzwCompress(b.Bytes(), LzwEncoderOptions{}) : b.Bytes();
}

uint16_t FileId(bool compressed) {
    return compressed ? KELPA_FILE_ID_COMPRESS : KELPA_FILE_ID_TAR;
}

class GlobalsByPlace : public testing::TestWithParam<Form> {};

// g1(size=5) A B g2(size=7) C D: B has 5 bytes however it is reached.
TEST_P(GlobalsByPlace, EntryKeepsTheValuesOfItsPlaceByIndexAndByPosition) {
    TarBuilder b;
    b.Entry(Global(), PaxRecord("size", "5"));
    SizedByGlobal(b, "A", "aaaaa");
    SizedByGlobal(b, "B", "bbbbb");
    b.Entry(Global(), PaxRecord("size", "7"));
    SizedByGlobal(b, "C", "ccccccc");
    SizedByGlobal(b, "D", "ddddddd");
    b.End();
    MemoryStream input(Input(b, GetParam().compressed));
    input.fileName = "in.Z";
    FilterSession listing(input);
    ASSERT_EQ(listing.Open(FileId(GetParam().compressed)), 0);
    ASSERT_EQ(listing.ListToEnd(), 0);
    const std::vector<Position> positions = ReportedPositions(listing.host().calls());
    ASSERT_EQ(positions.size(), 4u);
    const std::vector<std::string> want = {"aaaaa", "bbbbb", "ccccccc", "ddddddd"};
    for (uint32_t i = 0; i < 4; ++i) {
        const Extraction byIndex = listing.ExtractIndex(i);
        EXPECT_EQ(byIndex.word, 0) << i;
        EXPECT_EQ(std::string(byIndex.bytes.begin(), byIndex.bytes.end()), want[i]) << i;
        // A session that never listed, as a host's other thread has.
        MemoryStream again(input.data);
        again.fileName = "in.Z";
        FilterSession fresh(again);
        ASSERT_EQ(fresh.Open(FileId(GetParam().compressed)), 0);
        const Extraction byPosition = fresh.ExtractAt(positions[i].first, positions[i].second);
        EXPECT_EQ(byPosition.word, 0) << i;
        EXPECT_EQ(std::string(byPosition.bytes.begin(), byPosition.bytes.end()), want[i]) << i;
    }
}

// One 'g' header, then 150 entries of header size 0: every one has its five bytes, in the
// listing's session and out of order.
TEST_P(GlobalsByPlace, ManyEntriesUnderOneGlobalHeaderEachGetItsData) {
    TarBuilder b;
    b.Entry(Global(), PaxRecord("size", "5"));
    for (int i = 0; i < 150; ++i) {
        SizedByGlobal(b, "f" + std::to_string(i), "12345");
    }
    b.End();
    MemoryStream input(Input(b, GetParam().compressed));
    FilterSession session(input);
    ASSERT_EQ(session.Open(FileId(GetParam().compressed)), 0);
    ASSERT_EQ(session.ListToEnd(), 0);
    for (uint32_t i : {149u, 0u, 64u, 65u, 100u}) {
        const Extraction got = session.ExtractIndex(i);
        EXPECT_EQ(got.word, 0) << i;
        EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "12345") << i;
    }
}

// g1(mtime=T1) A g2(mtime=T2) B C, the listing stopped after B and resumed from its SavePoint in
// a session that never listed: C shows T2, and its position carries the values.
TEST_P(GlobalsByPlace, ListingResumedAtARestoredSavePointKeepsTheValues) {
    TarBuilder b;
    b.Entry(Global(), PaxRecord("mtime", "1300000000") + PaxRecord("size", "2"));
    SizedByGlobal(b, "A", "aa");
    b.Entry(Global(), PaxRecord("mtime", "1400000000"));
    SizedByGlobal(b, "B", "bb");
    SizedByGlobal(b, "C", "cc");
    b.End();
    MemoryStream input(Input(b, GetParam().compressed));
    FilterSession first(input);
    ASSERT_EQ(first.Open(FileId(GetParam().compressed)), 0);
    first.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, {0, 1});
    ASSERT_EQ(first.Read(), 0);
    const std::vector<ListedEntry> before = ReportedEntries(first.host().calls());
    ASSERT_EQ(before.size(), 2u);
    const auto save = first.GetSavePoint();

    MemoryStream again(input.data);
    FilterSession resumed(again);
    ASSERT_EQ(resumed.Open(FileId(GetParam().compressed)), 0);
    resumed.SetSavePoint(save);
    ASSERT_EQ(resumed.ListToEnd(), 0);
    const std::vector<ListedEntry> after = ReportedEntries(resumed.host().calls());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].fields[0].Narrow(), "C");
    EXPECT_EQ(after[0].fields[1].number, 2u);
    EXPECT_EQ(after[0].fields[2], before[1].fields[2]) << "C has B's date and time";
    EXPECT_FALSE(before[0].fields[2] == before[1].fields[2]);
    const Extraction c = resumed.ExtractIndex(2);
    EXPECT_EQ(std::string(c.bytes.begin(), c.bytes.end()), "cc");
}

// g1(uname=a) A g2(uname=) B C: the emptied owner holds at C's place as a value does, so a
// listing resumed after B in a session that never listed still shows C with no owner, not the
// header's own.
TEST_P(GlobalsByPlace, ListingResumedAtARestoredSavePointKeepsADeletedField) {
    TarBuilder b;
    b.Entry(Global(), PaxRecord("uname", "a"));
    b.Entry(TarHeader("A").Owner("alice"), "aa");
    b.Entry(Global(), PaxRecord("uname", ""));
    b.Entry(TarHeader("B").Owner("alice"), "bb");
    b.Entry(TarHeader("C").Owner("alice"), "cc");
    b.End();
    MemoryStream input(Input(b, GetParam().compressed));
    FilterSession first(input);
    ASSERT_EQ(first.Open(FileId(GetParam().compressed)), 0);
    first.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, {0, 1});
    ASSERT_EQ(first.Read(), 0);
    const std::vector<ListedEntry> before = ReportedEntries(first.host().calls());
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].fields[3].Narrow(), "a");
    EXPECT_EQ(before[1].fields[3].Narrow(), "");

    MemoryStream again(input.data);
    FilterSession resumed(again);
    ASSERT_EQ(resumed.Open(FileId(GetParam().compressed)), 0);
    resumed.SetSavePoint(first.GetSavePoint());
    ASSERT_EQ(resumed.ListToEnd(), 0);
    const std::vector<ListedEntry> after = ReportedEntries(resumed.host().calls());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].fields[0].Narrow(), "C");
    EXPECT_EQ(after[0].fields[3].Narrow(), "");
}

// Entries taken out in order each gather from where the one before stopped: the input is read
// about once in all, not once for every entry.
TEST(GlobalsByPlace, EntriesInOrderAreGatheredOnFromTheOneBefore) {
    TarBuilder b;
    b.Entry(Global(), PaxRecord("size", "5"));
    for (int i = 0; i < 300; ++i) {
        SizedByGlobal(b, "f" + std::to_string(i), "12345");
    }
    b.End();
    MemoryStream input(b.Bytes());
    FilterSession listing(input);
    ASSERT_EQ(listing.Open(KELPA_FILE_ID_TAR), 0);
    ASSERT_EQ(listing.ListToEnd(), 0);
    const std::vector<Position> positions = ReportedPositions(listing.host().calls());
    ASSERT_EQ(positions.size(), 300u);
    MemoryStream again(input.data);
    FilterSession fresh(again);
    ASSERT_EQ(fresh.Open(KELPA_FILE_ID_TAR), 0);
    for (const Position& p : positions) {
        const Extraction got = fresh.ExtractAt(p.first, p.second);
        ASSERT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "12345");
    }
    EXPECT_LT(again.bytesRead, 4 * input.data.size());
}

INSTANTIATE_TEST_SUITE_P(Forms, GlobalsByPlace, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form>& test) {
                             return std::string(test.param.what);
                         });

// A raw archive whose global records set no value it uses keeps the header offsets as
// positions; one whose entries have global values marks them in the high half.
TEST(GlobalsByPlace, PositionsAreMarkedOnlyWhereValuesHold) {
    TarBuilder b;
    b.Entry(Global(), PaxRecord("comment", "a commit id"));
    b.Entry(TarHeader("plain"), "x");
    b.Entry(Global(), PaxRecord("uname", "someone"));
    b.Entry(TarHeader("owned"), "y");
    b.Entry(TarHeader("also-owned"), "z");
    b.End();
    MemoryStream input(b.Bytes());
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
    ASSERT_EQ(session.ListToEnd(), 0);
    const std::vector<Position> positions = ReportedPositions(session.host().calls());
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_EQ(positions[0], Position(0, 0));
    // Its sequence begins with the 'g' header, which an extraction reads as part of it.
    EXPECT_EQ(positions[1], Position(4 * 512, 0));
    EXPECT_EQ(positions[2], Position(8 * 512, 0x80000000u));
    MemoryStream again(input.data);
    FilterSession fresh(again);
    ASSERT_EQ(fresh.Open(KELPA_FILE_ID_TAR), 0);
    const Extraction got = fresh.ExtractAt(positions[2].first, positions[2].second);
    EXPECT_EQ(got.word, 0);
    EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "z");
}

} // namespace
} // namespace kelpa::test

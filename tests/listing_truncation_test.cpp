// Archives cut short at every block and inside blocks, raw and compressed: the listing lists
// every entry whose header it could read, the cut one too, and then ends with result 1 and the
// read error, unless the cut falls at an entry boundary or after the first end block, which is a
// normal end.
#include "filter_session.h"
#include "lzw_encoder.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpa::test {
namespace {

// One entry of the archive: where its header sequence begins, where its last header ends, and
// whether it is listed at all.
struct Layout {
    size_t start;
    size_t headerEnd;
    std::string name;
    bool listed;
};

struct CutArchive {
    std::vector<uint8_t> bytes;
    std::vector<Layout> entries;
    size_t endBlocks = 0; // where the end-of-archive blocks begin
};

CutArchive MakeArchive() {
    CutArchive a;
    TarBuilder tar;
    auto add = [&](const std::string& name, bool listed) {
        a.entries.push_back({tar.Bytes().size(), 0, name, listed});
    };
    auto headerEnd = [&](size_t end) { a.entries.back().headerEnd = end; };

    add("a", true);
    tar.Entry(TarHeader("a"), std::string(100, 'a'));
    headerEnd(a.entries.back().start + 512);

    const std::string longName(600, 'n');
    add(longName, true);
    tar.LongName(longName);
    headerEnd(tar.Bytes().size() + 512);
    tar.Entry(TarHeader("ignored"), std::string(3000, 'b'));

    add("d/", false);
    tar.Entry(TarHeader("d/").Type('5'));
    headerEnd(a.entries.back().start + 512);

    add("contiguous", false);
    tar.Entry(TarHeader("contiguous").Type('7'), "data of a type that is not listed");
    headerEnd(a.entries.back().start + 512);

    add("empty", true);
    tar.Entry(TarHeader("empty"));
    headerEnd(a.entries.back().start + 512);

    add("e", true);
    tar.Entry(TarHeader("e"), std::string(700, 'e'));
    headerEnd(a.entries.back().start + 512);

    a.endBlocks = tar.Bytes().size();
    tar.End();
    a.bytes = tar.Bytes();
    return a;
}

struct Expected {
    std::vector<std::string> names;
    bool normalEnd;
};

Expected ExpectedAt(const CutArchive& a, size_t cut) {
    Expected e{{}, cut == a.endBlocks || cut >= a.endBlocks + 512};
    for (const Layout& entry : a.entries) {
        if (entry.start == cut) {
            e.normalEnd = true;
        }
        if (entry.listed && entry.headerEnd <= cut) {
            e.names.push_back(entry.name);
        }
    }
    return e;
}

// Every block boundary, and a cut inside every block.
std::vector<size_t> Cuts(const CutArchive& a) {
    std::vector<size_t> cuts;
    for (size_t block = 512; block < a.bytes.size(); block += 512) {
        cuts.push_back(block);
        cuts.push_back(block + 100);
    }
    return cuts;
}

void CheckListing(FilterSession& session, const Expected& expected, const std::string& what) {
    const int32_t result = session.Read();
    const auto& calls = session.host().calls();
    EXPECT_EQ(ReportedNames(calls), expected.names) << what;
    const std::vector<uint64_t> breaks = FirstArgumentsOf(calls, KELPA_OUT_BREAK);
    if (expected.normalEnd) {
        EXPECT_EQ(result, 0) << what;
        EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR), std::vector<uint64_t>{}) << what;
        ASSERT_FALSE(breaks.empty()) << what;
        EXPECT_EQ(breaks.back(), uint64_t{KELPA_BREAK_LISTING_END}) << what;
    } else {
        EXPECT_EQ(result, 1) << what;
        EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR),
                  std::vector<uint64_t>{KELPA_ERROR_READ})
            << what;
    }
}

TEST(TruncatedArchive, RawListsWhatWasReadAndReportsTheCut) {
    const CutArchive a = MakeArchive();
    for (size_t cut : Cuts(a)) {
        MemoryStream input(std::vector<uint8_t>(a.bytes.begin(), a.bytes.begin() + cut));
        FilterSession session(input);
        ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0) << cut;
        session.host().Clear();
        CheckListing(session, ExpectedAt(a, cut), "raw cut at " + std::to_string(cut));
    }
}

TEST(TruncatedArchive, CompressedListsWhatWasReadAndReportsTheCut) {
    const CutArchive a = MakeArchive();
    for (size_t cut : Cuts(a)) {
        const std::vector<uint8_t> part(a.bytes.begin(), a.bytes.begin() + cut);
        MemoryStream input(LzwCompress(part, LzwEncoderOptions{}));
        FilterSession session(input);
        ASSERT_EQ(session.Open(KELPA_FILE_ID_COMPRESS), 0) << cut;
        ASSERT_EQ(session.typeName(), "Tar") << cut;
        session.host().Clear();
        CheckListing(session, ExpectedAt(a, cut), "compressed cut at " + std::to_string(cut));
    }
}

// The host that stops at the cut entry's break still learns of the cut in that call.
TEST(TruncatedArchive, CutIsReportedEvenWhenTheHostStopsAtTheCutEntry) {
    const CutArchive a = MakeArchive();
    const size_t cut = a.entries[1].headerEnd + 1000; // inside the long-named file's data
    const std::vector<uint8_t> part(a.bytes.begin(), a.bytes.begin() + cut);
    MemoryStream input(LzwCompress(part, LzwEncoderOptions{}));
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_COMPRESS), 0);
    session.host().Clear();
    session.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, {0, 1});
    EXPECT_EQ(session.Read(), 1);
    EXPECT_EQ(ReportedNames(session.host().calls()).size(), 2u);
    EXPECT_EQ(FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_READ});
}

} // namespace
} // namespace kelpa::test

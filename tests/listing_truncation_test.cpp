// Archives cut short at every block and inside blocks, raw and compressed: the listing lists
// every entry whose header it could read, the cut one too, and then ends with result 1 and the
// read error, unless the cut falls at an entry boundary or after the first end block, which is a
// normal end.
#include "filter_session.h"
#include "lzw_encoder.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

// One entry of the archive: where its header sequence begins, where its last header ends, and
// whether it is listed at all; the bytes of data after the headers.
struct Layout {
    size_t start;
    size_t headerEnd;
    std::string name;
    bool listed;
    size_t dataSize = 0;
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
    auto headerEnd = [&](size_t end, size_t dataSize = 0) {
        a.entries.back().headerEnd = end;
        a.entries.back().dataSize = dataSize;
    };

    add("a", true);
    tar.Entry(TarHeader("a"), std::string(100, 'a'));
    headerEnd(a.entries.back().start + 512, 100);

    const std::string longName(600, 'n');
    add(longName, true);
    tar.LongName(longName);
    headerEnd(tar.Bytes().size() + 512, 3000);
    tar.Entry(TarHeader("ignored"), std::string(3000, 'b'));

    add("d/", false);
    tar.Entry(TarHeader("d/").Type('5'));
    headerEnd(a.entries.back().start + 512);

    add("dumpdir", false);
    const std::string dumpdirData = "data of a type that is not listed";
    tar.Entry(TarHeader("dumpdir").Type('D'), dumpdirData);
    headerEnd(a.entries.back().start + 512, dumpdirData.size());

    add("empty", true);
    tar.Entry(TarHeader("empty"));
    headerEnd(a.entries.back().start + 512);

    add("e", true);
    tar.Entry(TarHeader("e"), std::string(700, 'e'));
    headerEnd(a.entries.back().start + 512, 700);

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

template <typename T> T NotesField(const uint8_t* notes, size_t at) {
    T value{};
    std::memcpy(&value, notes + at, sizeof value);
    return value;
}

// Where the listing's notes put a cut that ended the listing: inside the data of the entry it
// cuts, with how much of that data the input holds (raw: where the data begins, since a raw
// listing meets the cut at the next header), or at the header sequence it cuts. Positions are
// whole offsets in the archive (raw), or decoded bytes from the stream's one restart point.
void CheckCutPlace(FilterSession& session, const CutArchive& a, size_t cut, bool compressed,
                   const std::string& what) {
    uint8_t notes[KELPA_LISTING_NOTES_SIZE] = {};
    VwGetListingNotes(notes, session.proc());
    const uint32_t flags = NotesField<uint32_t>(notes, KELPA_NOTES_FLAGS);
    EXPECT_EQ((flags & KELPA_NOTES_COMPRESSED) != 0, compressed) << what;
    const Layout* in = nullptr;
    for (const Layout& entry : a.entries) {
        in = entry.start <= cut ? &entry : in;
    }
    ASSERT_NE(in, nullptr) << what;
    const uint64_t place = compressed ? NotesField<uint64_t>(notes, KELPA_NOTES_HEADER_LOGICAL)
                                      : NotesField<uint64_t>(notes, KELPA_NOTES_HEADER_RESTART);
    if (cut < in->headerEnd) {
        EXPECT_EQ(place, in->start) << what << ": the header sequence cut";
        return;
    }
    if (cut >= in->headerEnd + in->dataSize) {
        return; // in the padding: the data is whole
    }
    EXPECT_NE(flags & KELPA_NOTES_DATA_READ, 0u) << what;
    const uint32_t dataAt = NotesField<uint32_t>(notes, compressed ? KELPA_NOTES_DATA_LOGICAL
                                                                   : KELPA_NOTES_DATA_RESTART);
    EXPECT_EQ(dataAt, in->start) << what << ": the entry cut";
    EXPECT_EQ(NotesField<uint64_t>(notes, KELPA_NOTES_DATA_SIZE), in->dataSize) << what;
    if (compressed) {
        EXPECT_EQ(NotesField<uint64_t>(notes, KELPA_NOTES_DATA_DELIVERED), cut - in->headerEnd)
            << what;
    } else {
        EXPECT_EQ(NotesField<uint64_t>(notes, KELPA_NOTES_DATA_START), in->headerEnd) << what;
    }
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
        const Expected expected = ExpectedAt(a, cut);
        CheckListing(session, expected, "raw cut at " + std::to_string(cut));
        if (!expected.normalEnd) {
            CheckCutPlace(session, a, cut, false, "raw cut at " + std::to_string(cut));
        }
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
        const Expected expected = ExpectedAt(a, cut);
        CheckListing(session, expected, "compressed cut at " + std::to_string(cut));
        if (!expected.normalEnd) {
            CheckCutPlace(session, a, cut, true, "compressed cut at " + std::to_string(cut));
        }
    }
}

// A host that stops at the cut entry's break is told of the cut by its next call, and by every
// call after it, raw and compressed alike: the cut is where a raw listing finds it, at the header
// after the entry.
TEST(TruncatedArchive, CutIsReportedByTheNextCallWhenTheHostStopsAtTheCutEntry) {
    const CutArchive a = MakeArchive();
    const size_t cut = a.entries[1].headerEnd + 1000; // inside the long-named file's data
    const std::vector<uint8_t> part(a.bytes.begin(), a.bytes.begin() + cut);
    for (const bool compressed : {false, true}) {
        MemoryStream input(compressed ? LzwCompress(part, LzwEncoderOptions{}) : part);
        FilterSession session(input);
        ASSERT_EQ(session.Open(compressed ? KELPA_FILE_ID_COMPRESS : KELPA_FILE_ID_TAR), 0);
        session.host().Clear();
        session.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, {0, 1});
        EXPECT_EQ(session.Read(), 0) << compressed;
        EXPECT_EQ(ReportedNames(session.host().calls()).size(), 2u) << compressed;
        EXPECT_EQ(FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR),
                  std::vector<uint64_t>{})
            << compressed;
        for (int call = 0; call < 2; ++call) {
            session.host().Clear();
            EXPECT_EQ(session.Read(), 1) << compressed;
            EXPECT_TRUE(ReportedNames(session.host().calls()).empty()) << compressed;
            EXPECT_EQ(FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR),
                      std::vector<uint64_t>{KELPA_ERROR_READ})
                << compressed;
        }
    }
}

// Extraction succeeds when every data byte is there, wherever in the padding after them the
// input ends, raw and compressed alike; the listing still reports the cut.
TEST(TruncatedArchive, EntryWhoseDataIsWholeExtractsWhenTheInputEndsInItsPadding) {
    for (const size_t size : {size_t{300}, size_t{8192 + 100}, size_t{10000}}) {
        std::string data(size, 'd');
        for (size_t i = 0; i < size; i += 7) {
            data[i] = static_cast<char>('a' + i % 26);
        }
        const std::vector<uint8_t> whole =
            TarBuilder().Entry(TarHeader("a"), "a").Entry(TarHeader("b"), data).End().Bytes();
        for (const size_t into : {size_t{0}, size_t{1}, 511 - size % 512}) {
            const std::vector<uint8_t> part(whole.begin(),
                                            whole.begin() + 1024 + 512 + size + into);
            for (const bool compressed : {false, true}) {
                SCOPED_TRACE("size " + std::to_string(size) + " cut " + std::to_string(into) +
                             (compressed ? " compressed" : " raw"));
                MemoryStream input(compressed ? LzwCompress(part, LzwEncoderOptions{}) : part);
                FilterSession session(input);
                ASSERT_EQ(session.Open(compressed ? KELPA_FILE_ID_COMPRESS : KELPA_FILE_ID_TAR), 0);
                session.host().Clear();
                EXPECT_EQ(session.Read(), 1);
                EXPECT_EQ(ReportedNames(session.host().calls()).size(), 2u);
                const Extraction got = session.ExtractIndex(1);
                EXPECT_EQ(got.result, 0);
                EXPECT_EQ(got.word, 0);
                EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), data);
            }
        }
    }
}

} // namespace
} // namespace kelpa::test

// Extraction as a host sees it, on crafted archives: the bytes written, the progress reports
// in order, the result and the result word, for whole copies and for every way a copy fails.
#include "filter_session.h"
#include "literal_codes.h"
#include "lzw_encoder.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

using Percentages = std::vector<uint32_t>;

// Builds archives in memory, opens them in a FilterSession, extracts by index or position and
// compares the bytes, progress reports, result and result word with exact expectations. Data is
// copied in blocks of 8192 bytes, and the expected sizes and percentages follow from that. An
// index works once a listing has counted the entry, while a position needs no listing. The
// generated data is the same for the same seed and size, and a shorter run is the beginning of a
// longer one, so tests rebuild it for comparison instead of passing it along.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

std::string AsText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& raw) {
    return LzwCompress(raw, LzwEncoderOptions{});
}

// `input` must stay declared before `session`, because members are constructed in that order and
// the session is built on the input. The file name is set before Open, and Open's result is kept
// in `opened` so that each test can decide whether to assert on it.
struct Opened {
    explicit Opened(std::vector<uint8_t> bytes, uint16_t fileId = KELPA_FILE_ID_TAR)
        : input(std::move(bytes)), session(input) {
        input.fileName = "input.Z";
        opened = session.Open(fileId);
    }
    MemoryStream input;
    FilterSession session;
    int32_t opened = -1;
};

// --- Whole copies of TAR entries ---

struct CopyCase {
    // Also becomes the test's name in the suite, so it must be unique and made of letters and
    // digits, as GoogleTest requires.
    const char* what;
    size_t size;
    Percentages progress;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const CopyCase& c, std::ostream* out) {
    *out << c.what;
}

// A full block reports the share copied before it, rounded down, and the end of the copy reports
// 100. For 20000 bytes the first block reports 0, the second 8192 * 100 / 20000 = 40, and the
// remaining 3616 bytes bring no report of their own before the 100. An entry without a full block
// therefore shows just 100.
const CopyCase kCopyCases[] = {
    {"ThreeReadsReport0And40And100", 20000, {0, 40, 100}},
    {"OneFullBlockReports0And100", 8192, {0, 100}},
    {"ShortEntryReportsOnly100", 100, {100}},
    {"EmptyEntryReportsOnly100", 0, {100}},
    {"TwoFullBlocksExactly", 16384, {0, 50, 100}},
};

class TarCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(TarCopy, RawAndCompressedGiveTheSameBytesAndReports) {
    const std::vector<uint8_t> data = Pattern(GetParam().size);
    // The entry under test comes second, so its header is not at offset 0 and index 1 has to be
    // looked up from what the listing stored.
    const std::vector<uint8_t> raw =
        TarBuilder().Entry(TarHeader("a"), "a").Entry(TarHeader("f"), AsText(data)).End().Bytes();
    for (bool compressed : {false, true}) {
        Opened o(compressed ? Compressed(raw) : raw,
                 compressed ? KELPA_FILE_ID_COMPRESS : KELPA_FILE_ID_TAR);
        ASSERT_EQ(o.session.ListToEnd(), 0);
        Extraction e = o.session.ExtractIndex(1);
        EXPECT_EQ(e.result, 0) << compressed;
        EXPECT_EQ(e.word, 0) << compressed;
        EXPECT_EQ(e.progress, GetParam().progress) << compressed;
        EXPECT_TRUE(e.bytes == data) << compressed;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TarCopy, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& test) {
                             return std::string(test.param.what);
                         });

TEST(TarExtraction, DirectoryByExplicitPositionCopiesNothing) {
    Opened o(TarBuilder().Entry(TarHeader("d/").Type('5')).End().Bytes());
    Extraction e = o.session.ExtractAt(0, 0);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.word, 0);
    EXPECT_EQ(e.progress, Percentages{100});
    EXPECT_TRUE(e.bytes.empty());
}

// The entry's position is that of the long-name record, not of the header called "short".
// Extraction from offset 0 must therefore read past the name blocks to reach the real header and
// its data.
TEST(TarExtraction, LongNameRecordLeadsToTheRealEntrysData) {
    Opened o(TarBuilder()
                 .LongName(std::string(700, 'n'))
                 .Entry(TarHeader("short"), "the data")
                 .End()
                 .Bytes());
    ASSERT_EQ(o.session.ListToEnd(), 0);
    EXPECT_EQ(AsText(o.session.ExtractIndex(0).bytes), "the data");
    EXPECT_EQ(AsText(o.session.ExtractAt(0, 0).bytes), "the data");
}

TEST(TarExtraction, HostCancelsAtTheFirstReport) {
    const std::vector<uint8_t> data = Pattern(20000);
    Opened o(TarBuilder().Entry(TarHeader("f"), AsText(data)).End().Bytes());
    ASSERT_EQ(o.session.ListToEnd(), 0);
    // The second argument is the number of the report, counted from 1, at which the host cancels.
    // The first block is written before its report, so 8192 bytes are already out. A TAR copy
    // still sends the final 100 after a cancel, unlike a single-file copy.
    Extraction e = o.session.ExtractIndex(0, 1);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.word, 1);
    EXPECT_EQ(e.progress, (Percentages{0, 100}));
    EXPECT_TRUE(e.bytes == std::vector<uint8_t>(data.begin(), data.begin() + 8192));
}

TEST(TarExtraction, ListingGoesOnAfterAnExtraction) {
    Opened o(TarBuilder()
                 .Entry(TarHeader("a"), "1")
                 .Entry(TarHeader("b"), "2")
                 .Entry(TarHeader("c"), "3")
                 .End()
                 .Bytes());
    // The listing pauses after "a". Each entry takes a header block and one data block, 1024
    // bytes, so "c" starts at 2048. Extracting it moves the input ahead of the listing, which must
    // still go on with "b". Clear drops the calls recorded so far, so the names compared come from
    // the second Read alone.
    o.session.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, {1});
    ASSERT_EQ(o.session.Read(), 0);
    EXPECT_EQ(AsText(o.session.ExtractAt(2048, 0).bytes), "3");
    o.session.host().Clear();
    ASSERT_EQ(o.session.Read(), 0);
    EXPECT_EQ(ReportedNames(o.session.host().calls()), (std::vector<std::string>{"b", "c"}));
}

// --- What fails, and what the host then has ---

TEST(ExtractionRequest, NullRequestReports461AndLeavesTheWord) {
    Opened o(TarBuilder().Entry(TarHeader("a"), "1").End().Bytes());
    o.session.host().Clear();
    // An arbitrary non-zero value, so that a word reset to 0 or set to 1 would be noticed.
    uint16_t word = 0x5A5A;
    EXPECT_EQ(o.session.ExtractWithoutRequest(&word), 13);
    EXPECT_EQ(word, 0x5A5A);
    EXPECT_EQ(FirstArgumentsOf(o.session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_NO_REQUEST});
}

// The position 1024 is the second header: 512 bytes of header and 512 of padded data come before
// it. After the listing the count is 2, so index 2 is the first one refused. A refused index gives
// result 9 with word 0, no reports and no bytes, whereas a copy that breaks off gives result 0
// with word 1.
TEST(ExtractionRequest, IndexMustBeBelowTheCountListed) {
    Opened o(TarBuilder().Entry(TarHeader("a"), "1").Entry(TarHeader("b"), "2").End().Bytes());
    // Before any listing no index is known, while a position still works.
    Extraction early = o.session.ExtractIndex(0);
    EXPECT_EQ(early.result, 9);
    EXPECT_EQ(early.word, 0);
    EXPECT_EQ(AsText(o.session.ExtractAt(1024, 0).bytes), "2");
    ASSERT_EQ(o.session.ListToEnd(), 0);
    o.session.host().Clear();
    Extraction atCount = o.session.ExtractIndex(2);
    EXPECT_EQ(atCount.result, 9);
    EXPECT_EQ(atCount.word, 0);
    EXPECT_TRUE(atCount.progress.empty());
    EXPECT_TRUE(atCount.bytes.empty());
    EXPECT_EQ(FirstArgumentsOf(o.session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_READ});
}

TEST(ExtractionRequest, ExplicitPositionIgnoresTheIndex) {
    Opened o(TarBuilder().Entry(TarHeader("a"), "1").End().Bytes());
    std::array<uint8_t, KELPA_REQUEST_SIZE> request{};
    request[KELPA_REQUEST_FLAGS] = 0xFF; // only bit 0 counts
    // This index would be refused with 9 if it were looked at, since nothing has been listed. The
    // remaining request bytes stay zero and so name the position of the first header.
    const uint32_t index = 0xFFFFFFFFu;
    std::memcpy(request.data() + KELPA_REQUEST_INDEX, &index, sizeof index);
    Extraction e = o.session.ExtractWith(request);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(AsText(e.bytes), "1");
}

// The position is a restart point and a logical offset. Raw archives use the header's offset and
// 0. Compressed ones restart at 3, just behind the three-byte header of the .Z format, and count
// the logical offset in decoded bytes.
struct FailedCopyCase {
    const char* what;
    std::vector<uint8_t> input;
    uint16_t fileId;
    EntryPosition position;
    int32_t result;
    uint16_t word;
    size_t bytesWritten;
    Percentages progress;
};

void PrintTo(const FailedCopyCase& c, std::ostream* out) {
    *out << c.what;
}

// Takes the bytes by value, so the caller's archive stays whole for the next case. Sizes such as
// 512 + 10000 keep the header and that many bytes of data.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<FailedCopyCase> FailedCopyCases() {
    const std::vector<uint8_t> entry =
        TarBuilder().Entry(TarHeader("f"), AsText(Pattern(20000))).End().Bytes();
    std::vector<FailedCopyCase> cases;
    cases.push_back({"PositionAtAnEndBlock",
                     TarBuilder().End().Bytes(),
                     KELPA_FILE_ID_TAR,
                     {0, 0},
                     0,
                     1,
                     0,
                     {}});
    // Offset 512 is where the entry's data begins, and the pattern there does not pass as a
    // header. The copy ends with word 1 before anything is written or reported.
    cases.push_back({"PositionAtNoValidHeader", entry, KELPA_FILE_ID_TAR, {512, 0}, 0, 1, 0, {}});
    cases.push_back({"PositionBeyondTheInput",
                     Compressed(entry),
                     KELPA_FILE_ID_COMPRESS,
                     {3, 1u << 20},
                     9,
                     0,
                     0,
                     {}});
    // The raw read that meets the end inside a full block fails: its bytes are written and the
    // copy stops without the final report.
    cases.push_back({"RawInputEndsInsideAFullBlock",
                     Cut(entry, 512 + 10000),
                     KELPA_FILE_ID_TAR,
                     {0, 0},
                     0,
                     1,
                     10000,
                     {0}});
    // Two full blocks make 16384 bytes, so the input ends 2616 bytes into the last part of 3616. A
    // shortfall there sets word 1 but still lets the final 100 through, unlike one in a full
    // block.
    cases.push_back({"RawInputEndsInsideTheLastPart",
                     Cut(entry, 512 + 19000),
                     KELPA_FILE_ID_TAR,
                     {0, 0},
                     0,
                     1,
                     19000,
                     {0, 40, 100}});
    // Compressed input simply ends: every byte decoded is written, then 100.
    cases.push_back({"CompressedInputEndsInsideTheData",
                     Compressed(Cut(entry, 512 + 10000)),
                     KELPA_FILE_ID_COMPRESS,
                     {3, 0},
                     0,
                     1,
                     10000,
                     {0, 40, 100}});
    return cases;
}

class FailedCopy : public ::testing::TestWithParam<FailedCopyCase> {};

TEST_P(FailedCopy, HostGetsTheResultWordBytesAndReports) {
    const FailedCopyCase& c = GetParam();
    Opened o(c.input, c.fileId);
    ASSERT_EQ(o.opened, 0);
    Extraction e = o.session.ExtractAt(c.position.restart, c.position.logical);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.word, c.word);
    EXPECT_EQ(e.bytes.size(), c.bytesWritten);
    EXPECT_EQ(e.progress, c.progress);
    const std::vector<uint8_t> data = Pattern(20000);
    // Compares as many bytes as were extracted, so a partial copy must be a beginning of the data
    // and an empty one passes. `e.bytes` must not be longer than `data`, which the expected sizes
    // above ensure for each case.
    EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), data.begin()));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedCopy, ::testing::ValuesIn(FailedCopyCases()),
                         [](const ::testing::TestParamInfo<FailedCopyCase>& test) {
                             return std::string(test.param.what);
                         });

TEST(ShortWrite, TarFullBlockStopsTheCopyWithoutTheFinalReport) {
    Opened o(TarBuilder().Entry(TarHeader("f"), AsText(Pattern(20000))).End().Bytes());
    // Each write accepts at most 4096 bytes. The first block of 8192 is cut short, and since a
    // block is reported after it has been written, not even the 0 is seen.
    o.session.LimitOutputWrites(4096);
    Extraction e = o.session.ExtractAt(0, 0);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.word, 1);
    EXPECT_EQ(e.bytes.size(), 4096u);
    EXPECT_TRUE(e.progress.empty());
}

TEST(ShortWrite, TarLastPartIsFollowedByTheFinalReport) {
    // 5000 bytes are less than a block, so the whole entry is the last part, where a short write
    // sets word 1 without holding back the 100.
    Opened o(TarBuilder().Entry(TarHeader("f"), AsText(Pattern(5000))).End().Bytes());
    o.session.LimitOutputWrites(4096);
    Extraction e = o.session.ExtractAt(0, 0);
    EXPECT_EQ(e.word, 1);
    EXPECT_EQ(e.progress, Percentages{100});
}

TEST(ShortWrite, SingleFileCopiesOnToTheEnd) {
    Opened o(Compressed(Pattern(20000)), KELPA_FILE_ID_COMPRESS);
    ASSERT_EQ(o.session.typeName(), "UNIX Compress");
    o.session.LimitOutputWrites(4096);
    Extraction e = o.session.ExtractAt(3, 0);
    EXPECT_EQ(e.word, 1);
    // Both full blocks lose half their bytes, while the last 3616 bytes fit under the limit: 4096
    // + 4096 + 3616 = 11808. The copy goes on after each short write, but the word stays 1.
    EXPECT_EQ(e.bytes.size(), 2u * 4096u + (20000u - 2u * 8192u));
    EXPECT_EQ(e.progress, (Percentages{0, 1, 1, 100}));
}

// Whatever was decoded before a failed read is handed out, and nothing else: not the read's
// 1 taken as a count, and no byte the failed read did not deliver.
TEST(ReadFailure, CompressedCopyWritesExactlyTheBytesDecoded) {
    const std::vector<uint8_t> data = Pattern(20000, 11);
    const std::vector<uint8_t> raw = TarBuilder().Entry(TarHeader("f"), AsText(data)).End().Bytes();
    // With 10000 good bytes, the second block gets 1808 of them written but is not reported, so
    // just the 0 appears. With 16384, both blocks are complete and the last part fails at once,
    // yet the 100 follows.
    struct Failure {
        size_t dataBytes;
        Percentages progress;
    };
    // In the first block, in a later full block, and in the last part (also at its very start).
    const Failure failures[] = {
        {0, {}}, {5000, {}}, {10000, {0}}, {16384, {0, 40, 100}}, {17000, {0, 40, 100}},
    };
    for (const Failure& failure : failures) {
        // The 512 header bytes decode in each case, so the archive is still recognised as Tar even
        // when no data byte can be read.
        Opened o(LiteralsThenInvalidCode(raw, 512 + failure.dataBytes), KELPA_FILE_ID_COMPRESS);
        ASSERT_EQ(o.opened, 0);
        ASSERT_EQ(o.session.typeName(), "Tar");
        Extraction e = o.session.ExtractAt(3, 0);
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.word, 1) << failure.dataBytes;
        EXPECT_EQ(e.bytes.size(), failure.dataBytes);
        EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), data.begin())) << failure.dataBytes;
        EXPECT_EQ(e.progress, failure.progress) << failure.dataBytes;
    }
}

TEST(ReadFailure, SingleFileCopyHandsOutNoBytesOfTheFailedRead) {
    const std::vector<uint8_t> data = Pattern(30000, 5);
    Opened o(LiteralsThenInvalidCode(data, 20000), KELPA_FILE_ID_COMPRESS);
    ASSERT_EQ(o.session.typeName(), "UNIX Compress");
    // The third read fails after 3616 decodable bytes. A single-file copy drops them and stops
    // without the 100, so two whole blocks come out, where a TAR copy would have written the
    // partial data too.
    Extraction e = o.session.ExtractAt(3, 0);
    EXPECT_EQ(e.word, 1);
    EXPECT_EQ(e.bytes.size(), 2u * 8192u);
    EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), data.begin()));
    EXPECT_EQ(e.progress, (Percentages{0, 1}));
}

// --- A single compressed file: the copy runs to the end with an estimated percentage ---

TEST(SingleFileExtraction, TwentyThousandBytesReport0And1And1Then100) {
    const std::vector<uint8_t> data = Pattern(20000);
    Opened o(Compressed(data), KELPA_FILE_ID_COMPRESS);
    ASSERT_EQ(o.session.ListToEnd(), 0);
    Extraction e = o.session.ExtractIndex(0);
    EXPECT_EQ(e.word, 0);
    EXPECT_TRUE(e.bytes == data);
    // Here the last, partial block has a report of its own, so three blocks give three estimates
    // before the 100.
    EXPECT_EQ(e.progress, (Percentages{0, 1, 1, 100}));
}

TEST(SingleFileExtraction, EstimateClimbsInStepsOfFive) {
    // 130 blocks, the last one 5 bytes short, give 130 estimates and the final 100, hence 131
    // reports.
    const std::vector<uint8_t> data = Pattern(130 * 8192 - 5);
    Opened o(Compressed(data), KELPA_FILE_ID_COMPRESS);
    Extraction e = o.session.ExtractAt(3, 0);
    EXPECT_EQ(e.word, 0);
    ASSERT_EQ(e.progress.size(), 131u);
    EXPECT_EQ(Percentages(e.progress.begin(), e.progress.begin() + 10),
              (Percentages{0, 1, 1, 2, 2, 3, 3, 4, 4, 5}));
    // Steps of 5 after 10, 25, 47, 80 and 129 blocks.
    for (auto [block, percent] : {std::pair{10, 5u}, {25, 10u}, {47, 15u}, {80, 20u}, {129, 25u}}) {
        // Reports count from 0 and blocks from 1. The successive steps of 5 take 10, 15, 22, 33
        // and 49 blocks, each about half as many again as the one before, so the estimate slows
        // down as the file grows.
        EXPECT_EQ(e.progress[block - 1], percent) << "block " << block;
    }
    EXPECT_TRUE(std::is_sorted(e.progress.begin(), e.progress.end()));
    EXPECT_EQ(e.progress.back(), 100u);
}

TEST(SingleFileExtraction, CancelStopsAtOnce) {
    // 30000 bytes make three full blocks and one of 5424, so reports 1 to 4 belong to blocks and
    // the fifth is the final 100. Cancelling at report 2 leaves two blocks written and no 100. The
    // second extraction runs in the same session and must start again from the beginning.
    const std::vector<uint8_t> data = Pattern(30000);
    Opened o(Compressed(data), KELPA_FILE_ID_COMPRESS);
    Extraction e = o.session.ExtractAt(3, 0, 2);
    EXPECT_EQ(e.word, 1);
    EXPECT_EQ(e.bytes.size(), 2u * 8192u);
    EXPECT_EQ(e.progress, (Percentages{0, 1}));
    // Cancelled at the last block of the input: the final 100 still follows.
    Extraction last = o.session.ExtractAt(3, 0, 4);
    EXPECT_EQ(last.word, 1);
    EXPECT_EQ(last.progress, (Percentages{0, 1, 1, 2, 100}));
}

} // namespace
} // namespace kelpa::test

// Sparse files rebuilt from their maps: holes passed over by seeking an output that seeks (the
// end of the file given by its last byte), written as zeros to one that does not or that has no
// seek slots at all, with the same bytes either way; progress over the file's own size, a cancel
// heard inside a long hole; and what a map may claim: a map that ends short of the size leaves a
// hole up to it, one that places data outside the file or past 2^63 cannot be used.
#include "filter_session.h"
#include "tar/sparse_map.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

struct Segment {
    uint64_t offset;
    std::string bytes;
};

// A pax 0.1 sparse entry: the map as one record, the segments' bytes one after another.
std::vector<uint8_t> SparseArchive(const std::vector<Segment>& segments, uint64_t realSize,
                                   const std::string& mapTail = "") {
    std::string map;
    std::string data;
    for (const Segment& s : segments) {
        map += (map.empty() ? "" : ",") + std::to_string(s.offset) + "," +
               std::to_string(s.bytes.size());
        data += s.bytes;
    }
    map += mapTail;
    return TarBuilder()
        .Entry(TarHeader("PaxHeader/sparse").Type('x'),
               PaxRecord("GNU.sparse.map", map) +
                   PaxRecord("GNU.sparse.realsize", std::to_string(realSize)) +
                   PaxRecord("GNU.sparse.name", "sparse"))
        .Entry(TarHeader("GNUSparseFile.0/sparse"), data)
        .End()
        .Bytes();
}

std::vector<uint8_t> FileOf(const std::vector<Segment>& segments, uint64_t realSize) {
    std::vector<uint8_t> file(realSize, 0);
    for (const Segment& s : segments) {
        std::copy(s.bytes.begin(), s.bytes.end(), file.begin() + static_cast<ptrdiff_t>(s.offset));
    }
    return file;
}

struct HoleCase {
    std::string what;
    std::vector<Segment> segments;
    uint64_t realSize;
    std::string mapTail; // the empty segment writers give a hole at the end
    size_t holes;        // seeks asked of an output that seeks
};

void PrintTo(const HoleCase& c, std::ostream* os) {
    *os << c.what;
}

const HoleCase kHoleCases[] = {
    {"holes before, between and after",
     {{10000, "first"}, {70000, "second"}},
     200000,
     ",200000,0",
     3},
    {"data at both ends, one hole", {{0, "start"}, {99995, "end!!"}}, 100000, "", 1},
    // Its one byte is written: nothing to seek over.
    {"a hole of one byte at the end", {{0, "abc"}}, 4, ",4,0", 0},
    {"nothing but a hole", {}, 50000, "50000,0", 1},
    // Writers end the map of a file that ends in a hole at its last data segment too.
    {"a map ending at its last segment, short of the size", {{10000, "first"}}, 20000, "", 2},
    {"a map ending a byte short of the size", {{0, "abc"}}, 4, "", 0},
};

class SparseHoles : public testing::TestWithParam<HoleCase> {};

// How the output stream takes a seek: it moves, it refuses, or it has no seek slots at all (a
// host that only ever writes, whose null GetInfo, Seek and Seek64 are never called).
enum class OutputSeeks { kMoves, kRefuses, kHasNoSlots };

TEST_P(SparseHoles, AreSoughtOverWhereTheOutputSeeksAndWrittenWhereNot) {
    const HoleCase& c = GetParam();
    for (OutputSeeks output :
         {OutputSeeks::kMoves, OutputSeeks::kRefuses, OutputSeeks::kHasNoSlots}) {
        const bool seeks = output == OutputSeeks::kMoves;
        MemoryStream input(SparseArchive(c.segments, c.realSize, c.mapTail));
        FilterSession session(input);
        ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
        ASSERT_EQ(session.ListToEnd(), 0);
        session.SeekableOutput(output != OutputSeeks::kRefuses);
        if (output == OutputSeeks::kHasNoSlots) {
            session.ClearOutputSlots(MemoryStream::kSeekSlot | MemoryStream::kTellSlot |
                                     MemoryStream::kGetInfoSlot | MemoryStream::kSeek64Slot |
                                     MemoryStream::kTell64Slot | MemoryStream::kReadSlot);
        }
        const Extraction got = session.ExtractIndex(0);
        EXPECT_EQ(got.word, 0) << static_cast<int>(output);
        EXPECT_TRUE(got.bytes == FileOf(c.segments, c.realSize)) << static_cast<int>(output);
        // The output that refuses is asked once, then written zeros; one without seeks is never
        // asked.
        const size_t asked = output == OutputSeeks::kMoves     ? c.holes
                             : output == OutputSeeks::kRefuses ? std::min<size_t>(c.holes, 1)
                                                               : 0;
        EXPECT_EQ(got.outputSeeks, asked) << static_cast<int>(output);
        ASSERT_FALSE(got.progress.empty());
        EXPECT_EQ(got.progress.back(), 100u);
        if (seeks) {
            EXPECT_LE(got.progress.size(), 2 * c.holes + 10) << "a hole costs one report";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, SparseHoles, testing::ValuesIn(kHoleCases),
                         [](const testing::TestParamInfo<HoleCase>& test) {
                             std::string name;
                             for (char ch : test.param.what) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// A hole of a terabyte is one seek and one report; the host's cancel there ends the copy.
TEST(SparseHoles, CancelAfterALongHoleIsHeard) {
    MemoryStream input(SparseArchive({{uint64_t{1} << 40, "tail"}}, (uint64_t{1} << 40) + 4));
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
    ASSERT_EQ(session.ListToEnd(), 0);
    const Extraction got = session.ExtractIndex(0, 1);
    EXPECT_EQ(got.word, 1);
    EXPECT_EQ(got.outputSeeks, 1u);
    EXPECT_TRUE(got.bytes.empty());
    EXPECT_EQ(got.progress, (std::vector<uint32_t>{99, 100}));
}

// What a map may claim: segments in order inside the file, a size past what the map reaches (the
// rest of the file is a hole, whether or not the map ends with an empty segment there), and
// nothing past 2^63 - 1.
struct FitCase {
    std::string what;
    std::vector<SparseSegment> segments;
    uint64_t realSize;
    bool fits;
};

TEST(SparseMapBounds, SegmentsMustStayInsideTheFileAndBelowTwoToThe63) {
    const uint64_t kMax = kMaxSparseFileSize;
    const FitCase cases[] = {
        {"size at the end of the last segment", {{0, 10}, {100, 10}}, 110, true},
        {"size at an empty last segment", {{0, 10}, {5000, 0}}, 5000, true},
        {"size past the map's reach", {{0, 10}}, 11, true},
        {"size of 5.6e18 with a map of one block", {{0, 512}}, 5600000000000000000ull, true},
        {"empty map, size 0", {}, 0, true},
        {"empty map, size 1", {}, 1, true},
        {"segment past the size", {{0, 10}}, 9, false},
        {"segments out of order", {{20, 5}, {0, 5}}, 30, false},
        {"segments overlapping", {{0, 5}, {4, 5}}, 30, false},
        {"more bytes than are stored", {{0, 1000}, {2000, 25}}, 3000, false},
        {"empty segment at 2^63 - 1", {{0, 1}, {kMax, 0}}, kMax, true},
        {"empty segment past 2^63 - 1", {{0, 1}, {kMax + 1, 0}}, kMax + 1, false},
        {"segment ending past 2^63 - 1", {{kMax - 1, 2}}, ~uint64_t{0}, false},
    };
    for (const FitCase& c : cases) {
        SparseMap map{};
        for (const SparseSegment& s : c.segments) {
            ASSERT_TRUE(AppendSparseSegment(&map, s.offset, s.length));
        }
        EXPECT_EQ(SparseMapFits(map, c.realSize, 1024), c.fits) << c.what;
        ReleaseSparseMap(&map);
    }
}

} // namespace
} // namespace kelpa::test

// Archives with damaged headers, raw and compressed: the damage is reported once, the listing
// scans on to the next block that is certainly a header and lists from there with ordinary
// positions, and the call ends with result 1 at the end of the archive. Blocks a scan passes
// over are never listed, however much they look like headers or like the end of the archive.
#include "filter_session.h"
#include "lzw_encoder.h"
#include "tar/long_name.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelpa::test {
namespace {

std::string AsText(const TarBlock& block) {
    return std::string(block.begin(), block.end());
}

// A header block with one byte changed: it fails every check.
TarBlock Damaged(const TarHeader& header, size_t offset = 10) {
    TarBlock block = header.Block();
    block[offset] ^= 0x01;
    return block;
}

struct DamageCase {
    const char* what;
    std::vector<uint8_t> archive;
    std::vector<std::string> names;
    std::vector<Position> positions;
    size_t reports; // how many times the damage is reported
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.what;
}

std::vector<DamageCase> DamageCases() {
    std::vector<DamageCase> cases;
    // The open finds the archive by the next header within the first 10240 bytes.
    cases.push_back({"DamagedFirstHeaderIsPassedOver",
                     TarBuilder()
                         .Block(Damaged(TarHeader("a").Size(1)))
                         .Data("a")
                         .Entry(TarHeader("b"), "b")
                         .End()
                         .Bytes(),
                     {"b"},
                     {{1024, 0}},
                     1});
    cases.push_back({"DamagedHeaderIsPassedOver",
                     TarBuilder()
                         .Entry(TarHeader("a"), "a")
                         .Block(Damaged(TarHeader("b").Size(1)))
                         .Data("b")
                         .Entry(TarHeader("c"), "c")
                         .End()
                         .Bytes(),
                     {"a", "c"},
                     {{0, 0}, {2048, 0}},
                     1});
    // Zero blocks inside the data after the damage are data, not the end of the archive.
    cases.push_back({"ZeroDataAfterTheDamageIsNoEnd",
                     TarBuilder()
                         .Entry(TarHeader("a"), "a")
                         .Block(Damaged(TarHeader("b").Size(2048)))
                         .Data(std::string(2048, '\0'))
                         .Entry(TarHeader("c"), "c")
                         .End()
                         .Bytes(),
                     {"a", "c"},
                     {{0, 0}, {3584, 0}},
                     1});
    // A data block that passes only the word-sum test is not taken for a header.
    cases.push_back(
        {"BlockPassingOnlyTheWordTestIsNotListed",
         TarBuilder()
             .Entry(TarHeader("a"), "a")
             .Block(Damaged(TarHeader("b").Size(512)))
             .Data(AsText(
                 TarHeader("fake").Checksum(TarChecksum::kWrongSum).BalanceWordSum().Block()))
             .Entry(TarHeader("c"), "c")
             .End()
             .Bytes(),
         {"a", "c"},
         {{0, 0}, {2048, 0}},
         1});
    cases.push_back(
        {"DamageJustBeforeTheEndListsWhatCameBefore",
         TarBuilder().Entry(TarHeader("a"), "a").Block(Damaged(TarHeader("b"))).End().Bytes(),
         {"a"},
         {{0, 0}},
         1});
    cases.push_back({"DamageWithoutEndBlocksListsWhatCameBefore",
                     TarBuilder()
                         .Entry(TarHeader("a"), "a")
                         .Block(Damaged(TarHeader("b").Size(3)))
                         .Data("bbb")
                         .Bytes(),
                     {"a"},
                     {{0, 0}},
                     1});
    cases.push_back({"EachDamagedHeaderIsReported",
                     TarBuilder()
                         .Entry(TarHeader("a"), "a")
                         .Block(Damaged(TarHeader("b").Size(1)))
                         .Data("b")
                         .Entry(TarHeader("c"), "c")
                         .Block(Damaged(TarHeader("d").Size(1), 140))
                         .Data("d")
                         .Entry(TarHeader("e"), "e")
                         .End()
                         .Bytes(),
                     {"a", "c", "e"},
                     {{0, 0}, {2048, 0}, {4096, 0}},
                     2});
    // Sizes no file can have are damage, as every peer reports them, never a skip that wraps
    // or a huge data stretch that swallows the entries after it.
    for (const auto& [what, size] : std::vector<std::pair<const char*, std::string>>{
             {"NegativeSizeIsDamage", std::string(12, '\xFF')},
             {"SizeOf2To63IsDamage", std::string("\x80\0\0\0\x80\0\0\0\0\0\0\0", 12)},
             {"SizePast64BitsIsDamage", std::string(1, '\x80') + std::string(11, '\x7F')},
         }) {
        cases.push_back({what,
                         TarBuilder()
                             .Entry(TarHeader("a"), "a")
                             .Header(TarHeader("b").Raw(tar_field::kSize, size))
                             .Data("b")
                             .Entry(TarHeader("c"), "c")
                             .End()
                             .Bytes(),
                         {"a", "c"},
                         {{0, 0}, {2048, 0}},
                         1});
    }
    // The header after a long name is checked like any other.
    cases.push_back({"RealHeaderAfterALongNameFailingItsCheckIsDamage",
                     TarBuilder()
                         .Entry(TarHeader("a"), "a")
                         .LongName(std::string(600, 'n'))
                         .Block(Damaged(TarHeader("b").Size(1)))
                         .Data("b")
                         .Entry(TarHeader("c"), "c")
                         .End()
                         .Bytes(),
                     {"a", "c"},
                     {{0, 0}, {3584, 0}},
                     1});
    // A long name past its bound is damage: nothing is allocated for what it claims.
    cases.push_back({"LongNameRecordPastItsBoundIsDamage",
                     TarBuilder()
                         .Entry(TarHeader("a"), "a")
                         .LongLinkHeader('L', kMaxLongNameSize + 1)
                         .Data(std::string(600, 'n'))
                         .Entry(TarHeader("c"), "c")
                         .End()
                         .Bytes(),
                     {"a", "c"},
                     {{0, 0}, {2560, 0}},
                     1});
    // The name blocks of a damaged long-name record are text: the scan finds the real header,
    // which keeps its own short name, as the peer tools list it.
    {
        TarBuilder tar;
        tar.Entry(TarHeader("a"), "a").LongName(std::string(600, 'n'));
        std::vector<uint8_t> bytes = tar.Entry(TarHeader("short"), "s").End().Bytes();
        bytes[1024 + 3] ^= 0x01; // in "././@LongLink"
        cases.push_back({"DamagedLongNameRecordLeavesTheRealHeader",
                         bytes,
                         {"a", "short"},
                         {{0, 0}, {1024 + 512 + 1024, 0}},
                         1});
    }
    return cases;
}

// Compressed input without restart points after the first: every position is the restart
// point after the 3-byte signature and the raw offset decoded since.
constexpr uint32_t kFirstRestart = 3;

std::vector<Position> AsCompressed(const std::vector<Position>& raw) {
    std::vector<Position> positions;
    for (const Position& p : raw) {
        positions.emplace_back(kFirstRestart, p.first);
    }
    return positions;
}

void CheckDamageListing(FilterSession& session, const DamageCase& c, bool compressed) {
    EXPECT_EQ(session.Read(), 1);
    const auto& calls = session.host().calls();
    EXPECT_EQ(ReportedNames(calls), c.names);
    EXPECT_EQ(ReportedPositions(calls), compressed ? AsCompressed(c.positions) : c.positions);
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>(c.reports, KELPA_ERROR_DAMAGED_HEADER));
    const std::vector<uint64_t> breaks = FirstArgumentsOf(calls, KELPA_OUT_BREAK);
    ASSERT_FALSE(breaks.empty());
    EXPECT_EQ(breaks.back(), uint64_t{KELPA_BREAK_LISTING_END});
}

class DamagedHeader : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedHeader, RawListingScansOnToTheNextHeader) {
    MemoryStream input(GetParam().archive);
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
    session.host().Clear();
    CheckDamageListing(session, GetParam(), false);
}

TEST_P(DamagedHeader, CompressedListingScansOnToTheNextHeader) {
    MemoryStream input(LzwCompress(GetParam().archive, LzwEncoderOptions{}));
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_COMPRESS), 0);
    ASSERT_EQ(session.typeName(), "Tar");
    session.host().Clear();
    CheckDamageListing(session, GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Archives, DamagedHeader, ::testing::ValuesIn(DamageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& test) {
                             return std::string(test.param.what);
                         });

// A first block that is no header, with no header in the rest of the first record: no archive
// (raw), one compressed file (compressed), as before.
TEST(DamagedHeader, NoHeaderWithinTheFirstRecordIsNoArchive) {
    const std::vector<uint8_t> archive = TarBuilder()
                                             .Block(Damaged(TarHeader("a").Size(19 * 512)))
                                             .Data(std::string(19 * 512, 'a'))
                                             .Entry(TarHeader("b"), "b")
                                             .End()
                                             .Bytes();
    MemoryStream raw(archive);
    FilterSession rawSession(raw);
    EXPECT_EQ(rawSession.Open(KELPA_FILE_ID_TAR), KELPA_OPEN_MISMATCH);
    MemoryStream compressed(LzwCompress(archive, LzwEncoderOptions{}));
    FilterSession compressedSession(compressed);
    ASSERT_EQ(compressedSession.Open(KELPA_FILE_ID_COMPRESS), 0);
    EXPECT_EQ(compressedSession.typeName(), "UNIX Compress");
}

// Every entry found again by the scan is extracted from its listed position.
TEST(DamagedHeader, EntriesFoundByTheScanAreExtracted) {
    const std::vector<uint8_t> archive = DamageCases()[1].archive;
    for (uint16_t fileId : {KELPA_FILE_ID_TAR, KELPA_FILE_ID_COMPRESS}) {
        MemoryStream input(fileId == KELPA_FILE_ID_TAR ? archive
                                                       : LzwCompress(archive, LzwEncoderOptions{}));
        FilterSession session(input);
        ASSERT_EQ(session.Open(fileId), 0);
        EXPECT_EQ(session.ListToEnd(), 1);
        const Extraction c = session.ExtractIndex(1);
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.word, 0);
        EXPECT_EQ(std::string(c.bytes.begin(), c.bytes.end()), "c");
    }
}

// A byte flipped anywhere in the name, the numbers or the checksum digits of any header, the
// first too: that entry is lost and every other is listed, at its own position, with the damage
// reported once. (The checksum's terminating NUL and space may change freely.)
TEST(DamagedHeader, FlipInAnyHeaderLosesOnlyThatEntry) {
    TarBuilder tar;
    std::vector<size_t> starts;
    const std::vector<std::string> names = {"one", "two", "three", "four"};
    for (size_t i = 0; i < names.size(); ++i) {
        starts.push_back(tar.Bytes().size());
        tar.Entry(TarHeader(names[i]), std::string(100 + 700 * i, static_cast<char>('a' + i)));
    }
    const std::vector<uint8_t> whole = tar.End().Bytes();
    for (size_t lost = 0; lost < names.size(); ++lost) {
        for (size_t offset = 0; offset < 154; offset += 7) {
            std::vector<uint8_t> bytes = whole;
            bytes[starts[lost] + offset] ^= 0x20;
            for (uint16_t fileId : {KELPA_FILE_ID_TAR, KELPA_FILE_ID_COMPRESS}) {
                const std::string what = "entry " + std::to_string(lost) + " byte " +
                                         std::to_string(offset) + " file id " +
                                         std::to_string(fileId);
                MemoryStream input(
                    fileId == KELPA_FILE_ID_TAR ? bytes : LzwCompress(bytes, LzwEncoderOptions{}));
                FilterSession session(input);
                ASSERT_EQ(session.Open(fileId), 0) << what;
                session.host().Clear();
                EXPECT_EQ(session.Read(), 1) << what;
                std::vector<std::string> expected = names;
                std::vector<Position> positions;
                for (size_t i = 0; i < names.size(); ++i) {
                    if (i != lost) {
                        positions.emplace_back(static_cast<uint32_t>(starts[i]), 0);
                    }
                }
                expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(lost));
                const auto& calls = session.host().calls();
                EXPECT_EQ(ReportedNames(calls), expected) << what;
                if (fileId == KELPA_FILE_ID_TAR) {
                    EXPECT_EQ(ReportedPositions(calls), positions) << what;
                }
                EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR),
                          std::vector<uint64_t>{KELPA_ERROR_DAMAGED_HEADER})
                    << what;
            }
        }
    }
}

// A long scan through compressed data offers the host a checkpoint every 151 blocks; a host
// that takes one ends the call, and the next call scans on without reporting the damage again.
TEST(DamagedHeader, LongCompressedScanOffersCheckpointsAndGoesOnInTheNextCall) {
    const std::vector<uint8_t> archive = TarBuilder()
                                             .Entry(TarHeader("a"), "a")
                                             .Block(Damaged(TarHeader("b").Size(400 * 512)))
                                             .Data(std::string(400 * 512, 'x'))
                                             .Entry(TarHeader("c"), "c")
                                             .End()
                                             .Bytes();
    {
        MemoryStream input(LzwCompress(archive, LzwEncoderOptions{}));
        FilterSession session(input);
        ASSERT_EQ(session.Open(KELPA_FILE_ID_COMPRESS), 0);
        session.host().Clear();
        EXPECT_EQ(session.Read(), 1);
        const std::vector<uint64_t> breaks = {KELPA_BREAK_ENTRY_END, KELPA_BREAK_CHECKPOINT,
                                              KELPA_BREAK_CHECKPOINT, KELPA_BREAK_ENTRY_END,
                                              KELPA_BREAK_LISTING_END};
        EXPECT_EQ(FirstArgumentsOf(session.host().calls(), KELPA_OUT_BREAK), breaks);
    }
    MemoryStream input(LzwCompress(archive, LzwEncoderOptions{}));
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_COMPRESS), 0);
    session.host().Clear();
    session.host().QueueBreakAnswers(KELPA_BREAK_CHECKPOINT, {1});
    EXPECT_EQ(session.Read(), 0);
    EXPECT_EQ(ReportedNames(session.host().calls()), std::vector<std::string>{"a"});
    EXPECT_EQ(FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_DAMAGED_HEADER});
    session.host().Clear();
    EXPECT_EQ(session.Read(), 1);
    const auto& calls = session.host().calls();
    EXPECT_EQ(ReportedNames(calls), std::vector<std::string>{"c"});
    EXPECT_EQ(ReportedPositions(calls),
              (std::vector<Position>{{kFirstRestart, 1024 + 512 + 400 * 512}}));
    // The damage was reported once, in the call before; this call, which ends the listing,
    // fails with it.
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR), std::vector<uint64_t>{});
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_BREAK).back(), uint64_t{KELPA_BREAK_LISTING_END});
    EXPECT_EQ(session.ExtractIndex(1).bytes, std::vector<uint8_t>{'c'});
}

} // namespace
} // namespace kelpa::test

// Raw archives past 4 GiB, held as holey inputs (headers and small data at their offsets, zeros
// between), listed and extracted through a host stream with and without 64-bit operations.
#include "filter_session.h"
#include "interface/filter_proc.h"
#include "lzw_encoder.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kelpa::test {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

// The position record of a raw header: its offset's low and high 32 bits.
Position RawPosition(uint64_t offset) {
    return {static_cast<uint32_t>(offset), static_cast<uint32_t>(offset >> 32)};
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Lays out an archive entry by entry: each header at the offset where the data of the one before
// ends, its data a hole unless given.
class HoleyArchive {
public:
    explicit HoleyArchive(MemoryStream& input) : input_(input) {}

    HoleyArchive& Entry(TarHeader header, uint64_t size, const std::string& data = "") {
        offsets_.push_back(next_);
        const TarBlock block = header.Block();
        input_.Place(next_, std::vector<uint8_t>(block.begin(), block.end()));
        if (!data.empty()) {
            input_.Place(next_ + 512, Bytes(data));
        }
        next_ += 512 + (size + 511) / 512 * 512;
        return *this;
    }
    HoleyArchive& End() {
        input_.Place(next_, std::vector<uint8_t>(1024, 0));
        return *this;
    }
    uint64_t OffsetOf(size_t entry) const { return offsets_[entry]; }

private:
    MemoryStream& input_;
    uint64_t next_ = 0;
    std::vector<uint64_t> offsets_;
};

const std::string kTail = "the entry after the big ones";

// A ustar archive whose second header lies at 3 GiB and whose third lies past 6 GiB.
struct UstarPast4GiB {
    UstarPast4GiB() : archive(input) {
        archive.Entry(TarHeader("first").Size(3 * kGiB - 512), 3 * kGiB - 512)
            .Entry(TarHeader("big").Size(3 * kGiB), 3 * kGiB)
            .Entry(TarHeader("tail").Size(kTail.size()), kTail.size(), kTail)
            .End();
    }
    MemoryStream input;
    HoleyArchive archive;
};

TEST(LargeRawArchive, EveryEntryIsListedWithItsSplitOffset) {
    UstarPast4GiB a;
    FilterSession session(a.input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
    EXPECT_EQ(session.Read(), 0);
    const auto& calls = session.host().calls();
    EXPECT_EQ(ReportedNames(calls), (std::vector<std::string>{"first", "big", "tail"}));
    EXPECT_EQ(ReportedPositions(calls),
              (std::vector<Position>{RawPosition(0), RawPosition(3 * kGiB),
                                     RawPosition(a.archive.OffsetOf(2))}));
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR), std::vector<uint64_t>{});
}

TEST(LargeRawArchive, EntryPast4GiBIsExtractedByIndexAndByPosition) {
    UstarPast4GiB a;
    FilterSession session(a.input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
    ASSERT_EQ(session.Read(), 0);
    const Extraction byIndex = session.ExtractIndex(2);
    EXPECT_EQ(byIndex.result, 0);
    EXPECT_EQ(byIndex.word, 0);
    EXPECT_EQ(byIndex.bytes, Bytes(kTail));
    const Position at = RawPosition(a.archive.OffsetOf(2));
    const Extraction byPosition = session.ExtractAt(at.first, at.second);
    EXPECT_EQ(byPosition.word, 0);
    EXPECT_EQ(byPosition.bytes, Bytes(kTail));
}

// A GNU archive that starts with a 9 GiB file, its size in base-256 as GNU tar writes it.
TEST(LargeRawArchive, GnuArchiveGoesOnAfterA9GiBFile) {
    MemoryStream input;
    HoleyArchive archive(input);
    archive
        .Entry(TarHeader("huge").Magic(TarMagic::kGnu).Base256(tar_field::kSize, 9 * kGiB),
               9 * kGiB)
        .Entry(TarHeader("tail").Magic(TarMagic::kGnu).Size(kTail.size()), kTail.size(), kTail)
        .End();
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
    EXPECT_EQ(session.Read(), 0);
    const auto& calls = session.host().calls();
    EXPECT_EQ(ReportedNames(calls), (std::vector<std::string>{"huge", "tail"}));
    EXPECT_EQ(ReportedPositions(calls).back(), RawPosition(512 + 9 * kGiB));
    EXPECT_EQ(session.ExtractIndex(1).bytes, Bytes(kTail));
}

// The SavePoint carries the next header's whole offset: a later call, or a new session given the
// saved SavePoint, goes on past 4 GiB.
// The entry table grows at the 129th entry; that entry's header lies at exactly 4 GiB, where the
// low half of its position is 0. The input holds 2^23 blocks before it, so the growth is granted.
TEST(LargeRawArchive, EntryTableGrowsForAnEntryAt4GiB) {
    MemoryStream input;
    HoleyArchive archive(input);
    constexpr size_t kSmall = 127;
    for (size_t i = 0; i < kSmall; ++i) {
        archive.Entry(TarHeader("small" + std::to_string(i)), 0);
    }
    const uint64_t bigSize = 4 * kGiB - (kSmall + 1) * 512;
    archive.Entry(TarHeader("big").Base256(tar_field::kSize, bigSize), bigSize)
        .Entry(TarHeader("tail").Size(kTail.size()), kTail.size(), kTail)
        .End();
    ASSERT_EQ(archive.OffsetOf(kSmall + 1), 4 * kGiB);
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
    EXPECT_EQ(session.Read(), 0);
    const auto& calls = session.host().calls();
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR), std::vector<uint64_t>{});
    ASSERT_EQ(ReportedPositions(calls).size(), kSmall + 2);
    EXPECT_EQ(ReportedPositions(calls).back(), RawPosition(4 * kGiB));
    EXPECT_EQ(session.ExtractIndex(kSmall + 1).bytes, Bytes(kTail));
}

TEST(LargeRawArchive, ListingResumesPast4GiBThroughTheSavePoint) {
    UstarPast4GiB a;
    FilterSession session(a.input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
    session.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, {0, 1});
    ASSERT_EQ(session.Read(), 0);
    ASSERT_EQ(ReportedNames(session.host().calls()), (std::vector<std::string>{"first", "big"}));
    const std::array<uint8_t, 32> save = session.GetSavePoint();
    uint64_t nextRestart = 0;
    std::memcpy(&nextRestart, save.data(), sizeof nextRestart);
    EXPECT_EQ(nextRestart, a.archive.OffsetOf(2));

    FilterSession later(a.input);
    ASSERT_EQ(later.Open(KELPA_FILE_ID_TAR), 0);
    later.SetSavePoint(save);
    EXPECT_EQ(later.Read(), 0);
    EXPECT_EQ(ReportedNames(later.host().calls()), std::vector<std::string>{"tail"});
    EXPECT_EQ(ReportedPositions(later.host().calls()),
              std::vector<Position>{RawPosition(a.archive.OffsetOf(2))});
}

// Without Seek64 and Tell64 the listing ends at the first header past 4 GiB, with the error
// that says it is out of reach, after listing every entry before it; nothing is sought to a
// truncated offset.
TEST(LargeRawArchive, HostWithout64BitOperationsEndsAtTheFirstHeaderOutOfReach) {
    for (bool dropSlots : {false, true}) {
        UstarPast4GiB a;
        if (dropSlots) {
            a.input.DropSixtyFourBitOperations();
        } else {
            a.input.offers64 = false;
        }
        FilterSession session(a.input);
        ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
        EXPECT_EQ(session.Read(), 1) << dropSlots;
        const auto& calls = session.host().calls();
        EXPECT_EQ(ReportedNames(calls), (std::vector<std::string>{"first", "big"})) << dropSlots;
        EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR),
                  std::vector<uint64_t>{KELPA_ERROR_BEYOND_REACH})
            << dropSlots;
        EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_BREAK).back(),
                  uint64_t{KELPA_BREAK_LISTING_END});
        for (uint64_t target : a.input.seekTargets) {
            EXPECT_LT(target, 4 * kGiB) << dropSlots;
        }
        // Listing again ends the same way, and the entry past 4 GiB cannot be extracted.
        session.host().Clear();
        EXPECT_EQ(session.Read(), 1);
        EXPECT_EQ(FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR),
                  std::vector<uint64_t>{KELPA_ERROR_BEYOND_REACH});
        session.host().Clear();
        const Position at = RawPosition(a.archive.OffsetOf(2));
        EXPECT_EQ(session.ExtractAt(at.first, at.second).result, 9);
        EXPECT_EQ(FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR),
                  std::vector<uint64_t>{KELPA_ERROR_BEYOND_REACH});
    }
}

// Compressed positions keep their two 32-bit counters: a SavePoint whose decoded count has
// passed 32 bits ends the listing with the same error instead of a position that would mean
// another place.
TEST(LargeCompressedArchive, PositionPast32BitsEndsWithTheOutOfReachError) {
    TarBuilder tar;
    tar.Entry(TarHeader("a"), "a").End();
    MemoryStream input(LzwCompress(tar.Bytes(), LzwEncoderOptions{}));
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_COMPRESS), 0);
    std::array<uint8_t, 32> save = session.GetSavePoint();
    const uint64_t logical = uint64_t{1} << 32;
    std::memcpy(save.data() + 8, &logical, sizeof logical);
    session.SetSavePoint(save);
    EXPECT_EQ(session.Read(), 1);
    EXPECT_EQ(FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_BEYOND_REACH});
    EXPECT_EQ(ReportedNames(session.host().calls()), std::vector<std::string>{});
}

} // namespace
} // namespace kelpa::test

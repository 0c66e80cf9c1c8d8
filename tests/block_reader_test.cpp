// The block reader: raw reads and their end and failure rules, and positioning in raw and
// compressed input.
#include "decode/block_reader.h"
#include "logical_stream.h"
#include "lzw_encoder.h"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <vector>

namespace kelpa::test {
namespace {

std::vector<uint8_t> Counting(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 31 + i / 256);
    }
    return bytes;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from),
                                bytes.begin() + static_cast<long>(from + count));
}

struct RawReadCase {
    const char* name;
    size_t inputSize;
    uint32_t hostReadLimit; // 0: the host delivers all it can
    std::vector<uint16_t> expectedCounts;
    bool failed; // after the last read
    bool atEnd;
};

void PrintTo(const RawReadCase& c, std::ostream* os) {
    *os << c.name;
}

class RawReads : public ::testing::TestWithParam<RawReadCase> {};

TEST_P(RawReads, FollowTheEndAndFailureRules) {
    const RawReadCase& c = GetParam();
    const std::vector<uint8_t> input = Counting(c.inputSize);
    LogicalStream s(input, false);
    s.stream().maxReadSize = c.hostReadLimit;
    size_t offset = 0;
    for (uint16_t expected : c.expectedCounts) {
        uint16_t got = ReadBlock(512, s.fp());
        ASSERT_EQ(got, expected);
        EXPECT_EQ(s.Block(got), Slice(input, offset, got));
        offset += got;
        EXPECT_EQ(s.fp()->reader.restartOffset, offset);
        EXPECT_EQ(s.fp()->reader.logicalOffset, 0u);
    }
    EXPECT_EQ(s.fp()->reader.failed != 0, c.failed);
    EXPECT_EQ(s.fp()->reader.atEnd != 0, c.atEnd);
}

const RawReadCase kRawReads[] = {
    {"WholeBlocks", 1536, 0, {512, 512, 512}, false, false},
    {"LengthMultipleOfBlockEndsWithEmptyRead", 1024, 0, {512, 512, 0}, false, true},
    {"InputEndingInsideBlockFailsThatRead", 700, 0, {512, 188}, true, false},
    {"ShortHostReadIsFailure", 2000, 100, {100}, true, false},
    {"EmptyInputIsEndNotFailure", 0, 0, {0}, false, true},
};

INSTANTIATE_TEST_SUITE_P(BlockReader, RawReads, ::testing::ValuesIn(kRawReads),
                         [](const auto& test) { return std::string(test.param.name); });

// The look at the input beside the LogicalStream: the bytes at an offset, in as many host reads
// as it takes, short only at the end; a refused seek is a read failure that reads nothing, and an
// offset the host cannot reach is not sought.
struct InputAtCase {
    const char* name;
    uint64_t offset;
    uint32_t count;
    uint32_t hostReadLimit; // 0: the host delivers all it can
    bool failSeeks;
    bool only32Bits;
    uint32_t expectedCount;
    bool failed;
};

void PrintTo(const InputAtCase& c, std::ostream* os) {
    *os << c.name;
}

class InputAt : public ::testing::TestWithParam<InputAtCase> {};

TEST_P(InputAt, ReadsTheBytesThereWithTheSeekChecked) {
    const InputAtCase& c = GetParam();
    const std::vector<uint8_t> input = Counting(5000);
    LogicalStream s(input, false);
    s.stream().maxReadSize = c.hostReadLimit;
    s.stream().failSeeks = c.failSeeks;
    s.stream().offers64 = !c.only32Bits;
    std::vector<uint8_t> dest(c.count);
    const uint32_t got = ReadInputAt(c.offset, dest.data(), c.count, s.fp());
    ASSERT_EQ(got, c.expectedCount);
    if (got != 0) {
        EXPECT_EQ(Slice(dest, 0, got), Slice(input, c.offset, got));
    }
    EXPECT_EQ(s.fp()->reader.failed != 0, c.failed);
    if (c.only32Bits) {
        EXPECT_EQ(s.stream().seekCalls + s.stream().seek64Calls, 0u);
    }
}

const InputAtCase kInputAtCases[] = {
    {"WholeCountInShortHostReads", 1000, 3000, 100, false, false, 3000, false},
    {"ShortOnlyAtTheEnd", 4000, 3000, 0, false, false, 1000, false},
    {"PastTheEndReadsNothing", 6000, 100, 0, false, false, 0, false},
    {"RefusedSeekReadsNothingAndFails", 1000, 100, 0, true, false, 0, true},
    {"OutOfReachIsNotSought", uint64_t{1} << 32, 100, 0, false, true, 0, false},
};

INSTANTIATE_TEST_SUITE_P(BlockReader, InputAt, ::testing::ValuesIn(kInputAtCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A raw position is the input offset split into its low and high 32 bits; it is reached by one
// seek and nothing is read on the way.
TEST(BlockReader, RawPositionIsTheOffsetSplitIntoHalves) {
    const std::vector<uint8_t> input = Counting(5000);
    LogicalStream s(input, false);
    ASSERT_EQ(SeekEntryPosition(1400, 0, 512, s.fp()), Outcome::kOk);
    EXPECT_EQ(s.stream().readCalls, 0u);
    EXPECT_EQ(s.fp()->reader.blockSize, 512);
    ASSERT_EQ(ReadBlock(512, s.fp()), 512);
    EXPECT_EQ(s.Block(512), Slice(input, 1400, 512));

    ASSERT_EQ(SeekEntryPosition(0x10, 2, 512, s.fp()), Outcome::kOk);
    EXPECT_EQ(s.stream().seekTargets.back(), 0x200000010ull);
    EXPECT_EQ(s.fp()->reader.restartOffset, 0x200000010ull);
    EXPECT_EQ(s.fp()->reader.logicalOffset, 0u);
    EXPECT_EQ(s.stream().readCalls, 1u);
    EXPECT_EQ(s.fp()->reader.failed, 0);
}

// Without the host's 64-bit operations an offset past 32 bits cannot be reached: the seek is
// refused as a failure and the stream stays where it was, so that no truncated offset is read.
TEST(BlockReader, RawOffsetPast32BitsIsRefusedWithout64BitOperations) {
    for (bool dropSlots : {false, true}) {
        LogicalStream s(Counting(5000), false);
        if (dropSlots) {
            s.stream().DropSixtyFourBitOperations();
        } else {
            s.stream().offers64 = false;
        }
        ReadBlock(512, s.fp());
        const uint64_t seeks = s.stream().seekCalls + s.stream().seek64Calls;
        EXPECT_EQ(SeekEntryPosition(0, 1, 512, s.fp()), Outcome::kBeyondReach) << dropSlots;
        EXPECT_EQ(s.stream().seekCalls + s.stream().seek64Calls, seeks) << dropSlots;
        EXPECT_EQ(s.fp()->reader.restartOffset, 512u) << dropSlots;
        EXPECT_NE(s.fp()->reader.failed, 0) << dropSlots;
        s.fp()->reader.failed = 0;
        EXPECT_EQ(SeekEntryPosition(0xFFFFFE00u, 0, 512, s.fp()), Outcome::kOk) << dropSlots;
        EXPECT_EQ(s.fp()->reader.restartOffset, 0xFFFFFE00u) << dropSlots;
    }
}

TEST(BlockReader, SeekToCurrentPositionReadsNothingEvenAtEnd) {
    LogicalStream s(Counting(512), false);
    ReadBlock(512, s.fp());
    ReadBlock(512, s.fp());
    ASSERT_NE(s.fp()->reader.atEnd, 0u);
    const uint64_t reads = s.stream().readCalls;
    const uint64_t seeks = s.stream().seekCalls + s.stream().seek64Calls;
    EXPECT_EQ(SeekEntryPosition(512, 0, 512, s.fp()), Outcome::kOk);
    EXPECT_EQ(s.stream().readCalls, reads);
    EXPECT_EQ(s.stream().seekCalls + s.stream().seek64Calls, seeks);
    EXPECT_NE(s.fp()->reader.atEnd, 0u);
}

TEST(BlockReader, RawSeekBackClearsEndAndRereads) {
    const std::vector<uint8_t> input = Counting(1024);
    LogicalStream s(input, false);
    while (ReadBlock(512, s.fp()) != 0) {
    }
    ASSERT_EQ(SeekEntryPosition(512, 0, 512, s.fp()), Outcome::kOk);
    EXPECT_EQ(s.fp()->reader.atEnd, 0u);
    ASSERT_EQ(ReadBlock(512, s.fp()), 512);
    EXPECT_EQ(s.Block(512), Slice(input, 512, 512));
}

TEST(BlockReader, SeekBeyondEndOfInputFails) {
    const std::vector<uint8_t> data = Counting(1000);
    LogicalStream s(LzwCompress(data, {}), true);
    EXPECT_EQ(SeekEntryPosition(3, 1001, 512, s.fp()), Outcome::kReadError);
    EXPECT_NE(s.fp()->reader.failed, 0);
}

// A raw position past the end is only a seek; the read there finds the end of the input.
TEST(BlockReader, RawSeekBeyondEndOfInputReadsTheEnd) {
    LogicalStream s(Counting(1000), false);
    EXPECT_EQ(SeekEntryPosition(2048, 0, 512, s.fp()), Outcome::kOk);
    EXPECT_EQ(ReadBlock(512, s.fp()), 0);
    EXPECT_NE(s.fp()->reader.atEnd, 0u);
    EXPECT_EQ(s.fp()->reader.failed, 0);
}

TEST(BlockReader, BlockSizeOver8192IsRefusedWithoutEffect) {
    LogicalStream s(Counting(1000), false);
    ReadBlock(100, s.fp());
    EXPECT_EQ(SeekEntryPosition(0, 0, 8193, s.fp()), Outcome::kReadError);
    EXPECT_EQ(s.fp()->reader.failed, 0);
    EXPECT_EQ(s.fp()->reader.blockSize, 0);
    EXPECT_EQ(s.fp()->reader.restartOffset, 100u);
}

// A stream object that cannot be put where the reader stands is a read error of the call that
// brought it, which leaves the reader's position alone; the next call's object is put there.
TEST(BlockReader, TakingAStreamThatCannotBePutInPlaceIsAReadError) {
    const std::vector<uint8_t> input = Counting(1024);
    LogicalStream s(input, false);
    ReadBlock(512, s.fp());
    MemoryStream other(input);
    other.failSeeks = true;
    EXPECT_EQ(TakeInputStream(other.host(), s.fp()), Outcome::kReadError);
    EXPECT_NE(s.fp()->reader.failed, 0);
    EXPECT_EQ(s.fp()->reader.restartOffset, 512u);
    other.failSeeks = false;
    EXPECT_EQ(TakeInputStream(other.host(), s.fp()), Outcome::kOk);
    EXPECT_EQ(s.fp()->reader.failed, 0);
    EXPECT_EQ(other.position, 512u);
}

// The open refuses a stream that cannot be put at its start by the outcome alone: `failed` stays
// clear for the reads of a later call.
TEST(BlockReader, OpeningAStreamThatCannotSeekIsAReadErrorWithFailedClear) {
    MemoryStream in(Counting(100));
    in.failSeeks = true;
    TestProc proc;
    EXPECT_EQ(OpenInputStream(in.host(), proc.fp()), Outcome::kReadError);
    EXPECT_EQ(proc.fp()->reader.failed, 0);
}

TEST(BlockReader, FailingTellIsStoredAsAllOnes) {
    LogicalStream s(Counting(1000), false);
    s.stream().failTells = true;
    ReadBlock(512, s.fp());
    EXPECT_EQ(s.fp()->reader.restartOffset, ~uint64_t{0});
}

// --- compressed input ---

class CompressedStream : public ::testing::Test {
protected:
    const std::vector<uint8_t> input = Counting(30000);
};

TEST_F(CompressedStream, ReadPastEndReturnsRemainderThenZero) {
    LogicalStream s(LzwCompress(Slice(input, 0, 1000), {}), true);
    ASSERT_EQ(SeekEntryPosition(3, 0, 512, s.fp()), Outcome::kOk);
    ASSERT_EQ(ReadBlock(8192, s.fp()), 1000);
    EXPECT_EQ(s.Block(1000), Slice(input, 0, 1000));
    EXPECT_NE(s.fp()->reader.atEnd, 0u);
    EXPECT_EQ(s.fp()->reader.failed, 0);
    EXPECT_EQ(ReadBlock(512, s.fp()), 0);
    EXPECT_EQ(s.fp()->reader.failed, 0);
}

TEST_F(CompressedStream, NoCodeAtAllRestartsAndReadsNothing) {
    LogicalStream s({0x1F, 0x9D, 0x90}, true);
    EXPECT_EQ(SeekEntryPosition(3, 0, 512, s.fp()), Outcome::kOk);
    EXPECT_NE(s.fp()->reader.atEnd, 0u);
    EXPECT_EQ(ReadBlock(512, s.fp()), 0);
    EXPECT_EQ(s.fp()->reader.failed, 0);
}

// Whether the stream stood elsewhere or already at the restart point, a position past a
// restart point at which the input ends is refused the same way.
TEST_F(CompressedStream, PositionPastARestartPointAtTheEndFailsFromAnywhere) {
    LogicalStream s({0x1F, 0x9D, 0x90}, true);
    EXPECT_EQ(SeekEntryPosition(3, 60, 512, s.fp()), Outcome::kReadError);
    EXPECT_NE(s.fp()->reader.failed, 0);
    s.fp()->reader.failed = 0;
    EXPECT_EQ(SeekEntryPosition(3, 60, 512, s.fp()), Outcome::kReadError);
    EXPECT_NE(s.fp()->reader.failed, 0);
}

TEST_F(CompressedStream, ReadOfZeroBytesDoesNothing) {
    LogicalStream s(LzwCompress(input, {}), true);
    SeekEntryPosition(3, 0, 512, s.fp());
    EXPECT_EQ(ReadBlock(0, s.fp()), 0);
    EXPECT_EQ(s.fp()->reader.logicalOffset, 0u);
}

// A read begun with `failed` set delivers nothing and moves nowhere: the count is the truth, and
// `failed` stays for the caller to test first.
TEST_F(CompressedStream, FailedOnEntryDeliversNothing) {
    LogicalStream s(LzwCompress(input, {}), true);
    SeekEntryPosition(3, 0, 512, s.fp());
    s.fp()->reader.failed = 1;
    EXPECT_EQ(ReadBlock(512, s.fp()), 0);
    EXPECT_EQ(s.fp()->reader.logicalOffset, 0u);
    EXPECT_NE(s.fp()->reader.failed, 0);
}

// An invalid code ends the read: it answers the bytes that really came before it, which lie at
// the start of the block buffer.
TEST_F(CompressedStream, InvalidCodeEndsTheReadWithWhatCameBefore) {
    CodeStream codes(16, true);
    for (uint32_t code : {uint32_t{'x'}, uint32_t{'y'}, uint32_t{'z'},
                          uint32_t{300}}) { // 300 is beyond freeEnt + 1 (259)
        codes.Put(code);
    }
    LogicalStream s(codes.Finish(), true);
    ASSERT_EQ(SeekEntryPosition(3, 0, 512, s.fp()), Outcome::kOk);
    EXPECT_EQ(ReadBlock(512, s.fp()), 3);
    EXPECT_NE(s.fp()->reader.failed, 0);
    EXPECT_EQ(s.fp()->reader.logicalOffset, 3u);
    EXPECT_EQ(s.Block(3), (std::vector<uint8_t>{'x', 'y', 'z'}));
}

TEST_F(CompressedStream, SeekToCurrentPositionReadsNothingEvenAtEnd) {
    LogicalStream s(LzwCompress(Slice(input, 0, 700), {}), true);
    SeekEntryPosition(3, 0, 512, s.fp());
    ASSERT_EQ(ReadBlock(1000, s.fp()), 700);
    ASSERT_NE(s.fp()->reader.atEnd, 0u);
    const uint64_t reads = s.stream().readCalls;
    EXPECT_EQ(SeekEntryPosition(3, 700, 512, s.fp()), Outcome::kOk);
    EXPECT_EQ(s.stream().readCalls, reads);
    EXPECT_NE(s.fp()->reader.atEnd, 0u);
    // Moving forward from the end is a position beyond the input.
    EXPECT_EQ(SeekEntryPosition(3, 701, 512, s.fp()), Outcome::kReadError);
    EXPECT_NE(s.fp()->reader.failed, 0);
}

TEST_F(CompressedStream, ForwardSeekSkipsWithoutRestart) {
    LogicalStream s(LzwCompress(input, {}), true);
    SeekEntryPosition(3, 0, 512, s.fp());
    ReadBlock(100, s.fp());
    const uint64_t seeks = s.stream().seekCalls + s.stream().seek64Calls;
    ASSERT_EQ(SeekEntryPosition(3, 20000, 512, s.fp()), Outcome::kOk);
    EXPECT_EQ(s.stream().seekCalls + s.stream().seek64Calls, seeks);
    EXPECT_EQ(s.fp()->reader.logicalOffset, 20000u);
    ASSERT_EQ(ReadBlock(512, s.fp()), 512);
    EXPECT_EQ(s.Block(512), Slice(input, 20000, 512));
}

// Decoded bytes are kept for a while after they are delivered: a move back to one of them
// hands them out again without touching the input.
TEST_F(CompressedStream, BackwardSeekInsideTheDecodedWindowReadsNothingAgain) {
    LogicalStream s(LzwCompress(input, {}), true);
    SeekEntryPosition(3, 0, 8192, s.fp());
    ReadBlock(8192, s.fp());
    ReadBlock(8192, s.fp());
    const uint64_t seeks = s.stream().seekCalls + s.stream().seek64Calls;
    const uint64_t reads = s.stream().readCalls;
    ASSERT_EQ(SeekEntryPosition(3, 5000, 8192, s.fp()), Outcome::kOk);
    EXPECT_EQ(s.stream().seekCalls + s.stream().seek64Calls, seeks);
    EXPECT_EQ(s.stream().readCalls, reads);
    EXPECT_EQ(s.fp()->reader.logicalOffset, 5000u);
    ASSERT_EQ(ReadBlock(8192, s.fp()), 8192);
    EXPECT_EQ(s.Block(8192), Slice(input, 5000, 8192));
    // And from there on to the end, exactly the input.
    std::vector<uint8_t> rest = s.Block(8192);
    const std::vector<uint8_t> more = s.ReadToEnd({8192});
    rest.insert(rest.end(), more.begin(), more.end());
    EXPECT_EQ(rest, Slice(input, 5000, input.size() - 5000));
}

// A move back further than the decoder keeps restarts at the restart point and decodes again.
TEST_F(CompressedStream, BackwardSeekBeyondTheDecodedWindowRestartsAndRedecodes) {
    std::vector<uint8_t> large;
    while (large.size() < 1200000) {
        large.insert(large.end(), input.begin(), input.end());
    }
    LogicalStream s(LzwCompress(large, {}), true);
    SeekEntryPosition(3, 0, 8192, s.fp());
    while (s.fp()->reader.logicalOffset < 1100000) {
        ASSERT_EQ(ReadBlock(8192, s.fp()), 8192);
    }
    const uint64_t seeks = s.stream().seekCalls + s.stream().seek64Calls;
    ASSERT_EQ(SeekEntryPosition(3, 5000, 8192, s.fp()), Outcome::kOk);
    EXPECT_EQ(s.stream().seekCalls + s.stream().seek64Calls, seeks + 1);
    ASSERT_EQ(ReadBlock(8192, s.fp()), 8192);
    EXPECT_EQ(s.Block(8192), Slice(large, 5000, 8192));
}

// After an invalid code the decoder's window holds what damaged decoding made: a move back
// restarts, and meets the same failure again.
TEST_F(CompressedStream, BackwardSeekAfterAFailureRestarts) {
    CodeStream codes(16, true);
    for (uint32_t code :
         {uint32_t{'x'}, uint32_t{'y'}, uint32_t{'z'}, uint32_t{300}, uint32_t{'w'}}) {
        codes.Put(code);
    }
    LogicalStream s(codes.Finish(), true);
    ASSERT_EQ(SeekEntryPosition(3, 0, 512, s.fp()), Outcome::kOk);
    ReadBlock(512, s.fp());
    ASSERT_NE(s.fp()->reader.failed, 0);
    s.fp()->reader.failed = 0;
    ReadBlock(512, s.fp()); // the host's next call reads on past the invalid code
    const uint64_t seeks = s.stream().seekCalls + s.stream().seek64Calls;
    ASSERT_EQ(SeekEntryPosition(3, 1, 512, s.fp()), Outcome::kOk);
    EXPECT_EQ(s.stream().seekCalls + s.stream().seek64Calls, seeks + 1);
    EXPECT_EQ(ReadBlock(512, s.fp()), 2);
    EXPECT_NE(s.fp()->reader.failed, 0);
}

// A position recorded after a CLEAR restarts at the offset recorded there and reads nothing of
// the input before it.
TEST_F(CompressedStream, PositionAfterClearRestartsThere) {
    LzwEncoderOptions options;
    options.maxBits = 12;
    options.clearEveryCodes = 1500;
    const std::vector<uint8_t> file = LzwCompress(input, options);
    LogicalStream straight(file, true);
    SeekEntryPosition(3, 0, 512, straight.fp());
    size_t delivered = 0;
    while (straight.fp()->reader.restartOffset == 3) {
        delivered += ReadBlock(1, straight.fp());
        ASSERT_EQ(straight.fp()->reader.failed, 0);
    }
    const uint64_t restart = straight.fp()->reader.restartOffset;
    const size_t base = delivered - straight.fp()->reader.logicalOffset;

    LogicalStream s(file, true);
    ASSERT_EQ(SeekEntryPosition(static_cast<uint32_t>(restart), 700, 512, s.fp()), Outcome::kOk);
    ASSERT_EQ(ReadBlock(2000, s.fp()), 2000);
    EXPECT_EQ(s.Block(2000), Slice(input, base + 700, 2000));
    EXPECT_LE(s.stream().bytesRead, file.size() - restart);
}

// --- passing over decoded bytes ---

// What the block reader's own reads leave after `count` bytes: reads of 512 and then one
// shorter, each of them stopping at a failure, none begun at the end.
uint64_t PassOverInBlocks(uint64_t count, FilterProc* fp) {
    uint64_t passed = 0;
    while (passed < count && fp->reader.atEnd == 0) {
        const uint64_t left = count - passed;
        const uint16_t asked = left < 512 ? static_cast<uint16_t>(left) : 512;
        const uint16_t got = ReadBlock(asked, fp);
        passed += got;
        if (fp->reader.failed != 0 || got < asked) {
            break;
        }
    }
    return passed;
}

// A stream that decodes to text with a CLEAR inside, then meets a code beyond freeEnt + 1.
std::vector<uint8_t> StreamWithClearThenInvalidCode() {
    CodeStream codes(12, true);
    for (uint32_t i = 0; i < 700; ++i) {
        codes.Put('a' + i % 7);
    }
    codes.Put(256);
    codes.SetWidth(9);
    for (uint32_t i = 0; i < 300; ++i) {
        codes.Put('k' + i % 5);
    }
    codes.Put(511);
    return codes.Finish();
}

// Passing over the bytes in one request ends where reads of the block buffer end: the count,
// both position halves, atEnd and failed, and the bytes the next read delivers. Valid input,
// input cut at many places, and input with a CLEAR and an invalid code.
TEST_F(CompressedStream, PassingOverEndsWhereBlockReadsEnd) {
    LzwEncoderOptions clears;
    clears.maxBits = 12;
    clears.clearEveryCodes = 1500;
    const std::vector<uint8_t> whole = LzwCompress(input, clears);
    std::vector<std::vector<uint8_t>> files = {whole, StreamWithClearThenInvalidCode()};
    for (size_t cut = 3; cut < whole.size(); cut += 997) {
        files.push_back(Slice(whole, 0, cut));
    }
    for (size_t f = 0; f < files.size(); ++f) {
        for (const uint64_t count :
             {uint64_t{0}, uint64_t{1}, uint64_t{511}, uint64_t{512}, uint64_t{1000},
              uint64_t{4096}, uint64_t{29999}, uint64_t{30000}, uint64_t{1} << 33}) {
            SCOPED_TRACE("file " + std::to_string(f) + ", " + std::to_string(count) + " bytes");
            LogicalStream blocks(files[f], true);
            LogicalStream passed(files[f], true);
            ASSERT_EQ(SeekEntryPosition(3, 0, 512, blocks.fp()), Outcome::kOk);
            ASSERT_EQ(SeekEntryPosition(3, 0, 512, passed.fp()), Outcome::kOk);
            const uint64_t inBlocks = PassOverInBlocks(count, blocks.fp());
            const uint64_t inOne = PassOverDecoded(count, passed.fp());
            ASSERT_EQ(passed.fp()->reader.failed, blocks.fp()->reader.failed);
            if (blocks.fp()->reader.failed == 0) {
                EXPECT_EQ(inOne, inBlocks);
            }
            EXPECT_EQ(passed.fp()->reader.atEnd, blocks.fp()->reader.atEnd);
            EXPECT_EQ(passed.fp()->reader.restartOffset, blocks.fp()->reader.restartOffset);
            EXPECT_EQ(passed.fp()->reader.logicalOffset, blocks.fp()->reader.logicalOffset);
            passed.fp()->reader.failed = 0;
            blocks.fp()->reader.failed = 0;
            const uint16_t next = ReadBlock(512, blocks.fp());
            ASSERT_EQ(ReadBlock(512, passed.fp()), next);
            EXPECT_EQ(passed.Block(next), blocks.Block(next));
        }
    }
}

} // namespace
} // namespace kelpa::test

// HostSeek and HostTell choose the 64-bit operations only when the host offers them.
#include "interface/host_stream.h"
#include "memory_stream.h"

#include <gtest/gtest.h>

using kelpa::HostSeek;
using kelpa::HostTell;
using kelpa::test::MemoryStream;

namespace {

TEST(HostSeek, UsesSeek64WhenOfferedAndPresent) {
    MemoryStream s(std::vector<uint8_t>(100));
    // The target is 2^32 + 16, so a seek cut to 32 bits would land at 16 and fail the position
    // checks below.
    EXPECT_EQ(HostSeek(s.host(), 0x100000010ull, kelpa::kSeekFromStart), 0);
    EXPECT_EQ(s.seek64Calls, 1u);
    EXPECT_EQ(s.seekCalls, 0u);
    EXPECT_EQ(s.position, 0x100000010ull);
    EXPECT_EQ(HostTell(s.host()), 0x100000010ull);
}

TEST(HostSeek, FallsBackToTheLow32BitsWhenNotOffered) {
    MemoryStream s;
    s.offers64 = false;
    // Only the low half of 0x100000010 survives, 0x10, yet the result is still 0: success here
    // does not prove that the whole offset was reached.
    EXPECT_EQ(HostSeek(s.host(), 0x100000010ull, kelpa::kSeekFromStart), 0);
    EXPECT_EQ(s.seekCalls, 1u);
    EXPECT_EQ(s.seek64Calls, 0u);
    EXPECT_EQ(s.position, 0x10u);
}

TEST(HostSeek, FallsBackWhenSeek64IsMissingEvenIfOffered) {
    MemoryStream s;
    s.ops.Seek64 = nullptr;
    s.ops.Tell64 = nullptr;
    EXPECT_EQ(HostSeek(s.host(), 40, kelpa::kSeekFromStart), 0);
    // 40 + 2 gives the 42 told below, so the fallback has to pass the origin on as well as the
    // offset.
    EXPECT_EQ(HostSeek(s.host(), 2, kelpa::kSeekFromCurrent), 0);
    EXPECT_EQ(s.seekCalls, 2u);
    EXPECT_EQ(HostTell(s.host()), 42u);
}

TEST(HostSeek, ReportsAFailingSeekAsMinusOne) {
    for (bool offers64 : {true, false}) {
        MemoryStream s;
        s.offers64 = offers64;
        s.failSeeks = true;
        EXPECT_EQ(HostSeek(s.host(), 5, kelpa::kSeekFromStart), -1);
    }
}

TEST(HostTell, ZeroExtendsA32BitPositionAndGivesAllOnesOnFailure) {
    MemoryStream s;
    s.offers64 = false;
    // The top bit is set, so sign extension would turn this into 0xFFFFFFFFFFFFFFF0.
    s.position = 0xFFFFFFF0u;
    EXPECT_EQ(HostTell(s.host()), 0xFFFFFFF0ull);
    s.failTells = true;
    EXPECT_EQ(HostTell(s.host()), kelpa::kTellFailed);
    s.offers64 = true;
    EXPECT_EQ(HostTell(s.host()), kelpa::kTellFailed);
}

TEST(HostReaches, OffsetsPast32BitsNeedThe64BitOperations) {
    MemoryStream s;
    EXPECT_TRUE(kelpa::HostReaches(s.host(), 0x100000000ull));
    s.offers64 = false;
    // The largest offset that fits 32 bits is still reachable; one more is not.
    EXPECT_TRUE(kelpa::HostReaches(s.host(), 0xFFFFFFFFull));
    EXPECT_FALSE(kelpa::HostReaches(s.host(), 0x100000000ull));
    s.offers64 = true;
    // Seek64 stays in place here: a missing Tell64 alone rules out the larger offsets.
    s.ops.Tell64 = nullptr;
    EXPECT_FALSE(kelpa::HostReaches(s.host(), 0x100000000ull));
}

} // namespace

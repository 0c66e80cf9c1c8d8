// The heap layer's failure switch and the bounded text copy.
#include "platform/allocation_failure.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kelpa::platform;

namespace {

// The countdown is shared by HeapAllocate and HeapReallocate. With 3 armed, the two allocations
// succeed, the reallocation gets null, and the fourth request succeeds again without any reset.
TEST(AllocationFailure, FailsExactlyTheNthRequestFromNow) {
    FailAllocation(3);
    void* a = HeapAllocate(16);
    void* b = HeapAllocate(16);
    void* c = HeapReallocate(b, 64); // the third request
    void* d = HeapAllocate(16);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    HeapRelease(a);
    HeapRelease(b); // still owned after the refused reallocation
    HeapRelease(d);
}

// Counts are measured against the value on entry, so blocks held elsewhere do not matter. Growing
// a block from 8 to 4096 bytes must leave the count at before + 1, even if the block moves.
TEST(AllocationFailure, CountsOutstandingBlocks) {
    int64_t before = BlocksOutstanding();
    void* a = HeapAllocate(8);
    EXPECT_EQ(BlocksOutstanding(), before + 1);
    a = HeapReallocate(a, 4096);
    EXPECT_EQ(BlocksOutstanding(), before + 1);
    HeapRelease(a);
    EXPECT_EQ(BlocksOutstanding(), before);
}

TEST(Heap, ReallocationKeepsTheContents) {
    auto* a = static_cast<char*>(HeapAllocate(4));
    // Four bytes take in the terminating NUL, which EXPECT_STREQ needs after the move.
    std::memcpy(a, "abc", 4);
    a = static_cast<char*>(HeapReallocate(a, 100000));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "abc");
    HeapRelease(a);
}

TEST(Heap, ReallocatingNullAllocatesAFreshCountedBlock) {
    int64_t before = BlocksOutstanding();
    auto* a = static_cast<char*>(HeapReallocate(nullptr, 32));
    ASSERT_NE(a, nullptr);
    std::memset(a, 'x', 32);
    EXPECT_EQ(BlocksOutstanding(), before + 1);
    HeapRelease(a);
    EXPECT_EQ(BlocksOutstanding(), before);
}

struct CopyCase {
    const char* name;
    const char* source;
    // The size told to the copy, not the real size of the 16-byte buffer. Keep it below 16,
    // because the test reads dest[destSize].
    size_t destSize;
    const char* expected;
};

class BoundedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(BoundedCopy, CopiesAtMostSizeLessOneAndTerminates) {
    const CopyCase c = GetParam();
    char dest[16];
    // The fill makes an overrun visible: with size 8, "abcdefgh" leaves text in bytes 0 to 6, NUL
    // in 7 and '#' in 8.
    std::memset(dest, '#', sizeof dest);
    CopyTextBounded(dest, c.source, c.destSize);
    EXPECT_STREQ(dest, c.expected);
    EXPECT_EQ(dest[c.destSize], '#') << "wrote past the destination";
}

const CopyCase kCopyCases[] = {
    {"fits", "abc", 8, "abc"},
    {"truncated_to_size_less_one", "abcdefgh", 8, "abcdefg"},
    {"exactly_size_less_one", "abcdefg", 8, "abcdefg"},
    {"empty_source", "", 4, ""},
    {"room_for_the_nul_only", "xyz", 1, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, BoundedCopy, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& param) {
                             return std::string(param.param.name);
                         });

// Size 0 has no room even for the NUL, so this case cannot join the table, whose check expects a
// terminated string.
TEST(BoundedCopyToNothing, LeavesTheDestinationUntouched) {
    char dest[4] = {'#', '#', '#', '#'};
    CopyTextBounded(dest, "abc", 0);
    EXPECT_EQ(std::string(dest, sizeof dest), "####");
}

} // namespace

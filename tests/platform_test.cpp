// The heap layer's failure switch and the bounded text copy.
#include "platform/allocation_failure.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelpa::platform;

namespace {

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
    std::memcpy(a, "abc", 4);
    a = static_cast<char*>(HeapReallocate(a, 100000));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "abc");
    HeapRelease(a);
}

struct CopyCase {
    const char* source;
    size_t destSize;
    const char* expected;
};

class BoundedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(BoundedCopy, CopiesAtMostSizeLessOneAndTerminates) {
    const CopyCase c = GetParam();
    char dest[16];
    std::memset(dest, '#', sizeof dest);
    CopyTextBounded(dest, c.source, c.destSize);
    EXPECT_STREQ(dest, c.expected);
    EXPECT_EQ(dest[c.destSize], '#') << "wrote past the destination";
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundedCopy,
                         ::testing::Values(CopyCase{"abc", 8, "abc"}, CopyCase{"abcdefgh", 8, "abcdefg"},
                                           CopyCase{"abcdefg", 8, "abcdefg"}, CopyCase{"", 4, ""},
                                           CopyCase{"xyz", 1, ""}));

} // namespace

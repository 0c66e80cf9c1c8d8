// An overwritten stack guard ends the process the way the host's core library asks.
#include "ferrant_controls.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>

extern "C" void __stack_chk_fail(void);

namespace {

// Writes past its own array, so that the protector's check fails when it returns.
__attribute__((noinline)) void OverrunOwnFrame(size_t count) {
    char buffer[16];
    volatile char* p = buffer;
    for (size_t i = 0; i < count; ++i) {
        p[i] = 'A';
    }
}

#ifdef _WIN32
// Exit codes are all a death test sees of a Windows child.
constexpr int kStackBufferOverrun = static_cast<int>(0xC0000409);
auto RaisedException() { return ::testing::ExitedWithCode(kStackBufferOverrun); }
auto FailedFast() { return ::testing::ExitedWithCode(kStackBufferOverrun); }
const char* const kExceptionReport = "";
const char* const kFailFastReport = "";
#else
auto RaisedException() { return ::testing::KilledBySignal(SIGILL); }
auto FailedFast() { return ::testing::KilledBySignal(SIGABRT); }
const char* const kExceptionReport = "non-continuable exception 0xC0000409";
const char* const kFailFastReport = "stack smashing detected";
#endif

class StackGuard : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override { FerrantSetUseNewSBOHandler(1); }
};

TEST_F(StackGuard, NonzeroAnswerRaisesTheNonContinuableException) {
    FerrantSetUseNewSBOHandler(1);
    EXPECT_EXIT(__stack_chk_fail(), RaisedException(), kExceptionReport);
}

TEST_F(StackGuard, ZeroAnswerTakesThePlatformFailFastReport) {
    FerrantSetUseNewSBOHandler(0);
    EXPECT_EXIT(__stack_chk_fail(), FailedFast(), kFailFastReport);
}

#if !defined(__SANITIZE_ADDRESS__)
// The compiler's own check reaches the library's handler (AddressSanitizer would report the
// overrun first, so this runs in the plain builds).
TEST_F(StackGuard, ARealOverrunReachesTheHandler) {
    FerrantSetUseNewSBOHandler(1);
    EXPECT_EXIT(OverrunOwnFrame(64), RaisedException(), kExceptionReport);
    FerrantSetUseNewSBOHandler(0);
    EXPECT_EXIT(OverrunOwnFrame(64), FailedFast(), kFailFastReport);
}
#endif

} // namespace

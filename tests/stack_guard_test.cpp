// An overwritten stack guard ends the process the way the host's core library asks: nonzero from
// Win32VGetUseNewSBOHandler raises a non-continuable exception 0xC0000409 that the process's
// handlers see before it ends; zero takes the fail-fast report, which no handler sees.
//
// Each death test's child first installs an observer that reports what a handler would see: on
// Windows a vectored exception handler (called before any frame-based one, for every raised
// exception, but never for a fail-fast), on Linux handlers for SIGILL and SIGABRT. The observer
// lets the process go on ending.
#include "ferrant_controls.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

extern "C" void __stack_chk_fail(void);

namespace {

#ifdef _WIN32
constexpr DWORD kStackBufferOverrun = 0xC0000409;

LONG CALLBACK ReportException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    std::fprintf(stderr, "handler saw exception 0x%08lX flags %lu parameters %lu\n",
                 record->ExceptionCode, record->ExceptionFlags, record->NumberParameters);
    std::fflush(stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}

void InstallObserver() {
    AddVectoredExceptionHandler(1, ReportException);
}

// A Windows child shows its end only in its exit code: the unhandled exception's code, and for a
// fail-fast the code of a stack buffer overrun too. What tells them apart is the handler: it sees
// the raised exception (non-continuable, flag 1, with no parameters) and sees nothing of a
// fail-fast, after which the child has written nothing at all.
auto RaisedException() {
    return ::testing::ExitedWithCode(static_cast<int>(kStackBufferOverrun));
}
auto FailedFast() {
    return ::testing::ExitedWithCode(static_cast<int>(kStackBufferOverrun));
}
::testing::Matcher<const std::string&> RaisedReport() {
    return ::testing::ContainsRegex("handler saw exception 0xC0000409 flags 1 parameters 0\n");
}
::testing::Matcher<const std::string&> FailFastReport() {
    return ::testing::Eq(std::string());
}
#else
void ReportSignal(int number) {
    // Only async-signal-safe calls here.
    const char text[] = "handler saw signal ";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    char digits[3] = {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10),
                      '\n'};
    ignored = write(STDERR_FILENO, digits, sizeof digits);
    (void)ignored;
}

void InstallObserver() {
    struct sigaction action = {};
    action.sa_handler = ReportSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGILL, &action, nullptr);
    sigaction(SIGABRT, &action, nullptr);
}

// The library's stand-in for the exception: its report line, then SIGILL, which the handler sees
// and which still ends the process when the handler returns. The fail-fast prints the C library's
// report for a smashed stack and aborts without letting the handler run.
auto RaisedException() {
    return ::testing::KilledBySignal(SIGILL);
}
auto FailedFast() {
    return ::testing::KilledBySignal(SIGABRT);
}
::testing::Matcher<const std::string&> RaisedReport() {
    return ::testing::ContainsRegex(
        "^kelpa: non-continuable exception 0xC0000409\nhandler saw signal 04\n$");
}
::testing::Matcher<const std::string&> FailFastReport() {
    return ::testing::Eq(std::string("*** stack smashing detected ***: terminated\n"));
}
#endif

class StackGuard : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override { FerrantSetUseNewSBOHandler(1); }
};

TEST_F(StackGuard, NonzeroAnswerRaisesTheNonContinuableException) {
    for (int32_t answer : {1, -2}) {
        SCOPED_TRACE(answer);
        FerrantSetUseNewSBOHandler(answer);
        EXPECT_EXIT(
            {
                InstallObserver();
                __stack_chk_fail();
            },
            RaisedException(), RaisedReport());
    }
}

TEST_F(StackGuard, ZeroAnswerTakesThePlatformFailFastReport) {
    FerrantSetUseNewSBOHandler(0);
    EXPECT_EXIT(
        {
            InstallObserver();
            __stack_chk_fail();
        },
        FailedFast(), FailFastReport());
}

#if !defined(__SANITIZE_ADDRESS__)
// The compiler's own check reaches the library's handler (AddressSanitizer would report the
// overrun first, so this runs in the plain builds).

// Writes past its own array, so that the protector's check fails when it returns.
__attribute__((noinline)) void OverrunOwnFrame(size_t count) {
    char buffer[16];
    volatile char* p = buffer;
    for (size_t i = 0; i < count; ++i) {
        p[i] = 'A';
    }
}

TEST_F(StackGuard, ARealOverrunReachesTheHandler) {
    FerrantSetUseNewSBOHandler(1);
    EXPECT_EXIT(
        {
            InstallObserver();
            OverrunOwnFrame(64);
        },
        RaisedException(), RaisedReport());
    FerrantSetUseNewSBOHandler(0);
    EXPECT_EXIT(
        {
            InstallObserver();
            OverrunOwnFrame(64);
        },
        FailedFast(), FailFastReport());
}
#endif

} // namespace

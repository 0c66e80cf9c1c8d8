// The C library's heap and signals stand in for the Windows process heap and exceptions.
#ifndef _WIN32

#include "platform/platform.h"
#include "platform/system_heap.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace kelpa::platform {

// malloc(0) may return null, which would read as a refusal.
void* SystemAllocate(size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

void* SystemReallocate(void* block, size_t size) {
    return std::realloc(block, size == 0 ? 1 : size);
}

void SystemRelease(void* block) {
    std::free(block);
}

void CopyTextBounded(char* dest, const char* src, size_t destSize) {
    if (destSize == 0) {
        return;
    }
    size_t i = 0;
    for (; i + 1 < destSize && src[i] != '\0'; ++i) {
        dest[i] = src[i];
    }
    dest[i] = '\0';
}

namespace {
void WriteReport(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
}
} // namespace

// The nearest thing to a non-continuable exception here is a synchronous SIGILL: a handler the
// process installed sees it (as a vectored handler would see the exception), but execution never
// resumes after the raise. Should a handler return, the default action ends the process.
void RaiseNonContinuable(uint32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, "kelpa: non-continuable exception 0x%08X\n", code);
    WriteReport(text);
    std::raise(SIGILL);
    std::signal(SIGILL, SIG_DFL);
    std::raise(SIGILL);
    _exit(128 + SIGILL);
}

// The C library's own report for an overwritten stack guard, then an abort that no handler can
// turn back.
void FailFast(uint32_t code) {
    (void)code;
    WriteReport("*** stack smashing detected ***: terminated\n");
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

} // namespace kelpa::platform

#endif

// The Windows process heap, lstrcpynA and RaiseException, as the host expects a filter to use.
#ifdef _WIN32

#include "platform/platform.h"
#include "platform/system_heap.h"

#include <windows.h>

namespace kelpa::platform {

void* SystemAllocate(size_t size) {
    return HeapAlloc(GetProcessHeap(), 0, size);
}

// Without HEAP_REALLOC_IN_PLACE_ONLY the block may move; on failure it stays as it was.
void* SystemReallocate(void* block, size_t size) {
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void SystemRelease(void* block) {
    HeapFree(GetProcessHeap(), 0, block);
}

void CopyTextBounded(char* dest, const char* src, size_t destSize) {
    if (destSize == 0) {
        return;
    }
    // lstrcpynA counts the terminating NUL in its length.
    lstrcpynA(dest, src, static_cast<int>(destSize > 0x7FFFFFFF ? 0x7FFFFFFF : destSize));
}

void RaiseNonContinuable(uint32_t code) {
    RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    // Windows never returns from a non-continuable exception; keep the promise regardless.
    TerminateProcess(GetCurrentProcess(), code);
    __builtin_unreachable();
}

void FailFast(uint32_t code) {
    (void)code;
    // The fail-fast interrupt: the system reports an overwritten stack guard and ends the
    // process without running any handler. The toolchain has no intrinsic for it.
    __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
    __builtin_unreachable();
}

} // namespace kelpa::platform

#endif

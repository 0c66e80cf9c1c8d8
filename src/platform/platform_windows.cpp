// The Windows process heap, lstrcpynA and RaiseException, as the host expects a filter to use.
#ifdef _WIN32

#include "platform/allocation_failure.h"
#include "platform/platform.h"

#include <windows.h>

namespace kelpa::platform {

void* HeapAllocate(size_t size) {
    if (AllocationMustFail()) {
        return nullptr;
    }
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (block != nullptr) {
        NoteBlockAllocated();
    }
    return block;
}

void* HeapReallocate(void* block, size_t size) {
    // HeapReAlloc refuses a null block, where the C library's realloc allocates: both builds
    // take a null block as a first allocation.
    if (block == nullptr) {
        return HeapAllocate(size);
    }
    if (AllocationMustFail()) {
        return nullptr;
    }
    // Without HEAP_REALLOC_IN_PLACE_ONLY the block may move; on failure it stays as it was.
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void HeapRelease(void* block) {
    if (block != nullptr) {
        NoteBlockReleased();
        HeapFree(GetProcessHeap(), 0, block);
    }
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

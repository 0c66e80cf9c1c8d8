// The few platform services the filter uses: the process heap, a bounded text copy, and the two
// ways of ending the process that the stack-guard policy chooses between. The Windows build maps
// them onto the system calls; the portable build onto the C library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelpa::platform {

// Blocks come from the process heap and are not cleared. Null when the heap refuses.
void* HeapAllocate(size_t size);
// Null when the heap refuses; the old block then stays valid and owned by the caller. A null
// block is allocated afresh, as by HeapAllocate.
void* HeapReallocate(void* block, size_t size);
void HeapRelease(void* block);

// Copies at most destSize - 1 characters of a NUL-terminated source and always terminates
// the destination (when destSize is not 0). Reads nothing past the source's NUL.
void CopyTextBounded(char* dest, const char* src, size_t destSize);

// Raises a non-continuable exception with the given code and no parameters.
[[noreturn]] void RaiseNonContinuable(uint32_t code);
// Ends the process at once with the platform's own fail-fast report.
[[noreturn]] void FailFast(uint32_t code);

} // namespace kelpa::platform

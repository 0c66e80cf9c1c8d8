// The system's own heap calls, one set per platform, under the heap layer of platform.h, which
// adds what both builds share: the allocation-failure switch, the block count, and taking a
// null block to reallocate as a first allocation.
#pragma once

#include <cstddef>

namespace kelpa::platform {

void* SystemAllocate(size_t size);
// Null when the heap refuses; the old block then stays valid. `block` is never null.
void* SystemReallocate(void* block, size_t size);
void SystemRelease(void* block);

} // namespace kelpa::platform

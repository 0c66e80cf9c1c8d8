// The heap layer both builds share, over each platform's system heap.
#include "platform/allocation_failure.h"
#include "platform/platform.h"
#include "platform/system_heap.h"

namespace kelpa::platform {

void* HeapAllocate(size_t size) {
    if (AllocationMustFail()) {
        return nullptr;
    }
    void* block = SystemAllocate(size);
    if (block != nullptr) {
        NoteBlockAllocated();
    }
    return block;
}

void* HeapReallocate(void* block, size_t size) {
    // The Windows heap refuses a null block where the C library's realloc allocates: both
    // builds take a null block as a first allocation, counted as one.
    if (block == nullptr) {
        return HeapAllocate(size);
    }
    if (AllocationMustFail()) {
        return nullptr;
    }
    return SystemReallocate(block, size);
}

void HeapRelease(void* block) {
    if (block != nullptr) {
        NoteBlockReleased();
        SystemRelease(block);
    }
}

} // namespace kelpa::platform

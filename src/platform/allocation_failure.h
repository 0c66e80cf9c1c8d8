// A switch for tests: make the n-th heap allocation from now on fail, so that every path that
// handles a refused allocation can be driven. It exists only in the library variant the tests
// link; the shipped library has no such state and never fails an allocation on purpose.
#pragma once

#include <cstdint>

namespace kelpa::platform {

#ifdef KELPA_ALLOCATION_FAILURE_SWITCH
// 1 fails the next allocation or reallocation, 2 the one after it, and so on; 0 turns it off.
// Only that one allocation fails.
void FailAllocation(uint32_t nth);
// Allocations and reallocations asked for since the process started.
uint64_t AllocationsRequested();
// Heap blocks handed out and not yet released.
int64_t BlocksOutstanding();

// Called by the heap layer: true when this request must be refused.
bool AllocationMustFail();
void NoteBlockAllocated();
void NoteBlockReleased();
#else
inline bool AllocationMustFail() {
    return false;
}
inline void NoteBlockAllocated() {}
inline void NoteBlockReleased() {}
#endif

} // namespace kelpa::platform

/*
 * Counts heap requests and outstanding blocks in atomics, and picks the request that an armed
 * countdown refuses.
 */
#include "platform/allocation_failure.h"

#ifdef KELPA_ALLOCATION_FAILURE_SWITCH

#include <atomic>

namespace kelpa::platform {
namespace {
// Test-only state: the shipped library is built without this file's contents.
std::atomic<uint32_t> gCountdown{0};
std::atomic<uint64_t> gRequested{0};
std::atomic<int64_t> gOutstanding{0};
} // namespace

void FailAllocation(uint32_t nth) {
    gCountdown = nth;
}
uint64_t AllocationsRequested() {
    return gRequested;
}
int64_t BlocksOutstanding() {
    return gOutstanding;
}

bool AllocationMustFail() {
    ++gRequested;
    uint32_t left = gCountdown.load();
    // A failed exchange reloads left, so racing requests take different counts. Armed with 2, the
    // first sees 2 and passes, the next sees 1 and fails.
    while (left != 0 && !gCountdown.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1;
}

void NoteBlockAllocated() {
    ++gOutstanding;
}
void NoteBlockReleased() {
    --gOutstanding;
}

} // namespace kelpa::platform

#endif

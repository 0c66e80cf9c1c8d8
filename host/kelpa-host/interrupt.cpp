#include "interrupt.h"

#include <atomic>
#include <csignal>

namespace kelpa::host {
namespace {

// A signal handler can reach nothing but a static flag; it and the test switch's flag below are
// the program's only global state, this one written only by the handler. Threads that extract
// beside the listing read it too, so it is an atomic, and a lock-free one, which a handler may
// store to.
std::atomic<int> gInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may store to it");
// Whether the test switch has raised the signal; written by the threads, never by the handler.
std::atomic<bool> gRaised{false};

extern "C" void OnInterrupt(int) {
    gInterrupted.store(1, std::memory_order_relaxed);
}

} // namespace

void InstallInterruptHandler() {
    std::signal(SIGINT, &OnInterrupt);
}

void RaiseInterruptOnce() {
    if (!gRaised.exchange(true)) {
        std::raise(SIGINT);
    }
}

bool Interrupted() {
    return gInterrupted.load(std::memory_order_relaxed) != 0;
}

} // namespace kelpa::host

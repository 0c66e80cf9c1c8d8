#include "interrupt.h"

#include <csignal>

namespace kelpa::host {
namespace {

// A signal handler can reach nothing but a static flag of this type; it is the program's one
// piece of global state, written only by the handler.
volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int) {
    gInterrupted = 1;
}

} // namespace

void InstallInterruptHandler() {
    std::signal(SIGINT, &OnInterrupt);
}

bool Interrupted() {
    return gInterrupted != 0;
}

} // namespace kelpa::host

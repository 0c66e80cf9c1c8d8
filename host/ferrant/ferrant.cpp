// A stand-in for the host's core library: the stack-guard policy question.
#include "ferrant_controls.h"

namespace {
int32_t gUseNewHandler = 1;
} // namespace

extern "C" {

int32_t Win32VGetUseNewSBOHandler(void) {
    return gUseNewHandler;
}

void FerrantSetUseNewSBOHandler(int32_t answer) {
    gUseNewHandler = answer;
}

} // extern "C"

// What happens when a stack frame's guard value is found overwritten. The compiler's stack
// protector calls __stack_chk_fail; the library supplies its own, so that the host's core library
// decides between an exception the host can observe and the platform's fail-fast report.
#include "platform/platform.h"

#include <kelpa/host_abi.h>

namespace {
constexpr uint32_t kStackBufferOverrun = 0xC0000409;
} // namespace

// A DLL exports only the names of its .def file, so the Windows build needs no visibility mark
// (and the toolchain refuses one); the ELF library hides these from its dynamic symbol table.
#ifdef _WIN32
#define KELPA_INTERNAL
#else
#define KELPA_INTERNAL __attribute__((visibility("hidden")))
#endif

extern "C" {

#ifdef _WIN32
// The toolchain's protector compares frames against this word. It is read-only; its bytes
// include a NUL and a newline so that an overrun by a string copy cannot reproduce it.
extern const uintptr_t __stack_chk_guard;
KELPA_INTERNAL const uintptr_t __stack_chk_guard = 0x2F8A0A00C3D9E5B1ull;
#endif

KELPA_INTERNAL __attribute__((noreturn)) void __stack_chk_fail(void) {
    if (Win32VGetUseNewSBOHandler() != 0) {
        kelpa::platform::RaiseNonContinuable(kStackBufferOverrun);
    }
    kelpa::platform::FailFast(kStackBufferOverrun);
}

} // extern "C"

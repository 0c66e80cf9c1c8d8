/*
 * Development stub of the host engine's core library, ferrant: the one function the filter
 * imports from it, answering as the engine's default does, so that a host loads the filter
 * before its own engine library is ready. Stateless; a host never ships it.
 */
#include <kelpa/host_abi.h>

/*
 * The policy for a smashed stack frame. The filter asks only when its stack guard has found one,
 * just before it ends the process: nonzero raises the non-continuable exception 0xC0000409
 * (which a debugger or crash reporter catches), zero ends the process through the platform's
 * fail-fast report. The stub answers 1, the engine's default.
 */
int32_t Win32VGetUseNewSBOHandler(void) {
    return 1;
}

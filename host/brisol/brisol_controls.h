// Switches of the brisol stand-in, for tests and for the reference host program: they set what
// the utility functions answer. A real host library has none of these.
#pragma once

#include <kelpa/host_abi.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bytes first..last are lead bytes of the given character set (one range; a new call replaces
// it). Until set, no byte is a lead byte.
KELPA_HOST_LIB_API void BrisolSetLeadByteRange(uint32_t charset, uint32_t first, uint32_t last);
// UTGetGlobalOption for this option returns `result` and, when that is 0, stores `value`.
// Other options answer 1 (not delivered). Until set, every option answers 1.
KELPA_HOST_LIB_API void BrisolSetGlobalOption(uint32_t option, uint32_t value, int32_t result);
// How often UTGetGlobalOption has been called since the last reset.
KELPA_HOST_LIB_API uint32_t BrisolGlobalOptionQueries(void);
// Back to the initial answers.
KELPA_HOST_LIB_API void BrisolReset(void);

#ifdef __cplusplus
}
#endif

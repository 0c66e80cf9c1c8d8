// Switch of the ferrant stand-in: what Win32VGetUseNewSBOHandler answers. For tests only.
#pragma once

#include <kelpa/host_abi.h>

#ifdef __cplusplus
extern "C" {
#endif

// Until set, the answer is 1 (raise the exception).
KELPA_HOST_LIB_API void FerrantSetUseNewSBOHandler(int32_t answer);

#ifdef __cplusplus
}
#endif

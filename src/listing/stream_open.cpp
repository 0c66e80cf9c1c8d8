// Placeholder until the stream open lands.
#include "interface/filter_proc.h"

extern "C" int32_t VwStreamOpen(HostStream* in, uint16_t fileId, uint64_t unused, void* openInfo,
                                void* proc) {
    (void)in;
    (void)fileId;
    (void)unused;
    (void)openInfo;
    (void)proc;
    return KELPA_OPEN_UNKNOWN_TYPE;
}

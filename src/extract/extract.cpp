// Placeholder until the extraction lands.
#include "interface/filter_proc.h"

extern "C" int32_t VwDoSpecial(HostStream* in, const void* request, ProgressProc progress,
                               uint64_t context, uint16_t* result, uint64_t unused, void* proc) {
    (void)in;
    (void)request;
    (void)progress;
    (void)context;
    (void)result;
    (void)unused;
    (void)proc;
    return 9;
}

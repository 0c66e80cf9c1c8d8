// Placeholder until the entry listing lands.
#include "interface/filter_proc.h"

extern "C" int32_t VwStreamRead(HostStream* in, void* proc) {
    (void)in;
    (void)proc;
    return 1;
}

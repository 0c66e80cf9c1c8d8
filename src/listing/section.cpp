// Placeholder until the section description lands.
#include "interface/filter_proc.h"

extern "C" int32_t VwStreamSection(HostStream* in, void* proc) {
    (void)in;
    (void)proc;
    return 0;
}

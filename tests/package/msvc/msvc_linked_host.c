/* A host built the way an MSVC project builds one: compiled for the MSVC target, linked by an
 * MSVC-style linker against kelpa.lib, without any C runtime. It takes the address of every
 * exported name, so that its import table must name all of them, and calls what a host calls
 * first. Exit status 0 when the filter answers as this package's filter does. */
#include <kelpa/host_abi.h>

/* The names the filter also exports under a second name, which the header does not declare. */
KELPA_EXPORT int32_t VwStreamTell(void);
KELPA_EXPORT int32_t VwGetSectionDataFunc(void);
KELPA_EXPORT int32_t VwSetSectionDataFunc(void);
KELPA_EXPORT int32_t VwStreamReadRecord(void);

enum { kStateSizeQuery = 2, kExpectedStateSize = 960, kExportCount = 22 };

typedef void (*AnyFunction)(void);

static AnyFunction const kEveryExport[kExportCount] = {(AnyFunction)VwGetRtns,
                                                       (AnyFunction)VwGetInfo,
                                                       (AnyFunction)VwAllocProc,
                                                       (AnyFunction)VwFreeProc,
                                                       (AnyFunction)VwLocalUp,
                                                       (AnyFunction)VwLocalDown,
                                                       (AnyFunction)VwSetUser,
                                                       (AnyFunction)VwSetSoRtn,
                                                       (AnyFunction)VwGetData,
                                                       (AnyFunction)VwSetData,
                                                       (AnyFunction)VwStreamOpen,
                                                       (AnyFunction)VwStreamSection,
                                                       (AnyFunction)VwStreamRead,
                                                       (AnyFunction)VwStreamSeek,
                                                       (AnyFunction)VwStreamTell,
                                                       (AnyFunction)VwStreamClose,
                                                       (AnyFunction)VwDoSpecial,
                                                       (AnyFunction)VwGetListingNotes,
                                                       (AnyFunction)SODummy,
                                                       (AnyFunction)VwGetSectionDataFunc,
                                                       (AnyFunction)VwSetSectionDataFunc,
                                                       (AnyFunction)VwStreamReadRecord};

int HostEntry(void) {
    uint16_t stateSize = 0;
    void* proc;
    int i;
    for (i = 0; i < kExportCount; ++i) {
        if (kEveryExport[i] == 0) {
            return 2;
        }
    }
    if (VwGetInfo(&stateSize, kStateSizeQuery) != 1 || stateSize != kExpectedStateSize) {
        return 3;
    }
    proc = VwAllocProc();
    if (proc == 0) {
        return 4;
    }
    VwFreeProc(proc);
    return 0;
}

/* The public header as a host engine's MSVC build reads it: compiled as C and as C++ for the
 * MSVC target, with the sizes and offsets that the binary interface fixes asserted at compile
 * time, and the entry points checked for C linkage, import marking and their function types.
 * Nothing here runs; a compile error is the failure. */
#include <kelpa/host_abi.h>

#include <stddef.h>

#ifdef __cplusplus
#define KELPA_CHECK(condition, what) static_assert(condition, what)
#else
#define KELPA_CHECK(condition, what) _Static_assert(condition, what)
#endif

#if !defined(_MSC_VER) || !defined(_WIN64) || !defined(_M_X64)
#error "this check is compiled for the MSVC x64 target"
#endif

/* The host's stream object: nine pointer slots, slot k at byte offset 8k, in whatever packing
 * the host compiles with. */
KELPA_CHECK(sizeof(void*) == 8 && sizeof(HostReadFn) == 8, "64-bit pointers");
KELPA_CHECK(sizeof(HostStream) == 72, "HostStream holds nine slots");
KELPA_CHECK(offsetof(HostStream, reserved0) == 0, "slot 0");
KELPA_CHECK(offsetof(HostStream, Read) == 8, "slot 1: Read");
KELPA_CHECK(offsetof(HostStream, Write) == 16, "slot 2: Write");
KELPA_CHECK(offsetof(HostStream, Seek) == 24, "slot 3: Seek");
KELPA_CHECK(offsetof(HostStream, Tell) == 32, "slot 4: Tell");
KELPA_CHECK(offsetof(HostStream, GetInfo) == 40, "slot 5: GetInfo");
KELPA_CHECK(offsetof(HostStream, reserved6) == 48, "slot 6");
KELPA_CHECK(offsetof(HostStream, Seek64) == 56, "slot 7: Seek64");
KELPA_CHECK(offsetof(HostStream, Tell64) == 64, "slot 8: Tell64");

/* The byte records' sizes and offsets. */
KELPA_CHECK(KELPA_SAVE_POINT_SIZE == 32, "SavePoint size");
KELPA_CHECK(KELPA_OPEN_INFO_CHARSET_FALLBACK == 4 && KELPA_OPEN_INFO_CHARSET == 8 &&
                KELPA_OPEN_INFO_TYPE_NAME == 24,
            "OpenInfo offsets");
KELPA_CHECK(KELPA_REQUEST_OUT_STREAM == 0 && KELPA_REQUEST_FLAGS == 20 &&
                KELPA_REQUEST_INDEX == 24 && KELPA_REQUEST_RESTART == 40 &&
                KELPA_REQUEST_LOGICAL == 44 && KELPA_REQUEST_SIZE == 48,
            "ExtractRequest offsets and size");
KELPA_CHECK(KELPA_FILE_NAME_SIZE == 520, "GetInfo file name buffer");
KELPA_CHECK(KELPA_SLOT_COUNT == 36 && KELPA_ROUTINE_COUNT == 150, "table sizes");
KELPA_CHECK(KELPA_CHARSET_UTF8 == 0xB000B && KELPA_CHARSET_UNICODE == 0x14B00000,
            "character set ids");

/* The widths of the integer types the signatures use. */
KELPA_CHECK(sizeof(uint16_t) == 2 && sizeof(int32_t) == 4 && sizeof(uint32_t) == 4 &&
                sizeof(uint64_t) == 8,
            "fixed-width integers");

/* Declared again as a host's own code might: marked for import (a header that left the marking
 * out would have the redeclaration add it, an error) and, in C++, with C linkage (a header that
 * gave them C++ linkage would clash). */
#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) void VwGetRtns(void** table, uint16_t version);
__declspec(dllimport) int32_t
    VwStreamOpen(HostStream* in, uint16_t fileId, uint64_t unused, void* openInfo, void* proc);
__declspec(dllimport) int32_t
    VwDoSpecial(HostStream* in, const void* request, ProgressProc progress, uint64_t context,
                uint16_t* result, uint64_t unused, void* proc);
#ifdef __cplusplus
}
#endif

/* Every entry point has the type of its pointer typedef, as a host that resolves it by name
 * casts it. */
void KelpaCheckEntryPointTypes(void);
void KelpaCheckEntryPointTypes(void) {
    VwGetRtnsFn getRtns = VwGetRtns;
    VwGetInfoFn getInfo = VwGetInfo;
    VwAllocProcFn allocProc = VwAllocProc;
    VwFreeProcFn freeProc = VwFreeProc;
    VwLocalUpFn localUp = VwLocalUp;
    VwLocalDownFn localDown = VwLocalDown;
    VwSetUserFn setUser = VwSetUser;
    VwSetSoRtnFn setSoRtn = VwSetSoRtn;
    VwGetDataFn getData = VwGetData;
    VwSetDataFn setData = VwSetData;
    VwStreamOpenFn streamOpen = VwStreamOpen;
    VwStreamSectionFn streamSection = VwStreamSection;
    VwStreamReadFn streamRead = VwStreamRead;
    VwStreamCloseFn streamClose = VwStreamClose;
    VwDoSpecialFn doSpecial = VwDoSpecial;
    VwGetListingNotesFn listingNotes = VwGetListingNotes;
    (void)listingNotes;
    (void)getRtns, (void)getInfo, (void)allocProc, (void)freeProc, (void)localUp;
    (void)localDown, (void)setUser, (void)setSoRtn, (void)getData, (void)setData;
    (void)streamOpen, (void)streamSection, (void)streamRead, (void)streamClose, (void)doSpecial;
}

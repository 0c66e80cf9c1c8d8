/*
 * kelpa: the binary interface between a host engine and the archive filter.
 *
 * A host compiles against this header alone. The per-stream record is opaque: the host only
 * holds the pointer that VwAllocProc returns and passes it back as the last argument of every
 * per-stream call. x86-64 only; the platform's C calling convention.
 */
#ifndef KELPA_HOST_ABI_H
#define KELPA_HOST_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(KELPA_BUILDING_FILTER)
#define KELPA_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define KELPA_EXPORT __declspec(dllimport)
#else
#define KELPA_EXPORT __attribute__((visibility("default")))
#endif

/* File ids the host passes to VwStreamOpen. */
enum {
    KELPA_FILE_ID_COMPRESS = 1806, /* UNIX compress (".Z") */
    KELPA_FILE_ID_TAR = 1807
};

/* VwStreamOpen results. */
enum {
    KELPA_OPEN_OK = 0,
    KELPA_OPEN_MISMATCH = 9,     /* the input does not match its file id */
    KELPA_OPEN_NO_MEMORY = 13,   /* a heap allocation failed */
    KELPA_OPEN_UNKNOWN_TYPE = 14 /* the file id is not one the filter handles */
};

/* Host output routine numbers (VwSetSoRtn). Every routine returns int32_t and takes
 * uint64_t user1, uint64_t user2 as its last two arguments. */
enum {
    KELPA_OUT_CHAR = 1,           /* (uint32_t code, ...)                              */
    KELPA_OUT_FIELD_END = 2,      /* (uint32_t code = 13, ...)                         */
    KELPA_OUT_BREAK = 5,          /* (uint32_t type, uint32_t zero, ...): answer tested */
    KELPA_OUT_FIELD_DATA = 9,     /* (const void* value, ...)                          */
    KELPA_OUT_FIELDS_BEGIN = 13,  /* (...)                                             */
    KELPA_OUT_FIELDS_END = 17,    /* (...)                                             */
    KELPA_OUT_SECTION_TYPE = 18,  /* (uint32_t, uint32_t, uint32_t, ...)               */
    KELPA_OUT_SECTION_NAME = 19,  /* (const char* name, ...)                           */
    KELPA_OUT_REPORT_ERROR = 20,  /* (uint32_t code, ...)                              */
    KELPA_OUT_CHARSET = 90,       /* (uint32_t charset, ...)                           */
    KELPA_OUT_FIELD_ATTR = 99,    /* (uint32_t code, uint32_t value, uint32_t, uint32_t, ...) */
    KELPA_OUT_FIELD_DEF = 100,    /* (uint32_t width, uint32_t labelId, uint32_t kind, ...)   */
    KELPA_OUT_FIELD_FORMAT = 101, /* (uint32_t, uint32_t, uint32_t, ...)              */
    KELPA_OUT_TEXT_BEGIN = 103,   /* (...)                                             */
    KELPA_ROUTINE_COUNT = 150
};

/* OutBreak types. */
enum { KELPA_BREAK_LISTING_END = 2, KELPA_BREAK_ENTRY_END = 5, KELPA_BREAK_CHECKPOINT = 9 };

/* Label ids of the archive section's fields (the second number of OutFieldDef). Owner and group
 * carry names in a ustar archive and the header's numeric ids in every other kind, each with a
 * label of its own. */
enum {
    KELPA_LABEL_NAME = 0x10113,
    KELPA_LABEL_SIZE = 0x10114,
    KELPA_LABEL_MODIFIED = 0x10115,
    KELPA_LABEL_OWNER_NAME = 0x10120,
    KELPA_LABEL_GROUP_NAME = 0x10121,
    KELPA_LABEL_OWNER_ID = 0x10122,
    KELPA_LABEL_GROUP_ID = 0x10123
};

/* Error codes given to OutReportError. */
enum {
    KELPA_ERROR_READ = 9,
    KELPA_ERROR_OPTION_REFUSES_COMPRESSED = 270,
    /* A header lies where the host stream cannot reach (past 4 GiB without Seek64 and Tell64),
     * or a compressed input's position no longer fits the 32-bit halves of a position record. */
    KELPA_ERROR_BEYOND_REACH = 271,
    /* A block where a header should stand is none; the listing goes on at the next header. */
    KELPA_ERROR_DAMAGED_HEADER = 272,
    /* A pax record of an entry's headers is malformed and was passed over (with the rest of its
     * block when its framing is lost); the entry is listed with the values that were usable. */
    KELPA_ERROR_DAMAGED_RECORDS = 273,
    /* The code stream of a compressed input is damaged; the listing goes on at the next place
     * where decoding can begin afresh. */
    KELPA_ERROR_DAMAGED_STREAM = 274,
    KELPA_ERROR_NO_REQUEST = 461
};

/*
 * The host's stream object: an inline table of nine operation pointers (slot k at byte offset
 * 8k), then whatever the host keeps. Every operation takes the stream first and returns a status,
 * 0 meaning success. Slots 0 and 6 are never called. Any other slot may be null, and a null slot
 * is never called (docs/integration.md says what each call means then).
 */
typedef struct HostStream HostStream;
typedef int32_t (*HostReadFn)(HostStream* stream, void* buffer, uint32_t count, uint32_t* got);
typedef int32_t (*HostWriteFn)(HostStream* stream, const void* buffer, uint32_t count,
                               uint32_t* written);
typedef int32_t (*HostSeekFn)(HostStream* stream, uint32_t origin, uint32_t offset);
typedef int32_t (*HostTellFn)(HostStream* stream, uint32_t* position);
typedef int32_t (*HostGetInfoFn)(HostStream* stream, uint32_t id, void* buffer);
typedef int32_t (*HostSeek64Fn)(HostStream* stream, uint32_t origin, uint64_t offset);
typedef int32_t (*HostTell64Fn)(HostStream* stream, uint64_t* position);

struct HostStream {
    void* reserved0;
    HostReadFn Read;
    HostWriteFn Write;
    HostSeekFn Seek;
    HostTellFn Tell;
    HostGetInfoFn GetInfo;
    void* reserved6;
    HostSeek64Fn Seek64;
    HostTell64Fn Tell64;
};

/* GetInfo ids. */
enum {
    KELPA_INFO_FILE_NAME = 3,   /* writes the name into a 520-byte buffer */
    KELPA_INFO_NAME_KIND = 14,  /* writes a uint32_t; 4 means wide text */
    KELPA_INFO_HAS_SEEK64 = 24, /* null buffer; returns 0 when Seek64/Tell64 may be used */
    KELPA_NAME_KIND_WIDE = 4,
    KELPA_FILE_NAME_SIZE = 520
};

/* Progress and cancel callback of VwDoSpecial: nonzero low 16 bits cancel the copy. */
typedef int32_t (*ProgressProc)(uint64_t context, uint32_t percent);

/*
 * Byte records exchanged with the filter (little-endian):
 *   OpenInfo:     +0 u32 written 5 on success; +4 u32 charset (used when +8 is 0);
 *                 +8 u32 charset; +24 type name, NUL-terminated (at most 14 bytes).
 *   SavePoint:    32 bytes: u64 nextRestart, u64 nextLogical, u32 entryIndex,
 *                 u32 entryCapacity, u32 entryCount, u32 reserved.
 *   ExtractRequest (at least 48 bytes): +0 HostStream* out; +20 flags (bit 0: explicit
 *                 position); +24 u32 entry index; +40 u32 restart; +44 u32 logical.
 *   Entry position record (OutFieldData of the hidden field): u64 16, u32 restart, u32 logical.
 *                 Raw TAR: the header's input offset, low 32 bits and high 32 bits. Compressed:
 *                 the restart point's input offset and the decoded bytes since; a position
 *                 that does not fit these halves is never handed out (error 271 instead).
 */
enum {
    KELPA_SAVE_POINT_SIZE = 32,
    KELPA_OPEN_INFO_CHARSET_FALLBACK = 4,
    KELPA_OPEN_INFO_CHARSET = 8,
    KELPA_OPEN_INFO_TYPE_NAME = 24,
    KELPA_REQUEST_OUT_STREAM = 0,
    KELPA_REQUEST_FLAGS = 20,
    KELPA_REQUEST_INDEX = 24,
    KELPA_REQUEST_RESTART = 40,
    KELPA_REQUEST_LOGICAL = 44,
    KELPA_REQUEST_SIZE = 48,
    KELPA_REQUEST_EXPLICIT_POSITION = 1
};

/*
 * ListingNotes (VwGetListingNotes, 104 bytes): what the listing passed over, and where the error
 * it reported last lies. The filter keeps nothing for it beyond what a listing keeps anyway; a
 * host that never calls VwGetListingNotes sees the filter as it was without it.
 *   +0   u32 passed[7]: entries the listing of this record passed over since the open, by kind
 *        (KELPA_PASSED_...); each once, as the walk passes it, so a host that goes on in another
 *        record from a SavePoint adds that record's counts to these, and one that restores an
 *        earlier SavePoint in this record keeps, beside it, the counts it had there.
 *   +28  u32 flags: KELPA_NOTES_COMPRESSED; KELPA_NOTES_INPUT_ENDED (a read got less than it
 *        asked for and none failed); KELPA_NOTES_DATA_READ (the "data" fields hold an entry).
 *   +32  u64 header restart, +40 u64 header logical: where the walk last looked for a header:
 *        the damaged block of error 272, where the headers lie that the input cut short (9).
 *   +48  u64 place restart, +56 u64 place logical: where the walk goes on from: after error
 *        274, the decoded place of the damage, which the walk passes over next.
 *        Raw input gives every place as (input offset, 0); compressed input as a position record
 *        counts: the restart point's input offset and the decoded bytes since.
 *   +64  u64 input: compressed, the offset of the compressed input the decoder's reading of codes
 *        has reached (just past the damaged code after 274); raw, where the block reader stands.
 *   +72  u32 data restart, +76 u32 data logical: the position record of the entry the walk read
 *        last whose data it passed over (KELPA_NOTES_DATA_READ), listed or not;
 *   +80  u64 data size: the bytes of data the archive stores for it;
 *   +88  u64 data start: raw, the input offset where that data begins;
 *   +96  u64 data delivered: compressed, how many of those bytes the input held.
 * The places are those of the moment of the call: inside OutReportError they are the reported
 * error's; after a call that an error ended, that error's.
 */
enum {
    KELPA_PASSED_FOLDER = 0,
    KELPA_PASSED_SYMBOLIC_LINK = 1,
    KELPA_PASSED_HARD_LINK = 2,
    KELPA_PASSED_CHARACTER_DEVICE = 3,
    KELPA_PASSED_BLOCK_DEVICE = 4,
    KELPA_PASSED_FIFO = 5,
    KELPA_PASSED_OTHER = 6, /* any other type, or a file without a name */
    KELPA_PASSED_KIND_COUNT = 7,
    KELPA_NOTES_COMPRESSED = 1,
    KELPA_NOTES_INPUT_ENDED = 2,
    KELPA_NOTES_DATA_READ = 4,
    KELPA_NOTES_FLAGS = 28,
    KELPA_NOTES_HEADER_RESTART = 32,
    KELPA_NOTES_HEADER_LOGICAL = 40,
    KELPA_NOTES_PLACE_RESTART = 48,
    KELPA_NOTES_PLACE_LOGICAL = 56,
    KELPA_NOTES_INPUT = 64,
    KELPA_NOTES_DATA_RESTART = 72,
    KELPA_NOTES_DATA_LOGICAL = 76,
    KELPA_NOTES_DATA_SIZE = 80,
    KELPA_NOTES_DATA_START = 88,
    KELPA_NOTES_DATA_DELIVERED = 96,
    KELPA_LISTING_NOTES_SIZE = 104
};

/* Character sets the filter distinguishes. */
enum { KELPA_CHARSET_UTF8 = 0xB000B, KELPA_CHARSET_UNICODE = 0x14B00000 };

/* Slots of the entry-point table that VwGetRtns fills. */
enum {
    KELPA_SLOT_STREAM_OPEN = 0,
    KELPA_SLOT_STREAM_SECTION = 1,
    KELPA_SLOT_STREAM_READ = 2,
    KELPA_SLOT_STREAM_SEEK = 3,
    KELPA_SLOT_STREAM_TELL = 4,
    KELPA_SLOT_GET_INFO = 5,
    KELPA_SLOT_GET_DATA = 6,
    KELPA_SLOT_SET_DATA = 7,
    KELPA_SLOT_LOCAL_UP = 8,
    KELPA_SLOT_LOCAL_DOWN = 9,
    KELPA_SLOT_ALLOC_PROC = 10,
    KELPA_SLOT_FREE_PROC = 11,
    KELPA_SLOT_SET_USER = 12,
    KELPA_SLOT_SET_SO_RTN = 13,
    KELPA_SLOT_STREAM_CLOSE = 14,
    KELPA_SLOT_DUMMY = 17,
    KELPA_SLOT_DO_SPECIAL = 18,
    KELPA_SLOT_COUNT = 36
};

KELPA_EXPORT void VwGetRtns(void** table, uint16_t version);
KELPA_EXPORT uint32_t VwGetInfo(void* answer, uint16_t id);
KELPA_EXPORT void* VwAllocProc(void);
KELPA_EXPORT void VwFreeProc(void* proc);
KELPA_EXPORT void VwLocalUp(void* handle, void** recordOut, void* proc);
KELPA_EXPORT void VwLocalDown(void* record, void** handleOut);
KELPA_EXPORT void VwSetUser(uint64_t user1, uint64_t user2, void* proc);
KELPA_EXPORT void VwSetSoRtn(int16_t number, void (*routine)(void), void* proc);
KELPA_EXPORT void VwGetData(void* save32, void* proc);
KELPA_EXPORT void VwSetData(const void* save32, void* proc);
KELPA_EXPORT int32_t VwStreamOpen(HostStream* in, uint16_t fileId, uint64_t unused, void* openInfo,
                                  void* proc);
KELPA_EXPORT int32_t VwStreamSection(HostStream* in, void* proc);
KELPA_EXPORT int32_t VwStreamRead(HostStream* in, void* proc);
/* Also exported as VwStreamTell. Any arguments are ignored; returns 0. */
KELPA_EXPORT int32_t VwStreamSeek(void);
KELPA_EXPORT void VwStreamClose(HostStream* in, void* proc);
KELPA_EXPORT int32_t VwDoSpecial(HostStream* in, const void* request, ProgressProc progress,
                                 uint64_t context, uint16_t* result, uint64_t unused, void* proc);
/* Writes a ListingNotes record (KELPA_LISTING_NOTES_SIZE bytes) of the stream `proc` opened;
 * may be called from inside the host's routines. */
KELPA_EXPORT void VwGetListingNotes(void* notes, void* proc);
/* Also exported as VwGetSectionDataFunc, VwSetSectionDataFunc and VwStreamReadRecord.
 * Any arguments are ignored; returns 0. */
KELPA_EXPORT int32_t SODummy(void);

/* Signatures of the entry points, for a host that loads the filter at run time. */
typedef void (*VwGetRtnsFn)(void** table, uint16_t version);
typedef uint32_t (*VwGetInfoFn)(void* answer, uint16_t id);
typedef void* (*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(void* proc);
typedef void (*VwLocalUpFn)(void* handle, void** recordOut, void* proc);
typedef void (*VwLocalDownFn)(void* record, void** handleOut);
typedef void (*VwSetUserFn)(uint64_t user1, uint64_t user2, void* proc);
typedef void (*VwSetSoRtnFn)(int16_t number, void (*routine)(void), void* proc);
typedef void (*VwGetDataFn)(void* save32, void* proc);
typedef void (*VwSetDataFn)(const void* save32, void* proc);
typedef int32_t (*VwStreamOpenFn)(HostStream* in, uint16_t fileId, uint64_t unused, void* openInfo,
                                  void* proc);
typedef int32_t (*VwStreamSectionFn)(HostStream* in, void* proc);
typedef int32_t (*VwStreamReadFn)(HostStream* in, void* proc);
typedef void (*VwGetListingNotesFn)(void* notes, void* proc);
typedef void (*VwStreamCloseFn)(HostStream* in, void* proc);
typedef int32_t (*VwDoSpecialFn)(HostStream* in, const void* request, ProgressProc progress,
                                 uint64_t context, uint16_t* result, uint64_t unused, void* proc);

/* The host's utility library (brisol) and core library (ferrant), imported by name. */
#if defined(_WIN32) && defined(KELPA_BUILDING_HOST_LIBS)
#define KELPA_HOST_LIB_API __declspec(dllexport)
#elif defined(_WIN32)
#define KELPA_HOST_LIB_API __declspec(dllimport)
#else
#define KELPA_HOST_LIB_API __attribute__((visibility("default")))
#endif

KELPA_HOST_LIB_API int32_t UTIsLeadByte(uint32_t charset, uint32_t byte);
KELPA_HOST_LIB_API int32_t UTswstrcpy(void* dest, const void* src);
KELPA_HOST_LIB_API int32_t UTGetGlobalOption(uint32_t option, void* value, uint32_t* size);
KELPA_HOST_LIB_API int32_t Win32VGetUseNewSBOHandler(void);

#ifdef __cplusplus
}
#endif

#endif /* KELPA_HOST_ABI_H */

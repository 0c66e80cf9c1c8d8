/*
 * A small host for the kelpa filter, written as an integrator starts one: it loads the filter by
 * path, hands it the engine's output routines, opens an archive, reads the section and its field
 * formats, lists every entry with its fields, and extracts entries by index and by position
 * record. docs/reference.md says what each call and routine means.
 *
 *   sample_host FILTER ARCHIVE [--pause N] [--index I FILE] [--position I FILE]
 *                              [--at RESTART:LOGICAL FILE] [--cancel]
 *
 *   --pause N       stop the listing after N entries, keep its SavePoint, close the stream and
 *                   list the rest in a new session (a new record) that starts at the SavePoint
 *   --index I FILE  extract entry I by its index; an index names an entry of the record that
 *                   listed it, so it must be one the last session listed
 *   --position I FILE  extract entry I by the position record the listing handed out for it
 *   --at R:L FILE   extract whatever stands at that position record
 *   --cancel        answer the first progress report of every extraction with a cancel
 *
 * Prints one line per entry: "entry INDEX RESTART:LOGICAL SIZE DATE TIME OWNER GROUP NAME", with
 * "-" for a field the section does not have (a single .Z file has only its name and position).
 * Exit status 0 when everything asked for was done, 1 when the filter reported a failure.
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L /* fseeko, ftello */
#endif

#include <kelpa/host_abi.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

enum {
    kHostVersion = 30, /* the newest: every slot of the table is written */
    kOpenInfoSize = 64,
    kMaxFields = 16,
    kTextCapacity = 4096,
    /* The third value of OutFieldFormat: what kind of value the field carries. */
    kKindText = 0x1000C,
    kKindSize = 0x20010,
    kKindDosDateTime = 0x10001,
    kKindPosition = 0x10013
};

/* ---- The filter, loaded by path ---------------------------------------------------------- */

typedef struct Filter {
    void* library;
    void* table[KELPA_SLOT_COUNT];
    VwGetInfoFn GetInfo;
    VwAllocProcFn AllocProc;
    VwFreeProcFn FreeProc;
    VwLocalUpFn LocalUp;
    VwSetUserFn SetUser;
    VwSetSoRtnFn SetSoRtn;
    VwGetDataFn GetData;
    VwSetDataFn SetData;
    VwStreamOpenFn Open;
    VwStreamSectionFn Section;
    VwStreamReadFn Read;
    VwStreamCloseFn Close;
    VwDoSpecialFn DoSpecial;
} Filter;

static void* FindExport(void* library, const char* name) {
#ifdef _WIN32
    return (void*)GetProcAddress((HMODULE)library, name);
#else
    return dlsym(library, name);
#endif
}

/* The loader and the table give object pointers; ISO C converts them to function pointers only
 * by their bytes, which on x86-64 are the same. */
static void TakeFunction(void* function, void* pointer) {
    memcpy(function, &pointer, sizeof pointer);
}

/* Only VwGetRtns is looked up by name; every other entry point comes from its table. */
static int LoadFilter(const char* path, Filter* f) {
    VwGetRtnsFn getRtns;
    memset(f, 0, sizeof *f);
#ifdef _WIN32
    /* The filter's own imports (brisol.dll, ferrant.dll) are then found beside it. */
    f->library = (void*)LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (f->library == NULL) {
        fprintf(stderr, "cannot load %s: error %lu\n", path, (unsigned long)GetLastError());
        return 0;
    }
#else
    f->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (f->library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 0;
    }
#endif
    TakeFunction(&getRtns, FindExport(f->library, "VwGetRtns"));
    if (getRtns == NULL) {
        fprintf(stderr, "%s exports no VwGetRtns\n", path);
        return 0;
    }
    getRtns(f->table, kHostVersion);
    TakeFunction(&f->GetInfo, f->table[KELPA_SLOT_GET_INFO]);
    TakeFunction(&f->AllocProc, f->table[KELPA_SLOT_ALLOC_PROC]);
    TakeFunction(&f->FreeProc, f->table[KELPA_SLOT_FREE_PROC]);
    TakeFunction(&f->LocalUp, f->table[KELPA_SLOT_LOCAL_UP]);
    TakeFunction(&f->SetUser, f->table[KELPA_SLOT_SET_USER]);
    TakeFunction(&f->SetSoRtn, f->table[KELPA_SLOT_SET_SO_RTN]);
    TakeFunction(&f->GetData, f->table[KELPA_SLOT_GET_DATA]);
    TakeFunction(&f->SetData, f->table[KELPA_SLOT_SET_DATA]);
    TakeFunction(&f->Open, f->table[KELPA_SLOT_STREAM_OPEN]);
    TakeFunction(&f->Section, f->table[KELPA_SLOT_STREAM_SECTION]);
    TakeFunction(&f->Read, f->table[KELPA_SLOT_STREAM_READ]);
    TakeFunction(&f->Close, f->table[KELPA_SLOT_STREAM_CLOSE]);
    TakeFunction(&f->DoSpecial, f->table[KELPA_SLOT_DO_SPECIAL]);
    return 1;
}

/* ---- Host streams over stdio files ------------------------------------------------------- */

typedef struct FileStream {
    HostStream ops; /* first: the filter calls through the table at the object's start */
    FILE* file;
    const char* name;
} FileStream;

static FILE* FileOf(HostStream* s) {
    return ((FileStream*)s)->file;
}

static int SeekFile(FILE* file, int64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(file, offset, whence);
#else
    return fseeko(file, (off_t)offset, whence);
#endif
}

static int64_t TellFile(FILE* file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return (int64_t)ftello(file);
#endif
}

/* At the end of the input Read delivers fewer bytes than asked (0 past the end) and succeeds. */
static int32_t StreamRead(HostStream* s, void* buffer, uint32_t count, uint32_t* got) {
    *got = (uint32_t)fread(buffer, 1, count, FileOf(s));
    return ferror(FileOf(s)) ? 1 : 0;
}

static int32_t StreamWrite(HostStream* s, const void* buffer, uint32_t count, uint32_t* written) {
    *written = (uint32_t)fwrite(buffer, 1, count, FileOf(s));
    return *written == count ? 0 : 1;
}

/* Origin 0 is the start, 1 the current position; from the current position Seek's offset is a
 * signed 32-bit value. */
static int32_t StreamSeek(HostStream* s, uint32_t origin, uint32_t offset) {
    int64_t distance = origin == 0 ? (int64_t)offset : (int64_t)(int32_t)offset;
    return SeekFile(FileOf(s), distance, origin == 0 ? SEEK_SET : SEEK_CUR) == 0 ? 0 : 1;
}

static int32_t StreamSeek64(HostStream* s, uint32_t origin, uint64_t offset) {
    return SeekFile(FileOf(s), (int64_t)offset, origin == 0 ? SEEK_SET : SEEK_CUR) == 0 ? 0 : 1;
}

static int32_t StreamTell(HostStream* s, uint32_t* position) {
    int64_t at = TellFile(FileOf(s));
    *position = (uint32_t)at;
    return at < 0 || at > (int64_t)UINT32_MAX ? 1 : 0;
}

static int32_t StreamTell64(HostStream* s, uint64_t* position) {
    int64_t at = TellFile(FileOf(s));
    *position = (uint64_t)at;
    return at < 0 ? 1 : 0;
}

/* The file name names a single .Z file's one entry: the name without its ".Z". */
static int32_t StreamGetInfo(HostStream* s, uint32_t id, void* buffer) {
    const char* name = ((FileStream*)s)->name;
    const char* base = name;
    const char* p;
    switch (id) {
    case KELPA_INFO_FILE_NAME:
        for (p = name; *p != '\0'; ++p) {
            if (*p == '/' || *p == '\\') {
                base = p + 1;
            }
        }
        memset(buffer, 0, KELPA_FILE_NAME_SIZE);
        strncpy((char*)buffer, base, KELPA_FILE_NAME_SIZE - 1);
        return 0;
    case KELPA_INFO_NAME_KIND: {
        uint32_t narrow = 0;
        memcpy(buffer, &narrow, sizeof narrow);
        return 0;
    }
    case KELPA_INFO_HAS_SEEK64:
        return 0;
    default:
        return 1;
    }
}

static int OpenFileStream(FileStream* s, const char* path, const char* mode) {
    memset(s, 0, sizeof *s);
    s->ops.Read = StreamRead;
    s->ops.Write = StreamWrite;
    s->ops.Seek = StreamSeek;
    s->ops.Tell = StreamTell;
    s->ops.GetInfo = StreamGetInfo;
    s->ops.Seek64 = StreamSeek64;
    s->ops.Tell64 = StreamTell64;
    s->name = path;
    s->file = fopen(path, mode);
    return s->file != NULL;
}

/* ---- The engine's output routines -------------------------------------------------------- */

typedef struct Entry {
    uint32_t index;
    uint32_t restart, logical;
    int hasPosition;
} Entry;

typedef struct Session {
    /* the section */
    uint32_t kinds[kMaxFields];
    uint32_t labels[kMaxFields];
    uint32_t fieldCount;
    int describing;
    /* the entry being listed */
    uint32_t field;
    char name[kTextCapacity], owner[kTextCapacity], group[kTextCapacity];
    char* text; /* the text field being received */
    size_t textLength;
    uint32_t pendingHigh; /* the first half of a surrogate pair */
    int hasSize, hasDate;
    uint64_t size;
    uint32_t dosDateTime;
    Entry current;
    /* the listing */
    uint32_t nextIndex;
    uint32_t stopAfter; /* entries to list before the call is ended; 0: no stop */
    uint32_t listedThisCall;
    int listingEnded;
    Entry* wanted; /* the entry whose position record the host keeps */
    uint32_t wantedIndex;
    uint32_t errors[32];
    uint32_t errorCount;
} Session;

#define SESSION(user1) ((Session*)(uintptr_t)(user1))

static void AppendUtf8(Session* s, uint32_t code) {
    char bytes[4];
    size_t n;
    if (code < 0x80) {
        bytes[0] = (char)code;
        n = 1;
    } else if (code < 0x800) {
        bytes[0] = (char)(0xC0 | (code >> 6));
        bytes[1] = (char)(0x80 | (code & 0x3F));
        n = 2;
    } else if (code < 0x10000) {
        bytes[0] = (char)(0xE0 | (code >> 12));
        bytes[1] = (char)(0x80 | ((code >> 6) & 0x3F));
        bytes[2] = (char)(0x80 | (code & 0x3F));
        n = 3;
    } else {
        bytes[0] = (char)(0xF0 | (code >> 18));
        bytes[1] = (char)(0x80 | ((code >> 12) & 0x3F));
        bytes[2] = (char)(0x80 | ((code >> 6) & 0x3F));
        bytes[3] = (char)(0x80 | (code & 0x3F));
        n = 4;
    }
    if (s->text != NULL && s->textLength + n < kTextCapacity) {
        memcpy(s->text + s->textLength, bytes, n);
        s->textLength += n;
        s->text[s->textLength] = '\0';
    }
}

/* The field a value arrives for: the section's fields in order, one value each. */
static uint32_t KindOfNextField(const Session* s) {
    return s->field < s->fieldCount ? s->kinds[s->field] : 0;
}

static int32_t OnTextBegin(uint64_t user1, uint64_t user2) {
    Session* s = SESSION(user1);
    (void)user2;
    /* Text fields come in the section's order: name, then owner, then group. */
    s->text = s->field == 0 ? s->name : s->field == 3 ? s->owner : s->group;
    s->textLength = 0;
    s->text[0] = '\0';
    s->pendingHigh = 0;
    return 0;
}

/* In UTF-8 (after OutCharset(0x14B00000)) a code is a UTF-16 unit; a character past U+FFFF
 * comes as a surrogate pair, high half first. */
static int32_t OnChar(uint32_t code, uint64_t user1, uint64_t user2) {
    Session* s = SESSION(user1);
    (void)user2;
    if (code >= 0xD800 && code < 0xDC00) {
        s->pendingHigh = code;
        return 0;
    }
    if (code >= 0xDC00 && code < 0xE000 && s->pendingHigh != 0) {
        code = 0x10000 + ((s->pendingHigh - 0xD800) << 10) + (code - 0xDC00);
    }
    s->pendingHigh = 0;
    AppendUtf8(s, code);
    return 0;
}

static int32_t OnFieldEnd(uint32_t code, uint64_t user1, uint64_t user2) {
    Session* s = SESSION(user1);
    (void)code;
    (void)user2;
    s->text = NULL;
    ++s->field;
    return 0;
}

/* Numbers and the position record: the pointer is valid only during this call. */
static int32_t OnFieldData(const void* value, uint64_t user1, uint64_t user2) {
    Session* s = SESSION(user1);
    (void)user2;
    switch (KindOfNextField(s)) {
    case kKindSize:
        memcpy(&s->size, value, sizeof s->size);
        s->hasSize = 1;
        break;
    case kKindDosDateTime:
        memcpy(&s->dosDateTime, value, sizeof s->dosDateTime);
        s->hasDate = 1;
        break;
    case kKindPosition: {
        const unsigned char* record = (const unsigned char*)value; /* u64 16, u32, u32 */
        memcpy(&s->current.restart, record + 8, 4);
        memcpy(&s->current.logical, record + 12, 4);
        s->current.hasPosition = 1;
        break;
    }
    default:
        break;
    }
    ++s->field;
    return 0;
}

/* Old-style archives (GNU, v7) carry owner and group as the header's raw octal text, under the
 * id labels; shown in decimal, as tar shows them. Text that is not octal digits stands as is. */
static void PrintOwner(const Session* s, uint32_t field, const char* text) {
    uint64_t value = 0;
    int digits = 0;
    const char* p;
    if (field >= s->fieldCount || text[0] == '\0') {
        printf(" -");
        return;
    }
    if (s->labels[field] == KELPA_LABEL_OWNER_ID || s->labels[field] == KELPA_LABEL_GROUP_ID) {
        for (p = text; *p != '\0'; ++p) {
            if (*p >= '0' && *p <= '7' && value < ((uint64_t)1 << 60)) {
                value = value * 8 + (uint64_t)(*p - '0');
                digits = 1;
            } else if (*p != ' ') {
                break;
            }
        }
        if (*p == '\0' && digits) {
            printf(" %" PRIu64, value);
            return;
        }
    }
    printf(" %s", text);
}

static void PrintEntry(const Session* s) {
    printf("entry %" PRIu32 " %" PRIu32 ":%" PRIu32, s->current.index, s->current.restart,
           s->current.logical);
    if (s->hasSize) {
        printf(" %" PRIu64, s->size);
    } else {
        printf(" -");
    }
    if (s->hasDate) {
        uint32_t date = s->dosDateTime >> 16, time = s->dosDateTime & 0xFFFF;
        printf(" %04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
               time >> 11, (time >> 5) & 63, (time & 31) * 2);
    } else {
        printf(" - -");
    }
    PrintOwner(s, 3, s->owner);
    PrintOwner(s, 4, s->group);
    printf(" %s\n", s->name);
}

static void StartEntry(Session* s) {
    s->field = 0;
    s->name[0] = s->owner[0] = s->group[0] = '\0';
    s->hasSize = s->hasDate = 0;
    memset(&s->current, 0, sizeof s->current);
    s->current.index = s->nextIndex;
}

/* Type 5 ends an entry, 9 offers a checkpoint in a long stretch, 2 ends the listing. A nonzero
 * answer to 5 or 9 ends the call; the SavePoint then stands just past the entry. */
static int32_t OnBreak(uint32_t type, uint32_t zero, uint64_t user1, uint64_t user2) {
    Session* s = SESSION(user1);
    (void)zero;
    (void)user2;
    if (type == KELPA_BREAK_LISTING_END) {
        s->listingEnded = 1;
        return 0;
    }
    if (type != KELPA_BREAK_ENTRY_END) {
        return 0;
    }
    PrintEntry(s);
    if (s->wanted != NULL && s->current.index == s->wantedIndex) {
        *s->wanted = s->current;
    }
    ++s->nextIndex;
    ++s->listedThisCall;
    StartEntry(s);
    return s->stopAfter != 0 && s->listedThisCall >= s->stopAfter ? 1 : 0;
}

static int32_t OnReportError(uint32_t code, uint64_t user1, uint64_t user2) {
    Session* s = SESSION(user1);
    (void)user2;
    if (s->errorCount < sizeof s->errors / sizeof s->errors[0]) {
        s->errors[s->errorCount++] = code;
    }
    return 0;
}

static int32_t OnSectionType(uint32_t type, uint32_t b, uint32_t c, uint64_t u1, uint64_t u2) {
    (void)b;
    (void)c;
    (void)u1;
    (void)u2;
    printf("section type %" PRIu32, type);
    return 0;
}

static int32_t OnSectionName(const char* name, uint64_t user1, uint64_t user2) {
    (void)user1;
    (void)user2;
    printf(" \"%s\"\n", name);
    return 0;
}

static int32_t OnFieldsBegin(uint64_t user1, uint64_t user2) {
    (void)user2;
    SESSION(user1)->describing = 1;
    SESSION(user1)->fieldCount = 0;
    return 0;
}

static int32_t OnFieldsEnd(uint64_t user1, uint64_t user2) {
    (void)user2;
    SESSION(user1)->describing = 0;
    return 0;
}

static int32_t OnFieldDef(uint32_t width, uint32_t label, uint32_t kind, uint64_t u1, uint64_t u2) {
    Session* s = SESSION(u1);
    (void)kind;
    (void)u2;
    if (s->describing && s->fieldCount < kMaxFields) {
        s->labels[s->fieldCount] = label;
    }
    printf("field %" PRIu32 ": label 0x%" PRIx32 ", width %" PRIu32, SESSION(u1)->fieldCount, label,
           width);
    return 0;
}

static int32_t OnFieldFormat(uint32_t a, uint32_t b, uint32_t kind, uint64_t u1, uint64_t u2) {
    Session* s = SESSION(u1);
    (void)a;
    (void)b;
    (void)u2;
    const char* shown = kind == kKindText          ? "text"
                        : kind == kKindSize        ? "64-bit size"
                        : kind == kKindDosDateTime ? "MS-DOS date and time"
                        : kind == kKindPosition    ? "position record"
                                                   : "unknown";
    printf(", %s\n", shown);
    if (s->describing && s->fieldCount < kMaxFields) {
        s->kinds[s->fieldCount++] = kind;
    }
    return 0;
}

static void InstallRoutines(const Filter* f, void* proc) {
    typedef void (*Routine)(void);
    f->SetSoRtn(KELPA_OUT_CHAR, (Routine)OnChar, proc);
    f->SetSoRtn(KELPA_OUT_FIELD_END, (Routine)OnFieldEnd, proc);
    f->SetSoRtn(KELPA_OUT_BREAK, (Routine)OnBreak, proc);
    f->SetSoRtn(KELPA_OUT_FIELD_DATA, (Routine)OnFieldData, proc);
    f->SetSoRtn(KELPA_OUT_FIELDS_BEGIN, (Routine)OnFieldsBegin, proc);
    f->SetSoRtn(KELPA_OUT_FIELDS_END, (Routine)OnFieldsEnd, proc);
    f->SetSoRtn(KELPA_OUT_SECTION_TYPE, (Routine)OnSectionType, proc);
    f->SetSoRtn(KELPA_OUT_SECTION_NAME, (Routine)OnSectionName, proc);
    f->SetSoRtn(KELPA_OUT_REPORT_ERROR, (Routine)OnReportError, proc);
    f->SetSoRtn(KELPA_OUT_FIELD_DEF, (Routine)OnFieldDef, proc);
    f->SetSoRtn(KELPA_OUT_FIELD_FORMAT, (Routine)OnFieldFormat, proc);
    f->SetSoRtn(KELPA_OUT_TEXT_BEGIN, (Routine)OnTextBegin, proc);
    /* OutCharset, OutFieldAttr: left empty, which the filter serves with a routine that does
     * nothing. */
}

/* ---- Error codes by meaning -------------------------------------------------------------- */

static const char* ErrorMeaning(uint32_t code) {
    switch (code) {
    case KELPA_ERROR_READ:
        return "the input could not be read: cut short, a failed read or seek, or no memory";
    case KELPA_ERROR_OPTION_REFUSES_COMPRESSED:
        return "the host's option refuses compressed input";
    case KELPA_ERROR_BEYOND_REACH:
        return "an entry lies beyond the positions the input stream can reach";
    case KELPA_ERROR_DAMAGED_HEADER:
        return "a damaged header was passed over; the entries after it are listed";
    case KELPA_ERROR_DAMAGED_RECORDS:
        return "a malformed pax record was passed over; its entry is listed with what was usable";
    case KELPA_ERROR_DAMAGED_STREAM:
        return "damaged compressed data was passed over; listing goes on where decoding restarts";
    case KELPA_ERROR_NO_REQUEST:
        return "an extraction without a request";
    default:
        return "an error this host does not know";
    }
}

static const char* OpenMeaning(int32_t result) {
    switch (result) {
    case KELPA_OPEN_MISMATCH:
        return "the input does not match its file id, or cannot be read";
    case KELPA_OPEN_NO_MEMORY:
        return "out of memory";
    case KELPA_OPEN_UNKNOWN_TYPE:
        return "a file id the filter does not handle";
    default:
        return "an open result this host does not know";
    }
}

static void PrintErrors(Session* s) {
    uint32_t i;
    for (i = 0; i < s->errorCount; ++i) {
        printf("error %" PRIu32 ": %s\n", s->errors[i], ErrorMeaning(s->errors[i]));
    }
    s->errorCount = 0;
}

/* ---- Sessions ---------------------------------------------------------------------------- */

typedef struct Stream {
    void* proc;
    FileStream in;
} Stream;

/* A ".Z" name is opened as compressed input, anything else as TAR. */
static uint16_t FileIdOf(const char* path) {
    size_t n = strlen(path);
    return n > 2 && path[n - 2] == '.' && (path[n - 1] == 'Z' || path[n - 1] == 'z')
               ? KELPA_FILE_ID_COMPRESS
               : KELPA_FILE_ID_TAR;
}

/* Everything a stream needs before its first read: record, routines, open, section. */
static int OpenSession(const Filter* f, const char* path, Session* s, Stream* st) {
    unsigned char openInfo[kOpenInfoSize];
    uint32_t charset = KELPA_CHARSET_UTF8;
    void* handle = NULL;
    int32_t opened;
    st->proc = f->AllocProc();
    if (st->proc == NULL) {
        printf("open failed: out of memory\n");
        return 0;
    }
    f->LocalUp(NULL, &handle, st->proc); /* resets every routine slot */
    f->SetUser((uint64_t)(uintptr_t)s, 0, st->proc);
    InstallRoutines(f, st->proc);
    if (!OpenFileStream(&st->in, path, "rb")) {
        printf("cannot open %s\n", path);
        f->FreeProc(st->proc);
        return 0;
    }
    memset(openInfo, 0, sizeof openInfo);
    memcpy(openInfo + KELPA_OPEN_INFO_CHARSET, &charset, sizeof charset);
    opened = f->Open(&st->in.ops, FileIdOf(path), 0, openInfo, st->proc);
    if (opened != KELPA_OPEN_OK) {
        printf("open failed with %" PRId32 ": %s\n", opened, OpenMeaning(opened));
        f->Close(&st->in.ops, st->proc); /* also after a failed open */
        f->FreeProc(st->proc);
        fclose(st->in.file);
        return 0;
    }
    printf("opened %s as %s\n", path, (const char*)openInfo + KELPA_OPEN_INFO_TYPE_NAME);
    f->Section(&st->in.ops, st->proc);
    StartEntry(s);
    return 1;
}

static void CloseSession(const Filter* f, Stream* st) {
    f->Close(&st->in.ops, st->proc);
    f->FreeProc(st->proc);
    fclose(st->in.file);
}

/* Lists until the listing ends or the host ends a call; 1 when the last call succeeded. */
static int ListCalls(const Filter* f, Session* s, Stream* st) {
    for (;;) {
        int32_t result;
        s->listedThisCall = 0;
        result = f->Read(&st->in.ops, st->proc);
        PrintErrors(s);
        if (result != 0) {
            printf("listing failed (result %" PRId32 ")\n", result);
            return 0;
        }
        if (s->listingEnded || s->stopAfter != 0) {
            return 1;
        }
        /* A call ended at a checkpoint: go on. */
    }
}

typedef struct Progress {
    int cancel;
    uint32_t reports;
} Progress;

static int32_t OnProgress(uint64_t context, uint32_t percent) {
    Progress* p = (Progress*)(uintptr_t)context;
    (void)percent;
    ++p->reports;
    return p->cancel ? 1 : 0;
}

/* One VwDoSpecial call, its outcome told by meaning. A result word of 1 means three things
 * that this host tells apart by what it saw itself. */
static int Extract(const Filter* f, Session* s, Stream* st, const char* what, int byPosition,
                   uint32_t index, uint32_t restart, uint32_t logical, const char* outPath,
                   int cancel) {
    unsigned char request[KELPA_REQUEST_SIZE];
    FileStream out;
    HostStream* outOps = &out.ops;
    Progress progress = {0, 0};
    uint16_t word = 0;
    int32_t result;
    uint8_t flags = byPosition ? KELPA_REQUEST_EXPLICIT_POSITION : 0;
    if (!OpenFileStream(&out, outPath, "wb")) {
        printf("%s: cannot create %s\n", what, outPath);
        return 0;
    }
    memset(request, 0, sizeof request);
    memcpy(request + KELPA_REQUEST_OUT_STREAM, &outOps, sizeof outOps);
    memcpy(request + KELPA_REQUEST_FLAGS, &flags, sizeof flags);
    memcpy(request + KELPA_REQUEST_INDEX, &index, sizeof index);
    memcpy(request + KELPA_REQUEST_RESTART, &restart, sizeof restart);
    memcpy(request + KELPA_REQUEST_LOGICAL, &logical, sizeof logical);
    progress.cancel = cancel;
    result = f->DoSpecial(&st->in.ops, request, OnProgress, (uint64_t)(uintptr_t)&progress, &word,
                          0, st->proc);
    fclose(out.file);
    PrintErrors(s);
    if (result != 0) {
        printf("%s: no such entry (result %" PRId32 ")\n", what, result);
    } else if (word == 0) {
        printf("%s: extracted to %s\n", what, outPath);
    } else if (cancel && progress.reports > 0) {
        printf("%s: cancelled (result word %u)\n", what, (unsigned)word);
    } else if (progress.reports == 0) {
        printf("%s: no entry could be read at that position (result word %u)\n", what,
               (unsigned)word);
    } else {
        printf("%s: the copy failed: the archive is cut short or damaged (result word %u)\n", what,
               (unsigned)word);
    }
    if (result != 0 || word != 0) {
        remove(outPath); /* nothing of a failed copy is kept */
        return 0;
    }
    return 1;
}

static int ParsePosition(const char* text, uint32_t* restart, uint32_t* logical) {
    char* end;
    unsigned long r = strtoul(text, &end, 10);
    if (*end != ':') {
        return 0;
    }
    *restart = (uint32_t)r;
    *logical = (uint32_t)strtoul(end + 1, &end, 10);
    return *end == '\0';
}

int main(int argc, char** argv) {
    Filter filter;
    Session* s;
    Stream st;
    unsigned char save[KELPA_SAVE_POINT_SIZE];
    uint16_t stateSize = 0;
    uint32_t pause = 0, index = 0, positionOf = 0, atRestart = 0, atLogical = 0;
    const char *indexFile = NULL, *positionFile = NULL, *atFile = NULL;
    Entry positioned;
    int ok = 1, cancel = 0, i;

    if (argc < 3) {
        fprintf(stderr,
                "usage: %s FILTER ARCHIVE [--pause N] [--index I FILE] "
                "[--position I FILE] [--at R:L FILE] [--cancel]\n",
                argv[0]);
        return 2;
    }
    for (i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--pause") == 0 && i + 1 < argc) {
            pause = (uint32_t)strtoul(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "--index") == 0 && i + 2 < argc) {
            index = (uint32_t)strtoul(argv[++i], NULL, 10);
            indexFile = argv[++i];
        } else if (strcmp(argv[i], "--position") == 0 && i + 2 < argc) {
            positionOf = (uint32_t)strtoul(argv[++i], NULL, 10);
            positionFile = argv[++i];
        } else if (strcmp(argv[i], "--at") == 0 && i + 2 < argc &&
                   ParsePosition(argv[i + 1], &atRestart, &atLogical)) {
            atFile = argv[i + 2];
            i += 2;
        } else if (strcmp(argv[i], "--cancel") == 0) {
            cancel = 1;
        } else {
            fprintf(stderr, "%s: unknown or incomplete option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    if (!LoadFilter(argv[1], &filter)) {
        return 1;
    }
    if (filter.GetInfo(&stateSize, 2) != 1 || filter.DoSpecial == NULL) {
        fprintf(stderr, "%s does not answer as the kelpa filter\n", argv[1]);
        return 1;
    }
    printf("filter state size %u\n", (unsigned)stateSize);

    s = (Session*)calloc(1, sizeof *s);
    if (s == NULL) {
        return 1;
    }
    memset(&positioned, 0, sizeof positioned);
    s->wanted = positionFile != NULL ? &positioned : NULL;
    s->wantedIndex = positionOf;
    if (!OpenSession(&filter, argv[2], s, &st)) {
        free(s);
        return 1;
    }
    s->stopAfter = pause;
    ok = ListCalls(&filter, s, &st);
    if (ok && pause != 0 && !s->listingEnded) {
        /* The SavePoint outlives the record: a new session goes on from it. It is restored
         * after the open and the section, which set up a fresh listing. */
        uint32_t next;
        filter.GetData(save, st.proc);
        memcpy(&next, save + 16, sizeof next);
        printf("paused after %" PRIu32 " entries; the SavePoint's next entry is %" PRIu32 "\n",
               s->nextIndex, next);
        CloseSession(&filter, &st);
        printf("new session\n");
        s->describing = 0;
        if (!OpenSession(&filter, argv[2], s, &st)) {
            free(s);
            return 1;
        }
        filter.SetData(save, st.proc);
        s->stopAfter = 0;
        s->listingEnded = 0;
        ok = ListCalls(&filter, s, &st);
    }
    if (s->listingEnded) {
        printf("listing %s: %" PRIu32 " entries\n", ok ? "complete" : "ended, incomplete",
               s->nextIndex);
    }
    if (indexFile != NULL) {
        ok &= Extract(&filter, s, &st, "by index", 0, index, 0, 0, indexFile, cancel);
    }
    if (positionFile != NULL) {
        if (!positioned.hasPosition) {
            printf("by position: entry %" PRIu32 " was not listed\n", positionOf);
            ok = 0;
        } else {
            ok &= Extract(&filter, s, &st, "by position", 1, 0, positioned.restart,
                          positioned.logical, positionFile, cancel);
        }
    }
    if (atFile != NULL) {
        ok &= Extract(&filter, s, &st, "at position", 1, 0, atRestart, atLogical, atFile, cancel);
    }
    CloseSession(&filter, &st);
    free(s);
    return ok ? 0 : 1;
}

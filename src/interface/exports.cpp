// The small entry points: the entry-point table, the information queries, and the ones that
// only move data into and out of the per-stream record. (VwStreamClose frees what the open
// allocated, beside the open.)
#include "interface/file_types.h"
#include "interface/filter_proc.h"
#include "platform/platform.h"

#include <cstring>

using namespace kelpa;

namespace {

// Host versions from which the table grows.
constexpr uint16_t kVersionWithSpecial = 19;
constexpr uint16_t kVersionWithSlots19To22 = 23;
constexpr uint16_t kVersionWithSlots23To33 = 30;

// C++ supports turning a function pointer into a data pointer only conditionally; Windows and
// POSIX systems both allow it.
template <typename Fn> void* EntryPointer(Fn fn) {
    return reinterpret_cast<void*>(fn);
}

// Copying bytes instead of assigning through a cast pointer means the host's answer buffer needs
// no particular alignment.
void WriteU16(void* answer, uint16_t value) {
    std::memcpy(answer, &value, sizeof value);
}
void WriteU32(void* answer, uint32_t value) {
    std::memcpy(answer, &value, sizeof value);
}

// "Jul 18 2025" and "18:08:45": the compiler's own formats, NUL included.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
// VwGetInfo copies both arrays whole, so these sizes are what the host's buffer must hold: 11
// characters and a NUL for the date, 8 and a NUL for the time.
static_assert(sizeof kBuildDate == 12 && sizeof kBuildTime == 9, "fixed answer sizes");

} // namespace

extern "C" {

// Fills the host's table in tiers by version, and a slot above the host's tier keeps whatever the
// host had there. Version 20 gets the basic slots and VwDoSpecial; version 25 also has 19 to 22
// nulled, while 23 to 33 stay untouched.
void VwGetRtns(void** table, uint16_t version) {
    // These two slots are written before the version is looked at, so even a version 0 table needs
    // room for 36 pointers.
    table[34] = nullptr;
    table[35] = nullptr;
    if (version == 0) {
        return;
    }
    table[15] = nullptr;
    table[KELPA_SLOT_STREAM_OPEN] = EntryPointer(&VwStreamOpen);
    table[KELPA_SLOT_STREAM_SECTION] = EntryPointer(&VwStreamSection);
    table[KELPA_SLOT_STREAM_READ] = EntryPointer(&VwStreamRead);
    table[KELPA_SLOT_STREAM_SEEK] = EntryPointer(&VwStreamSeek);
    // Tell shares the seek routine, which takes no arguments and answers 0 for both.
    table[KELPA_SLOT_STREAM_TELL] = EntryPointer(&VwStreamSeek);
    table[KELPA_SLOT_GET_INFO] = EntryPointer(&VwGetInfo);
    table[KELPA_SLOT_GET_DATA] = EntryPointer(&VwGetData);
    table[KELPA_SLOT_SET_DATA] = EntryPointer(&VwSetData);
    table[KELPA_SLOT_LOCAL_UP] = EntryPointer(&VwLocalUp);
    table[KELPA_SLOT_LOCAL_DOWN] = EntryPointer(&VwLocalDown);
    table[KELPA_SLOT_ALLOC_PROC] = EntryPointer(&VwAllocProc);
    table[KELPA_SLOT_FREE_PROC] = EntryPointer(&VwFreeProc);
    table[KELPA_SLOT_SET_USER] = EntryPointer(&VwSetUser);
    table[KELPA_SLOT_SET_SO_RTN] = EntryPointer(&VwSetSoRtn);
    table[KELPA_SLOT_STREAM_CLOSE] = EntryPointer(&VwStreamClose);
    table[KELPA_SLOT_DUMMY] = EntryPointer(&SODummy);
    table[16] = nullptr;
    if (version >= kVersionWithSpecial) {
        table[KELPA_SLOT_DO_SPECIAL] = EntryPointer(&VwDoSpecial);
    }
    if (version >= kVersionWithSlots19To22) {
        for (int slot = 19; slot <= 22; ++slot) {
            table[slot] = nullptr;
        }
    }
    if (version >= kVersionWithSlots23To33) {
        for (int slot = 23; slot <= 33; ++slot) {
            table[slot] = nullptr;
        }
    }
}

// Returns 1 when the id is known and 0 otherwise, with the answer left untouched. The buffer must
// fit the id: 2 bytes for most, 4 for ids 12 and 13, the string sizes for 8 and 9.
uint32_t VwGetInfo(void* answer, uint16_t id) {
    switch (id) {
    case 1:
        WriteU16(answer, sizeof(SavePoint));
        return 1;
    case 2:
        WriteU16(answer, kReportedFilterStateSize);
        return 1;
    case 3:
        WriteU16(answer, 170);
        return 1;
    case 4:
        WriteU16(answer, 400);
        return 1;
    case 5:
        WriteU16(answer, 440);
        return 1;
    case 6:
        WriteU16(answer, static_cast<uint16_t>(kFileTypeCount));
        return 1;
    case 7:
        // Ids are packed two bytes apart, so row 3 lands at byte 6. The host needs twice the count
        // from id 6 in bytes.
        for (size_t row = 0; row < kFileTypeCount; ++row) {
            std::memcpy(static_cast<uint8_t*>(answer) + 2 * row, &kFileTypeTable[row].fileId, 2);
        }
        return 1;
    case 8:
        std::memcpy(answer, kBuildDate, sizeof kBuildDate);
        return 1;
    case 9:
        std::memcpy(answer, kBuildTime, sizeof kBuildTime);
        return 1;
    case 10:
    case 11:
        WriteU16(answer, 0);
        return 1;
    case 12:
        WriteU32(answer, 0x12345678);
        return 1;
    case 13:
        WriteU32(answer, 0);
        return 1;
    default:
        return 0;
    }
}

// Returns null when the heap refuses. The routine slots are still null here, and VwLocalUp makes
// them callable.
void* VwAllocProc(void) {
    auto* fp = static_cast<FilterProc*>(platform::HeapAllocate(sizeof(FilterProc)));
    if (fp == nullptr) {
        return nullptr;
    }
    std::memset(fp, 0, sizeof *fp);
    fp->self = fp;
    return fp;
}

// Releases the record alone; what the open allocated has to be freed through VwStreamClose first,
// while the record's pointers still exist.
void VwFreeProc(void* proc) {
    FilterProc* fp = AsFilterProc(proc);
    if (fp->self != nullptr) {
        platform::HeapRelease(fp->self);
    }
}

void VwLocalUp(void* handle, void** recordOut, void* proc) {
    *recordOut = handle;
    FilterProc* fp = AsFilterProc(proc);
    // Overwrites every slot, so a routine registered with VwSetSoRtn before this call is lost.
    for (HostRoutine& slot : fp->host.routines) {
        slot = reinterpret_cast<HostRoutine>(&SODummy);
    }
}

void VwLocalDown(void* record, void** handleOut) {
    *handleOut = record;
}

void VwSetUser(uint64_t user1, uint64_t user2, void* proc) {
    FilterProc* fp = AsFilterProc(proc);
    fp->host.user1 = user1;
    fp->host.user2 = user2;
}

// Numbers count from 1, so number 1 fills routines[0]; a number outside the range is ignored.
void VwSetSoRtn(int16_t number, void (*routine)(void), void* proc) {
    if (number < 1 || number > kRoutineSlotCount) {
        return;
    }
    // A null routine puts the dummy back, which keeps the slot callable without a null check.
    AsFilterProc(proc)->host.routines[number - 1] =
        routine != nullptr ? routine : reinterpret_cast<HostRoutine>(&SODummy);
}

int32_t VwStreamSeek(void) {
    return 0;
}

// Stands in every routine slot the host did not fill, OutBreak among them: answering 0 keeps
// a listing going.
int32_t SODummy(void) {
    return 0;
}

} // extern "C"

// The second names under which the host finds two of the functions. On Windows the module
// definition file makes these aliases; ELF needs them as symbols of their own.
#ifndef _WIN32
extern "C" {
// An alias names its target by symbol and needs it defined in this same translation unit, so the
// targets must keep their C linkage and stay in this file.
KELPA_EXPORT int32_t VwStreamTell(void) __attribute__((alias("VwStreamSeek")));
KELPA_EXPORT int32_t VwGetSectionDataFunc(void) __attribute__((alias("SODummy")));
KELPA_EXPORT int32_t VwSetSectionDataFunc(void) __attribute__((alias("SODummy")));
KELPA_EXPORT int32_t VwStreamReadRecord(void) __attribute__((alias("SODummy")));
}
#endif

/*
 * Ties a stream's heap blocks to its open and close, undoing the entry table when the reader's
 * buffers cannot be had.
 */
#include "listing/stream_buffers.h"

#include "decode/reader_buffers.h"
#include "platform/platform.h"
#include "tar/entry_records.h"

namespace kelpa {
namespace {

void ReleaseEntryTable(FilterProc* fp) {
    if (fp->entryTable != nullptr) {
        platform::HeapRelease(fp->entryTable);
    }
    // Null pointer and zero slots let a repeated release pass without freeing twice.
    fp->entryTable = nullptr;
    fp->entryTableSlots = 0;
}

} // namespace

int AllocStreamBuffers(FilterProc* fp) {
    fp->save.entryIndex = 0;
    fp->save.entryCapacity = kInitialEntryCapacity;
    fp->save.entryCount = 0;
    fp->entryTable = static_cast<EntryPosition*>(
        platform::HeapAllocate(kInitialEntryCapacity * sizeof(EntryPosition)));
    if (fp->entryTable == nullptr) {
        return 1;
    }
    if (AllocReaderBuffers(fp) != 0) {
        ReleaseEntryTable(fp);
        return 1;
    }
    // Set only after both allocations succeed, so a failed call never leaves 64 slots recorded
    // without a table.
    fp->entryTableSlots = kInitialEntryCapacity;
    return 0;
}

void ReleaseStreamBuffers(FilterProc* fp) {
    ReleaseEntryStorage(&fp->entry);
    ReleaseEntryTable(fp);
    ReleaseReaderBuffers(fp);
}

} // namespace kelpa

extern "C" void VwStreamClose(HostStream* in, void* proc) {
    (void)in;
    kelpa::ReleaseStreamBuffers(kelpa::AsFilterProc(proc));
}

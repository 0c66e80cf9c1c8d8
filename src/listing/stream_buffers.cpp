/*
 * Sets up and frees a stream's heap memory: the entry table, zeroed at its initial capacity, and
 * the reader's buffers. The table comes first, and it is given back if the reader's buffers cannot
 * be had. Closing the stream also releases the current entry's storage.
 */
#include "listing/stream_buffers.h"

#include "decode/reader_buffers.h"
#include "platform/platform.h"
#include "tar/entry_records.h"

#include <cstring>

namespace kelpa {
namespace {

void ReleaseEntryTable(FilterProc* fp) {
    if (fp->listing.entryTable != nullptr) {
        platform::HeapRelease(fp->listing.entryTable);
    }
    // Pointer and slot count are cleared together, so a second release finds null and frees
    // nothing.
    fp->listing.entryTable = nullptr;
    fp->listing.entryTableSlots = 0;
}

} // namespace

Outcome AllocStreamBuffers(FilterProc* fp) {
    fp->listing.save.entryIndex = 0;
    fp->listing.save.entryCapacity = kInitialEntryCapacity;
    fp->listing.save.entryCount = 0;
    fp->listing.entryTable =
        static_cast<EntryPosition*>(platform::HeapAllocate(EntryTableBytes(kInitialEntryCapacity)));
    if (fp->listing.entryTable == nullptr) {
        return Outcome::kReadError;
    }
    std::memset(fp->listing.entryTable, 0, EntryTableBytes(kInitialEntryCapacity));
    const Outcome reader = AllocReaderBuffers(fp);
    if (reader != Outcome::kOk) {
        // The reader's own outcome goes back to the caller, with no table left allocated and the
        // slot count at 0.
        ReleaseEntryTable(fp);
        return reader;
    }
    fp->listing.entryTableSlots = kInitialEntryCapacity;
    return Outcome::kOk;
}

void ReleaseStreamBuffers(FilterProc* fp) {
    ReleaseEntryStorage(&fp->tar.entry);
    ReleaseEntryTable(fp);
    ReleaseReaderBuffers(fp);
}

} // namespace kelpa

extern "C" void VwStreamClose(HostStream* in, void* proc) {
    (void)in;
    kelpa::ReleaseStreamBuffers(kelpa::AsFilterProc(proc));
}

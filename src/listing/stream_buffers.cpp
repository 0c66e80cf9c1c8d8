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
    fp->listing.entryTable = nullptr;
    fp->listing.entryTableSlots = 0;
}

} // namespace

int AllocStreamBuffers(FilterProc* fp) {
    fp->listing.save.entryIndex = 0;
    fp->listing.save.entryCapacity = kInitialEntryCapacity;
    fp->listing.save.entryCount = 0;
    fp->listing.entryTable =
        static_cast<EntryPosition*>(platform::HeapAllocate(EntryTableBytes(kInitialEntryCapacity)));
    if (fp->listing.entryTable == nullptr) {
        return 1;
    }
    std::memset(fp->listing.entryTable, 0, EntryTableBytes(kInitialEntryCapacity));
    if (AllocReaderBuffers(fp) != 0) {
        ReleaseEntryTable(fp);
        return 1;
    }
    fp->listing.entryTableSlots = kInitialEntryCapacity;
    return 0;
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

#include "interface/stream_buffers.h"

#include "platform/platform.h"
#include "tar/entry_records.h"

namespace kelpa {
namespace {

size_t LzwBufferSize(int index) {
    return index == kLzwBufferCount - 1 ? kLzwStackSize : kLzwChunkSize;
}

void ReleaseLzwBuffers(FilterProc* fp) {
    for (void*& buffer : fp->lzwBuffers) {
        if (buffer != nullptr) {
            platform::HeapRelease(buffer);
        }
        buffer = nullptr;
    }
}

void ReleaseTableAndBlock(FilterProc* fp) {
    if (fp->entryTable != nullptr) {
        platform::HeapRelease(fp->entryTable);
    }
    if (fp->blockStorage != nullptr) {
        platform::HeapRelease(fp->blockStorage);
    }
    fp->entryTable = nullptr;
    fp->blockStorage = nullptr;
    fp->entryTableSlots = 0;
}

} // namespace

int AllocStreamBuffers(FilterProc* fp) {
    fp->save.entryIndex = 0;
    fp->save.entryCapacity = kInitialEntryCapacity;
    fp->save.entryCount = 0;
    fp->entryTable = static_cast<EntryPosition*>(
        platform::HeapAllocate(kInitialEntryCapacity * sizeof(EntryPosition)));
    fp->blockStorage = static_cast<uint8_t*>(platform::HeapAllocate(kBlockBufferSize));
    if (fp->entryTable == nullptr || fp->blockStorage == nullptr) {
        ReleaseTableAndBlock(fp);
        return 1;
    }
    fp->entryTableSlots = kInitialEntryCapacity;
    if (fp->compressed == 0) {
        return 0;
    }
    bool refused = false;
    for (int i = 0; i < kLzwBufferCount; ++i) {
        fp->lzwBuffers[i] = platform::HeapAllocate(LzwBufferSize(i));
        refused = refused || fp->lzwBuffers[i] == nullptr;
    }
    if (refused) {
        ReleaseLzwBuffers(fp);
        ReleaseTableAndBlock(fp);
        return 1;
    }
    return 0;
}

void ReleaseStreamBuffers(FilterProc* fp) {
    ReleaseEntryStorage(&fp->entry);
    ReleaseTableAndBlock(fp);
    if (fp->compressed != 0) {
        ReleaseLzwBuffers(fp);
    }
}

void LoadWorkingPointers(FilterProc* fp) {
    fp->block = fp->blockStorage;
    if (fp->compressed == 0) {
        return;
    }
    for (int i = 0; i < kPrefixChunkCount; ++i) {
        fp->prefixChunks[i] = static_cast<uint16_t*>(fp->lzwBuffers[i]);
    }
    for (int i = 0; i < kSuffixChunkCount; ++i) {
        fp->suffixChunks[i] = static_cast<uint8_t*>(fp->lzwBuffers[kPrefixChunkCount + i]);
    }
    fp->deStack = static_cast<uint8_t*>(fp->lzwBuffers[kLzwBufferCount - 1]);
}

void ClearWorkingPointers(FilterProc* fp) {
    fp->block = nullptr;
    if (fp->compressed == 0) {
        return;
    }
    for (uint16_t*& chunk : fp->prefixChunks) {
        chunk = nullptr;
    }
    for (uint8_t*& chunk : fp->suffixChunks) {
        chunk = nullptr;
    }
    fp->deStack = nullptr;
}

} // namespace kelpa

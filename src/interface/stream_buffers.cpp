/*
 * Sets up and tears down the heap blocks behind a stream, and aims the working pointers at them
 * for the length of a call. The LZW workspace exists only when `compressed` is nonzero, so that
 * flag must be set before allocation and keep its value until release. Loading and clearing change
 * aliases only, never ownership.
 */
#include "interface/stream_buffers.h"

#include "decode/lzw_decoder.h"
#include "decode/lzw_workspace.h"
#include "platform/platform.h"
#include "tar/entry_records.h"

namespace kelpa {
namespace {

// What a compressed stream holds on the heap apart from its entry table and long names: the
// decoder's workspace and the block buffer, the same for any input.
static_assert(sizeof(LzwWorkspace) + kBlockBufferSize <= size_t{1} << 20,
              "a compressed stream's own heap stays within 1 MiB");

void ReleaseLzwWorkspace(FilterProc* fp) {
    if (fp->lzwWorkspace != nullptr) {
        platform::HeapRelease(fp->lzwWorkspace);
    }
    fp->lzwWorkspace = nullptr;
    // `lzw` aliases the workspace just released, so it must not outlive it.
    fp->lzw = nullptr;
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
    // With zero slots, RecordEntryPosition finds no index in range and cannot write through the
    // null table.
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
    // One check covers both allocations, because the release skips whichever pointer is null.
    if (fp->entryTable == nullptr || fp->blockStorage == nullptr) {
        ReleaseTableAndBlock(fp);
        return 1;
    }
    // Indexes 0 to 63 now fit; recording at index 64 doubles the table to 128.
    fp->entryTableSlots = kInitialEntryCapacity;
    if (fp->compressed == 0) {
        return 0;
    }
    // One block for all of the decoder, whatever the input's size.
    fp->lzwWorkspace = platform::HeapAllocate(sizeof(LzwWorkspace));
    if (fp->lzwWorkspace == nullptr) {
        ReleaseTableAndBlock(fp);
        return 1;
    }
    InitDecoderWorkspace(fp);
    return 0;
}

void ReleaseStreamBuffers(FilterProc* fp) {
    ReleaseEntryStorage(&fp->entry);
    ReleaseTableAndBlock(fp);
    if (fp->compressed != 0) {
        ReleaseLzwWorkspace(fp);
    }
}

void LoadWorkingPointers(FilterProc* fp) {
    fp->block = fp->blockStorage;
    if (fp->compressed == 0) {
        return;
    }
    // Raw input returns before this, leaving `lzw` as it was.
    fp->lzw = static_cast<LzwWorkspace*>(fp->lzwWorkspace);
}

void ClearWorkingPointers(FilterProc* fp) {
    fp->block = nullptr;
    if (fp->compressed == 0) {
        return;
    }
    fp->lzw = nullptr;
}

} // namespace kelpa

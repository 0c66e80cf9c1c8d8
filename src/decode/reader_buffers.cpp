#include "decode/reader_buffers.h"

#include "decode/lzw_decoder.h"
#include "decode/lzw_workspace.h"
#include "platform/platform.h"

namespace kelpa {
namespace {

// What a compressed stream holds on the heap apart from its entry table and long names: the
// decoder's workspace and the block buffer, the same for any input.
static_assert(sizeof(LzwWorkspace) + kBlockBufferSize <= size_t{1} << 20,
              "a compressed stream's own heap stays within 1 MiB");

void ReleaseBlock(FilterProc* fp) {
    if (fp->blockStorage != nullptr) {
        platform::HeapRelease(fp->blockStorage);
    }
    fp->blockStorage = nullptr;
}

} // namespace

int AllocReaderBuffers(FilterProc* fp) {
    fp->blockStorage = static_cast<uint8_t*>(platform::HeapAllocate(kBlockBufferSize));
    if (fp->blockStorage == nullptr) {
        return 1;
    }
    if (fp->compressed == 0) {
        return 0;
    }
    // One block for all of the decoder, whatever the input's size.
    fp->lzwWorkspace = platform::HeapAllocate(sizeof(LzwWorkspace));
    if (fp->lzwWorkspace == nullptr) {
        ReleaseBlock(fp);
        return 1;
    }
    InitDecoderWorkspace(fp);
    return 0;
}

void ReleaseReaderBuffers(FilterProc* fp) {
    ReleaseBlock(fp);
    if (fp->compressed == 0) {
        return;
    }
    if (fp->lzwWorkspace != nullptr) {
        platform::HeapRelease(fp->lzwWorkspace);
    }
    fp->lzwWorkspace = nullptr;
    fp->lzw = nullptr;
}

void LoadWorkingPointers(FilterProc* fp) {
    fp->block = fp->blockStorage;
    if (fp->compressed != 0) {
        fp->lzw = static_cast<LzwWorkspace*>(fp->lzwWorkspace);
    }
}

void ClearWorkingPointers(FilterProc* fp) {
    fp->block = nullptr;
    if (fp->compressed != 0) {
        fp->lzw = nullptr;
    }
}

} // namespace kelpa

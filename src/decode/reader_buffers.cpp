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
    if (fp->reader.blockStorage != nullptr) {
        platform::HeapRelease(fp->reader.blockStorage);
    }
    fp->reader.blockStorage = nullptr;
}

} // namespace

Outcome AllocReaderBuffers(FilterProc* fp) {
    fp->reader.blockStorage = static_cast<uint8_t*>(platform::HeapAllocate(kBlockBufferSize));
    if (fp->reader.blockStorage == nullptr) {
        return Outcome::kReadError;
    }
    if (fp->reader.compressed == 0) {
        return Outcome::kOk;
    }
    // One block for all of the decoder, whatever the input's size.
    fp->reader.lzwWorkspace = platform::HeapAllocate(sizeof(LzwWorkspace));
    if (fp->reader.lzwWorkspace == nullptr) {
        ReleaseBlock(fp);
        return Outcome::kReadError;
    }
    InitDecoderWorkspace(fp);
    return Outcome::kOk;
}

void ReleaseReaderBuffers(FilterProc* fp) {
    ReleaseBlock(fp);
    if (fp->reader.compressed == 0) {
        return;
    }
    if (fp->reader.lzwWorkspace != nullptr) {
        platform::HeapRelease(fp->reader.lzwWorkspace);
    }
    fp->reader.lzwWorkspace = nullptr;
    fp->reader.lzw = nullptr;
}

void LoadWorkingPointers(FilterProc* fp) {
    fp->reader.block = fp->reader.blockStorage;
    if (fp->reader.compressed != 0) {
        fp->reader.lzw = static_cast<LzwWorkspace*>(fp->reader.lzwWorkspace);
    }
}

void ClearWorkingPointers(FilterProc* fp) {
    fp->reader.block = nullptr;
    if (fp->reader.compressed != 0) {
        fp->reader.lzw = nullptr;
    }
}

} // namespace kelpa

#include "listing/entry_index_bound.h"

#include "decode/block_reader.h"
#include "tar/tar_header.h"

namespace kelpa {
namespace {

// No code is narrower than 9 bits.
constexpr uint64_t kMinCodeBits = 9;
// A code's string is at most one byte longer than the longest string before it, and a full
// 16-bit table holds strings of at most this length.
constexpr uint64_t kLongestString = 65536;

// The most bytes that `inputBytes` bytes of LZW codes can decode to: the i-th code after a
// CLEAR yields at most i bytes, and never more than the longest string.
uint64_t MaxDecodedBytes(uint64_t inputBytes) {
    const uint64_t codes = inputBytes * 8 / kMinCodeBits;
    if (codes <= kLongestString) {
        return codes * (codes + 1) / 2;
    }
    return kLongestString * (kLongestString + 1) / 2 + (codes - kLongestString) * kLongestString;
}

} // namespace

uint64_t MaxBlocksBefore(uint32_t restart, uint32_t logical, const FilterProc* fp) {
    // A raw position is the input offset split into halves: the high half counts 4 GiB each.
    const uint64_t before = fp->reader.compressed != 0 ? MaxDecodedBytes(restart) + logical
                                                       : RawOffsetOf(restart, logical);
    return before / kTarBlockSize;
}

uint64_t MaxEntryIndex(uint32_t restart, uint32_t logical, const FilterProc* fp) {
    return fp->tar.archiveKind == kSingleCompressedFile ? 0 : MaxBlocksBefore(restart, logical, fp);
}

} // namespace kelpa

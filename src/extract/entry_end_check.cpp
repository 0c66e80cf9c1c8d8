/*
 * Skips the padding after an entry's data and reads one block further, so the check itself moves
 * the reader on into what follows the entry.
 */
#include "extract/entry_end_check.h"

#include "decode/block_reader.h"
#include "tar/tar_header.h"

namespace kelpa {

bool EntryEndsInStep(FilterProc* fp) {
    const uint64_t stored = fp->tar.entry.storedSize;
    // The outer modulo makes the padding zero, not a whole block, when stored is already a
    // multiple.
    const uint64_t padded = stored + (kTarBlockSize - stored % kTarBlockSize) % kTarBlockSize;
    const uint64_t padding = padded - fp->tar.entry.size;
    if (fp->reader.atEnd != 0 || (padding != 0 && PassOverDecoded(padding, fp) != padding)) {
        return fp->reader.failed == 0 && fp->reader.atEnd != 0; // an archive cut at an entry's end
    }
    const uint16_t got = ReadBlock(static_cast<uint16_t>(kTarBlockSize), fp);
    if (fp->reader.failed != 0) {
        return false;
    }
    if (fp->reader.atEnd != 0) {
        return true;
    }
    return got == kTarBlockSize &&
           (CheckTarHeader(fp->reader.block) == 0 || IsEndOfArchiveBlock(fp->reader.block));
}

} // namespace kelpa

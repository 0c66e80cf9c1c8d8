// The LogicalStream: the raw input, or the decoded input when it is compressed, read in blocks
// into the block buffer and positioned at EntryPositions.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

// Delivers up to count (at most kBlockBufferSize) bytes into fp->block from its first byte.
// Returns the count delivered; for compressed input, 1 when `failed` is set. Callers test
// `failed`, then `atEnd`, then the count.
uint16_t ReadBlock(uint16_t count, FilterProc* fp);
// The same read, but the count is always what was really delivered, also when `failed` is set:
// for a copy that must hand out exactly the bytes decoded before a failure.
uint16_t ReadBlockDelivered(uint16_t count, FilterProc* fp);
// Moves the stream so that the next ReadBlock delivers the byte at (restart, logical), skipping
// in reads of blockSize. Returns 0 when it stands there, 1 when not.
uint16_t SeekEntryPosition(uint32_t restart, uint32_t logical, uint16_t blockSize, FilterProc* fp);

} // namespace kelpa

// The heap blocks a stream owns, allocated by the open and freed by the close: the listing's
// entry table, and the block reader's and the decoder's buffers, which their own layer allocates.
#pragma once

#include "interface/filter_proc.h"

namespace kelpa {

constexpr uint32_t kInitialEntryCapacity = 64;

// Allocates the entry table, the block buffer and, for compressed input, the decoder's blocks;
// sets the SavePoint's entry counters. Returns 0, or 1 with nothing left allocated.
int AllocStreamBuffers(FilterProc* fp);
// Frees every block the stream owns (the entry's name storage and records too) and nulls their
// pointers; safe to call again.
void ReleaseStreamBuffers(FilterProc* fp);

} // namespace kelpa

// The heap blocks a stream owns, allocated by the open and freed by the close: the listing's
// entry table, and the block reader's and the decoder's buffers, which their own layer allocates.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"

namespace kelpa {

constexpr uint32_t kInitialEntryCapacity = 64;

// The entry table's block: `slots` positions, then one bit for each, set where this record has
// stored the position (a SavePoint restored in a new record leaves the slots before it unknown).
constexpr size_t EntryTableBytes(uint64_t slots) {
    return static_cast<size_t>(slots * sizeof(EntryPosition) + (slots + 7) / 8);
}

// Allocates the entry table, the block buffer and, for compressed input, the decoder's blocks;
// sets the SavePoint's entry counters. kOk, or kReadError (the heap refused) with nothing left
// allocated.
Outcome AllocStreamBuffers(FilterProc* fp);
// Frees every block the stream owns (the entry's name storage and records too) and nulls their
// pointers; safe to call again.
void ReleaseStreamBuffers(FilterProc* fp);

} // namespace kelpa

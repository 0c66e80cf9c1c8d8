// The heap blocks a stream owns, and the working pointers that alias them during a call.
#pragma once

#include "interface/filter_proc.h"

namespace kelpa {

constexpr uint32_t kInitialEntryCapacity = 64;

// Allocates the entry table, the block buffer and, for compressed input, the decoder's blocks;
// sets the SavePoint's entry counters. Returns 0, or 1 with nothing left allocated.
int AllocStreamBuffers(FilterProc* fp);
// Frees every block the stream owns and nulls its pointers; safe to call again.
void ReleaseStreamBuffers(FilterProc* fp);

// Every call that reads input points the working pointers at the owned blocks when it starts
// and clears them before it returns, on every path.
void LoadWorkingPointers(FilterProc* fp);
void ClearWorkingPointers(FilterProc* fp);

} // namespace kelpa

// The heap blocks the block reader and the decoder own for a stream, and the working pointers
// that alias them during a call.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"

namespace kelpa {

// Allocates the block buffer and, for compressed input, the decoder's workspace. kOk, or
// kReadError (the heap refused) with neither left allocated.
Outcome AllocReaderBuffers(FilterProc* fp);
// Frees both and nulls their pointers; safe to call again.
void ReleaseReaderBuffers(FilterProc* fp);

// Every call that reads input points the working pointers at the owned blocks when it starts
// (TakeInputStream does, for the calls a host makes) and clears them before it returns, on
// every path.
void LoadWorkingPointers(FilterProc* fp);
void ClearWorkingPointers(FilterProc* fp);

} // namespace kelpa

// The entry listing's position bookkeeping.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"

#include <cstdint>

namespace kelpa {

// Records the position of the entry being listed and sends it when it is new. kOk when done,
// kReadError when the heap refused to enlarge the entry table or the SavePoint's index is larger
// than the input can hold at that position.
Outcome RecordEntryPosition(uint32_t restart, uint32_t logical, FilterProc* fp);

// The position this record stored for the entry at `index`: false for an index the listing has
// not reached, or one that a SavePoint restored in this record passed before it was opened
// (such an entry is handed out by its position record).
bool RecordedEntryPosition(uint32_t index, const FilterProc* fp, EntryPosition* position);

} // namespace kelpa

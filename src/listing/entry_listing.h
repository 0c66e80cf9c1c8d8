// The entry listing's position bookkeeping.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

// Records the position of the entry being listed and sends it when it is new. 0 when done,
// 1 when the heap refused to enlarge the entry table or the SavePoint's index is larger than
// the input can hold at that position.
uint16_t RecordEntryPosition(uint32_t restart, uint32_t logical, FilterProc* fp);

} // namespace kelpa

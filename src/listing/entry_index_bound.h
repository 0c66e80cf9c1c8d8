// How large an entry index the input can justify. A SavePoint the host restores may carry any
// entryIndex; recording an entry there would make the entry table grow to that index. Every
// entry listed before one has its own 512-byte header earlier in the LogicalStream, so an index
// larger than the number of blocks before the entry's position cannot come from this input; a
// single compressed file is one entry, and its position is the SavePoint's own, never read, so
// only index 0 can come from it.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

// The most 512-byte blocks of the LogicalStream that can lie before the position
// (restart, logical): exact for raw input, an upper bound of what the LZW codes before the
// restart point can decode to for compressed input.
uint64_t MaxBlocksBefore(uint32_t restart, uint32_t logical, const FilterProc* fp);
// The largest entry index that an entry at (restart, logical) can have in this input.
uint64_t MaxEntryIndex(uint32_t restart, uint32_t logical, const FilterProc* fp);

} // namespace kelpa

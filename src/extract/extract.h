// Copying one entry to the host's output stream.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

// Copies the entry at which the LogicalStream stands to fp->extract.outStream. 0 when copied
// completely, 1 when the copy failed or was cancelled.
uint16_t ExtractEntry(FilterProc* fp);

} // namespace kelpa

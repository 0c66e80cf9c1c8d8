// Telling what an input is, at the open.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

// Sets archiveKind from the first 512 bytes at the position; 1 when `failed` is set at its end.
int DetectArchiveKind(uint32_t restart, uint32_t logical, FilterProc* fp);

} // namespace kelpa

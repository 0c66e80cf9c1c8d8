// Telling what an input is, at the open.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"

#include <cstdint>

namespace kelpa {

// Sets archiveKind from the first 512 bytes at the position, or, where a compressed stream
// fails within them, from a header past that damage. The positioning's outcome when the reader
// cannot stand there (the kind then stays as it was); kReadError when `failed` is set at the end
// or no header follows such damage within a bounded look; kOk when not.
Outcome DetectArchiveKind(uint32_t restart, uint32_t logical, FilterProc* fp);

} // namespace kelpa

// Whether an entry copied out of a compressed archive ended where the archive goes on.
#pragma once

#include "interface/filter_proc.h"

namespace kelpa {

// Compressed input, after an entry's data: damage that the decoder cannot see (a changed byte
// makes other but valid codes) decodes into strings of other lengths, and then the block after
// the entry's data is no header. True when that block is a header, an end block or the end of
// the input; false (with `failed` untouched) when it is none of these, or cannot be read.
bool EntryEndsInStep(FilterProc* fp);

} // namespace kelpa

// The stream open's pre-scan of the first codes, before the decoder has a workspace: the code
// reader (decode/lzw_code_reader.h) over a buffer of one group, read with one Read per group, so
// that a look at the first codes reads no further than their groups.
#pragma once

#include "decode/lzw_code_reader.h"
#include "decode/lzw_decoder.h"
#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

struct LzwPrescanReader {
    uint8_t bytes[kLzwLargestWidth + kCodeLoadSlack] = {};
    uint32_t inEnd = 0;
    uint32_t ended = 0; // a Read got nothing
    uint32_t groupStart = 0;
    uint32_t groupSize = 0;
    uint32_t bitPos = 0;
};

// The next code of the given width (9 to 16; wider ones are read as 16), read from the host
// stream where it stands; sets atEnd and gives 0 when no full code is left.
uint32_t PrescanCode(uint32_t width, LzwPrescanReader& reader, FilterProc* fp);

// Reads the first codes just after the header as plain 9-bit numbers and tells whether each
// stays within what the table could hold by then (code k at most firstFree + k, over the codes
// that keep the width at 9 bits), firstFree following the block mode of fp->reader.compressFlags.
// Sets atEnd when the input ends first, which is no reason to refuse it.
bool FirstCodesPlausible(FilterProc* fp);

} // namespace kelpa

// The LZW decoder of UNIX compress streams: turns codes into the bytes of the LogicalStream,
// one code at a time, onto the output stack deStack[stackTop .. kLzwStackSize).
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

// The next code of the given width (9 to 16) from the input; sets atEnd when no full code is
// left (the value is then meaningless).
uint16_t GetCode(uint16_t width, FilterProc* fp);
// Pushes the string of the next code; nothing when the input has ended (atEnd) or the code is
// invalid (failed). Called only when the stack is empty.
void DecodeNextCode(FilterProc* fp);
// Brings the tables and the code reader to their initial state at a restart point (the input
// has just been sought there) and pushes the first byte.
void ResetDecoder(FilterProc* fp);

} // namespace kelpa

// Reading one 512-byte block of the LogicalStream and taking texts out of header fields; shared
// by the header decoder and the long-name reader.
#pragma once

#include "interface/filter_proc.h"

#include <cstddef>
#include <cstdint>

namespace kelpa {

// The block just read (in fp->reader.block), or null when the read failed or the input ended; the
// reason stays in fp->reader.failed and fp->reader.atEnd.
const uint8_t* ReadTarBlock(FilterProc* fp);

// Appends the field's text, up to its first NUL and at most width bytes, to dest, which holds
// length characters, never letting it grow past limit characters. Returns the new length; dest
// is not terminated.
size_t AppendFieldText(char* dest, size_t length, size_t limit, const uint8_t* field, size_t width);

} // namespace kelpa

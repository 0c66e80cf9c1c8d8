// One entry's visible fields, and text in the input's character set, to the host.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

// OutTextBegin, the text's characters by the stream's charset, OutFieldEnd(13). Reads exactly
// `length` bytes.
void PutText(const uint8_t* text, uint32_t length, FilterProc* fp);
// Name, size, MS-DOS date and time, owner, group.
void PutEntryFields(const EntryInfo* entry, FilterProc* fp);
// Date in the high 16 bits, time in the low 16 bits; times before 1980 take 1980-01-01.
uint32_t MsDosDateTime(uint32_t mtime);

} // namespace kelpa

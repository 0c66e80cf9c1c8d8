// The headers of one entry, read as one step by the listing and by the extraction alike.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

// Reads from the current position through the entry's real header: GNU long-name and
// link-target records, pax 'x' and 'g' records, the real header, and a sparse file's map (old
// GNU extension blocks, or the map at the start of the data in pax form 1.0). On 0 the entry is
// decoded with every record applied, and the LogicalStream stands at its stored data
// (storedSize bytes). 1: a read failed, the input ended, a header or record is not usable or the
// heap refused; 2: an end-of-archive block where a header belongs.
uint16_t ReadEntryHeaders(EntryInfo* entry, FilterProc* fp);
// After ReadEntryHeaders: a pax record of the sequence was malformed and passed over.
bool EntryRecordsDamaged(const EntryInfo& entry);

} // namespace kelpa

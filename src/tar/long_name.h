// GNU long-name records: a "././@LongLink" header, the name blocks, then the real header.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

constexpr char kLongLinkName[] = "././@LongLink";

// Called just after a header named kLongLinkName was decoded. 0: the long name is in entry->name
// and the real header is decoded; 1: read failure, end of input, refused growth or an invalid
// field; 2: an end-of-archive block among the blocks read.
uint16_t ReadLongName(EntryInfo* entry, FilterProc* fp);

} // namespace kelpa

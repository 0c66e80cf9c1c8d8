// The headers of one entry, read as one step by the listing and by the extraction alike.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"

#include <cstdint>

namespace kelpa {

// Where the sequence's first header is: still to be read, or in fp->reader.block already, where a
// scan past damage found it (and checked it more strictly than the header check does).
enum class HeaderStart { kRead, kInBlock };

// Reads from the current position through the entry's real header: GNU long-name and
// link-target records, pax 'x' and 'g' records, the real header, and a sparse file's map (old
// GNU extension blocks, or the map at the start of the data in pax form 1.0). On kOk the entry is
// decoded with every record applied, and the LogicalStream stands at its stored data (storedSize
// bytes), whatever its records or its sparse map held; kDamagedHeader: a block of the sequence
// is no header, a header's size is negative or out of range, or a long name is past its bound,
// and the stream stands just after that block; kReadError: a read failed, the input ended or
// the heap refused; kEnd: an end-of-archive block where a header belongs.
Outcome ReadEntryHeaders(EntryInfo* entry, FilterProc* fp, HeaderStart start = HeaderStart::kRead);
// After ReadEntryHeaders: a pax record of the sequence was malformed or past its bound and passed
// over, or a sparse map cannot place the data.
bool EntryRecordsDamaged(const EntryInfo& entry);
// After ReadEntryHeaders: the entry's data can be handed out (false for a sparse file whose map
// cannot place it).
bool EntryCanBeCopied(const EntryInfo& entry);

} // namespace kelpa

// GNU long-name records: a header of type 'L' whose data is a long name, or of type 'K' whose
// data is a long link target, before the entry's real header. The type flag decides, never the
// header's name ("././@LongLink" by convention): a regular file of that name is only a file.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"

#include <cstddef>
#include <cstdint>

namespace kelpa {

constexpr char kLongNameType = 'L';
constexpr char kLongLinkTargetType = 'K';
// The longest long-name record read (16 MiB). Its data is kept whole while it is read, so a
// record claiming more is damage, never an allocation of what the input claims.
constexpr uint64_t kMaxLongNameSize = uint64_t{16} << 20;

// Reads the record's data, the whole blocks that `size` bytes take, into entry->name: the name
// is their text up to the first NUL (a size smaller than the name cuts nothing, as GNU tar and
// tarfile read it; a size of 0 gives an empty name and no blocks). kDamagedHeader when the size
// passes kMaxLongNameSize (the stream then stands after the record's header); kReadError when a
// read fails, the input ends or the heap refuses.
Outcome ReadLongName(uint64_t size, EntryInfo* entry, FilterProc* fp);
// Passes over a record's data without keeping it (a link target names no listed entry).
Outcome PassOverLongRecord(uint64_t size, FilterProc* fp);

} // namespace kelpa

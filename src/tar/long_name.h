// GNU long-name records: a "././@LongLink" header whose data is a long name ('L') or a long link
// target ('K'), before the entry's real header.
#pragma once

#include "interface/filter_proc.h"

#include <cstddef>
#include <cstdint>

namespace kelpa {

constexpr char kLongLinkName[] = "././@LongLink";
constexpr char kLongNameType = 'L';
constexpr char kLongLinkTargetType = 'K';
// A record's size is trusted up to this; a record claiming more (or nothing) is read by its NUL
// bytes instead.
constexpr uint64_t kMaxLongNameSize = uint64_t{16} << 20;

// Reads the record's data, `size` bytes by its header, into entry->name: the name is the text
// before its first NUL. 0 with the name's length in *length; 1 read failure, end of input or a
// refused growth; 2 an end-of-archive block where a record without a usable size reads its name.
uint16_t ReadLongName(uint64_t size, EntryInfo* entry, size_t* length, FilterProc* fp);
// Passes over a record's data without keeping it (a link target names no listed entry).
uint16_t PassOverLongRecord(uint64_t size, FilterProc* fp);
// The real header after a long name: its own name and prefix give way to the long name, and its
// checksum is not tested. 1 when its size or mtime field is invalid.
uint16_t DecodeAfterLongName(const uint8_t* header, size_t nameLength, EntryInfo* entry,
                             uint16_t archiveKind);

} // namespace kelpa

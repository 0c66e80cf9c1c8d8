// TAR header blocks: the check, the numeric fields and the decoding into EntryInfo.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

constexpr size_t kTarBlockSize = 512;

// 0 when the 512 bytes are acceptable as a TAR header, 1 when not.
uint16_t CheckTarHeader(const uint8_t* header);
// Octal text (NUL and space skipped anywhere) or base-256. 0 when valid, 1 on an invalid byte.
uint16_t ParseTarNumber32(const uint8_t* field, int32_t length, uint32_t* value);
uint16_t ParseTarNumber64(const uint8_t* field, int32_t length, uint64_t* value);
// True when all 512 bytes are zero.
bool IsEndOfArchiveBlock(const uint8_t* block);
// The stricter test for a block found by scanning past damage, where any data block may stand:
// valid numbers and a stored checksum that matches (not the word-sum fallback, which every
// all-zero block passes), and not all zeros.
bool IsCertainHeader(const uint8_t* block);
// Reads the next 512 bytes of the LogicalStream and decodes that one header into entry: 0
// decoded, 1 read failure, end of input or not a header, 2 end-of-archive block. The listing
// and the extraction read an entry's whole header sequence with ReadEntryHeaders instead.
uint16_t DecodeTarHeader(EntryInfo* entry, FilterProc* fp);
// Reads the next 512 bytes into *header: 0 a header, 1 read failure, end of input or (when
// checked) not a header, 2 an end-of-archive block.
uint16_t ReadTarHeaderBlock(FilterProc* fp, bool checked, const uint8_t** header);
// Decodes a checked header's name, type, size, mtime and texts into entry.
void DecodeHeaderBlock(const uint8_t* header, uint16_t archiveKind, EntryInfo* entry);
// Takes mode, checksum, owner and group texts from a header into entry, by the archive kind.
void CopyHeaderTexts(const uint8_t* header, uint16_t archiveKind, EntryInfo* entry);

} // namespace kelpa

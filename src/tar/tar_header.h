// TAR header blocks: the check, the numeric fields and the decoding into EntryInfo.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"
#include "tar/tar_layout.h"

#include <cstdint>

namespace kelpa {

constexpr size_t kTarBlockSize = 512;
// The largest entry size taken: past it a size cannot be an offset in any file (GNU tar's
// range too), so a header claiming more is damaged rather than a skip that wraps.
constexpr uint64_t kMaxEntrySize = ~uint64_t{0} >> 1;

// The whole blocks that `size` bytes of data take.
constexpr uint64_t BlocksOf(uint64_t size) {
    return size / kTarBlockSize + (size % kTarBlockSize != 0 ? 1 : 0);
}

enum class TarNumberStatus : uint8_t {
    kValid,    // value holds the number
    kInvalid,  // a byte that is no digit: the block is no header
    kNegative, // base-256 below zero
    kOverflow, // more than 64 bits
};

struct TarNumber {
    TarNumberStatus status;
    uint64_t value; // 0 unless kValid
};

// Octal text (leading, inner and trailing spaces passed over, the first NUL ends it) or
// base-256 (a lead byte with the high bit set, a two's-complement number after it).
TarNumber ReadTarNumber(const uint8_t* field, size_t width);
TarNumber ReadTarNumber(const uint8_t* header, HeaderField field);
// The same for callers that take only a non-negative 64-bit value: true with it in *value.
bool ParseTarNumber64(const uint8_t* field, int32_t length, uint64_t* value);

// The decimal numbers of pax records and sparse maps arrive a byte at a time, across block
// ends: each digit is added here, so every such reader refuses a non-digit and a number past
// 64 bits alike. False, with `value` unchanged, when `c` is no digit or the number would pass.
inline bool AppendDecimalDigit(uint64_t& value, char c) {
    if (c < '0' || c > '9') {
        return false;
    }
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (~uint64_t{0} - digit) / 10) {
        return false;
    }
    value = value * 10 + digit;
    return true;
}

// kOk when the 512 bytes are acceptable as a TAR header, kDamagedHeader when not.
Outcome CheckTarHeader(const uint8_t* header);
// True when all 512 bytes are zero.
bool IsEndOfArchiveBlock(const uint8_t* block);
// True when all `count` bytes are zero.
bool AllZeroBytes(const uint8_t* bytes, size_t count);
// The stricter test for a block found by scanning past damage, where any data block may stand:
// valid numbers and a stored checksum that matches (not the word-sum fallback, which every
// all-zero block passes), and not all zeros.
bool IsCertainHeader(const uint8_t* block);
// A block that begins as a header on the grid of blocks, damaged further on: a name padded with
// NULs, then a mode in the form writers give it (the owner's and group's numbers too when the
// name fills its field), nothing but NULs (codes overwritten with zeros), or, for a name of
// text padded with at least 8 NULs, anything but a NUL where the mode begins. Damage past the
// name leaves that much; data, or a header shifted off the grid, seldom shows it.
bool BeginsAsHeader(const uint8_t* block);
// A block with a name whose numbers up to the checksum read as numbers, wherever a shift left
// them: weaker evidence of a header, as a header shifted by a few bytes shows it too.
bool NumbersReadUpToChecksum(const uint8_t* block);

// What reading a header, or an entry's whole header sequence, comes to: kOk, decoded; kReadError,
// a read failed, the input ended, or the heap refused; kEnd, an end-of-archive block;
// kDamagedHeader, a block that is no header, or a header whose numbers cannot be used, with the
// stream just after it.

// Reads the next 512 bytes into *header and checks them (every block is checked before its
// type flag counts).
Outcome ReadTarHeaderBlock(FilterProc* fp, const uint8_t** header);
// Reads the next 512 bytes of the LogicalStream and decodes that one header into entry, its
// name the header's own. The listing and the extraction read an entry's whole header sequence
// with ReadEntryHeaders instead.
Outcome DecodeTarHeader(EntryInfo* entry, FilterProc* fp);

// The header's type with the synonyms of a regular file read as '0': NUL (old writers) and '7'
// (a contiguous file, a regular file to every reader).
char HeaderEntryType(const uint8_t* header);
// The one rule by which the name decides the type: a name that is empty or ends with '/' names
// no file, whatever the header says ('?'), wherever the name came from.
char TypeForName(const char* name, char type);
// Links, devices, folders and FIFOs carry no data whatever their size field says.
bool CarriesData(char type);
// Decodes a checked header's size, mtime and texts into entry, and its name (ustar prefix and
// name field) unless keepName, when a long name already stands in the storage. The type is not
// set here. kDamagedHeader when the size is negative or out of range.
Outcome DecodeHeaderBlock(const uint8_t* header, uint16_t archiveKind, bool keepName,
                          EntryInfo* entry);
// Takes the owner and group texts from a header into entry, by the archive kind.
void CopyHeaderTexts(const uint8_t* header, uint16_t archiveKind, EntryInfo* entry);
// An old-style archive's owner is a number's octal text, as its headers write it.
void WriteOctalText(uint64_t value, char* text, size_t size);

} // namespace kelpa

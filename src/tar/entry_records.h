// The heap state an entry's headers leave behind: the owner and group texts, the pax values
// (the entry's own and the archive's global ones) and the sparse map. One block per
// stream, allocated with the name storage and freed with it, so the fixed record stays small.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"
#include "tar/pax_records.h"
#include "tar/sparse_map.h"

#include <cstdint>

namespace kelpa {

// A ustar owner or group name fills its 32 bytes without a NUL: whole, and terminated.
constexpr size_t kHeaderTextSize = 32 + 1;

struct EntryRecords {
    // Texts taken from the header; owner and group point here unless a pax value replaces them.
    char ownerText[kHeaderTextSize];
    char groupText[kHeaderTextSize];
    PaxValues local;  // an 'x' header's values: for the entry that follows only
    PaxValues global; // the 'g' headers' values: for every entry after them
    // The listing's global values while an extraction reads with those of its own entry.
    PaxValues listingGlobal;
    // The global values at the header where the last gathering of them stopped, so that the
    // next one, of an entry further on, goes on from there.
    PaxValues gatheredGlobal;
    SparseMap sparse;
    // A pax record of the entry's header sequence was malformed and passed over.
    bool recordsDamaged;
};

// Allocates the 256-byte name storage (all zero) and the records block. kOk, or kReadError with
// nothing left allocated when the heap refuses either.
Outcome AllocEntryStorage(EntryInfo* entry);
// Frees both and every block they own; safe to call again.
void ReleaseEntryStorage(EntryInfo* entry);
// Grows the name storage, doubling it, until it holds more than `needed` bytes. A refused
// growth leaves the old block, `name` and `nameCapacity` as they were, still owned by the entry.
bool GrowNameStorage(EntryInfo* entry, size_t needed);
// Replaces the name with `length` bytes of text (growing the storage), NUL-terminated.
bool SetEntryName(EntryInfo* entry, const char* text, size_t length);

} // namespace kelpa

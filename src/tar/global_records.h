// pax 'g' records by place. The values of the 'g' headers before an entry hold for it however it
// is reached: the listing's own pass, an extraction by index or by a position record in any
// FilterProc, or a listing resumed at a restored SavePoint. A position record says whether such
// values hold at its entry, by a mark in a bit that no real position uses; an extraction at a
// marked position reads the archive's headers from its start up to the entry to gather them
// (raw input: one read and one seek an entry; compressed: the decoding up to the entry). A
// position without the mark is read as it always was, with no global values: every archive
// without 'g' headers keeps the positions it always had.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"

#include <cstdint>

namespace kelpa {

// SavePoint.reserved: 'g' values hold at the SavePoint's next position.
constexpr uint32_t kSaveGlobalsInForce = 1;

// Marks a position at which global values hold. Raw input: bit 31 of the high half, offset bit
// 63, which no file reaches. Compressed input: bit 31 of both halves, which together only an
// entry past 2 GiB of input and 2 GiB of output after its restart point could have. kBeyondReach
// when the position has the bits already: no position record can hold such an entry with its
// values.
Outcome MarkGlobals(EntryPosition* position, const FilterProc* fp);
// Whether the position carries the mark; it is taken off.
bool TakeGlobalsMark(EntryPosition* position, const FilterProc* fp);

// How far a gathering goes: to the header at the target, which must be one the walk finds; or to
// the first header at or after a place of the walk, or the archive's end.
enum class GatherUpTo { kHeader, kPlace };

// Walks the archive from its start (or from where the last gathering stopped, when that lies
// before) up to `target`, as the listing walks it, leaving the global values in force there in
// entry.records->global. kOk done; kReadError when the walk does not lead there (a position that
// names no header) or a read fails, with *metGlobals telling whether any 'g' value was met.
Outcome GatherGlobalRecords(EntryPosition target, GatherUpTo upTo, bool* metGlobals,
                            FilterProc* fp);

// For an extraction at `position`: a marked one loses its mark and gets the global values of its
// place gathered. When they cannot be gathered and none was met on the way, the position is read
// as it stands (a position of a compressed input past 2 GiB may carry the bits by itself);
// kReadError when values were met that cannot be told complete, or a read failed.
Outcome TakeGlobalsOfPlace(EntryPosition* position, FilterProc* fp);

// The listing's global values set aside while an extraction uses the entry's own, and back.
void SetListingGlobalsAside(EntryInfo* entry);
void TakeBackListingGlobals(EntryInfo* entry);
// Whether any global value, or a global deletion of a field, holds now.
bool GlobalsInForce(const EntryInfo& entry);

} // namespace kelpa

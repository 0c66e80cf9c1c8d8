// What a listing keeps beside its entries for VwGetListingNotes: the entries it passed over, by
// kind, and where the data lies of the entry it read last.
#pragma once

#include "interface/filter_proc.h"

namespace kelpa {

// An entry the listing passes over: it is counted by its kind.
void NotePassedOver(const EntryInfo& entry, FilterProc* fp);
// The walk has read an entry and passed over its data: a cut the next header meets lies in it.
void NoteEntryData(FilterProc* fp);

} // namespace kelpa

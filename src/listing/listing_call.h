// How a listing call ends, and what it tells the host on the way.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"
#include "interface/routines.h"

#include <cstdint>

namespace kelpa {

// A compressed listing offers the host a checkpoint once a call has listed this many entries
// (and consumed kCheckpointBlocks blocks).
constexpr uint32_t kCheckpointEntries = 3;

// Damage passed over is reported once, where it is met, and remembered beyond the call: a host
// may end this call at a break, and the call that ends the listing must still fail.
inline void NoteDamage(uint16_t error, FilterProc* fp) {
    OutReportError(fp, error);
    fp->listing.listingDamage = 1;
}

// The call's result for the outcome that ends it. The end of the archive is a normal end unless
// the listing passed over damage, in this call or an earlier one. A read error is reported and
// fails the call; a position out of reach (a header the host stream cannot reach, or a
// compressed position past the 32-bit halves of a position record) ends the listing with its
// own error, as the archive is not damaged; data that cannot be passed over ends it with result
// 1.
inline int32_t EndCall(Outcome outcome, bool damaged, FilterProc* fp) {
    switch (outcome) {
    case Outcome::kEnd:
        OutBreak(fp, KELPA_BREAK_LISTING_END);
        return damaged || fp->listing.listingDamage != 0 ? 1 : 0;
    case Outcome::kBeyondReach:
        OutReportError(fp, KELPA_ERROR_BEYOND_REACH);
        OutBreak(fp, KELPA_BREAK_LISTING_END);
        return 1;
    case Outcome::kUnusable:
        OutBreak(fp, KELPA_BREAK_LISTING_END);
        return 1;
    default:
        OutReportError(fp, KELPA_ERROR_READ);
        return 1;
    }
}

} // namespace kelpa

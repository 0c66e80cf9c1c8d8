// What one listing call keeps while it walks the archive, and the ways it ends.
#pragma once

#include "decode/block_reader.h"
#include "interface/filter_proc.h"
#include "interface/routines.h"
#include "tar/tar_header.h"

#include <cstdint>

namespace kelpa {

constexpr uint16_t kHeaderReadSize = kTarBlockSize;
// A compressed listing offers the host a checkpoint once a call has consumed this many blocks
// and listed this many entries; a scan past damage offers one every this many blocks.
constexpr uint64_t kCheckpointBlocks = 151;
constexpr uint32_t kCheckpointEntries = 3;

// Values of dataSkipped: the header decoded last had its data skipped, or a scan past damage
// was ended by the host and goes on from the SavePoint's position.
constexpr uint32_t kHeaderDataSkipped = 1;
constexpr uint32_t kScanGoesOn = 2;
// The same after a restart found past damage in a compressed stream, where the scan tries every
// byte.
constexpr uint32_t kByteScanGoesOn = 3;

struct ListingCall {
    uint64_t blocks = 0;  // blocks consumed, for the checkpoint
    uint32_t listed = 0;  // entries listed
    bool damaged = false; // damage was met and reported in this call
    // Decoding began afresh past damage in a compressed stream: the archive's blocks no longer
    // line up with the decoded bytes, so a scan looks for a header at every byte.
    bool byteScan = false;
    bool scanNext = false; // the next entry is found by a scan
};

// How a listing call ends.
struct Ending {
    bool ends;
    int32_t result;
};
constexpr Ending kGoOn{false, 0};

inline Ending EndListing(FilterProc* fp, int32_t result) {
    OutBreak(fp, KELPA_BREAK_LISTING_END);
    return {true, result};
}

// Damage passed over is reported once, where it is met, and remembered beyond the call: a host
// may end this call at a break, and the call that ends the listing must still fail.
inline void NoteDamage(uint16_t error, ListingCall* call, FilterProc* fp) {
    OutReportError(fp, error);
    call->damaged = true;
    fp->listing.listingDamage = 1;
}

// The end of the archive: a normal end, unless the listing passed over damage, in this call or
// an earlier one.
inline Ending EndOfArchive(const ListingCall& call, FilterProc* fp) {
    return EndListing(fp, call.damaged || fp->listing.listingDamage != 0 ? 1 : 0);
}

inline Ending EndWithReadError(FilterProc* fp) {
    OutReportError(fp, KELPA_ERROR_READ);
    return {true, 1};
}

// A header the host stream cannot reach, or a compressed position past the 32-bit halves of a
// position record, ends the listing there with its own error: the archive is not damaged.
inline Ending EndBeyondReach(FilterProc* fp) {
    OutReportError(fp, KELPA_ERROR_BEYOND_REACH);
    return EndListing(fp, 1);
}

// The EntryPosition of a stream position, when the listing can record it and come back to it.
inline bool PositionReachable(uint64_t restart, uint64_t logical, FilterProc* fp,
                              EntryPosition* position) {
    return ToEntryPosition(restart, logical, fp, position) && PositionInReach(*position, fp);
}

// Reads on block by block from where the stream stands to the next block that passes the full
// header check, notes its position as the header's and leaves the block in fp->reader.block for the
// header read that follows. Otherwise the call ends: end of input, a read error, or the host's
// answer to a checkpoint. After a restart past damage (call->byteScan), the same at every byte
// offset.
Ending ScanForHeader(ListingCall* call, FilterProc* fp);
Ending ScanBytesForHeader(ListingCall* call, FilterProc* fp);
// A scan that has passed a restart point goes on at every byte from that point.
Ending ScanFromRestartPoint(uint64_t restart, ListingCall* call, FilterProc* fp);

// Whether a read has just failed at damage in a compressed stream that the listing can get
// past.
bool CanPassOverDamage(const FilterProc* fp);
// Reports the damage (once for each damage met), finds the next restart point past it and
// stands there, for a scan at every byte (call->scanNext); the call ends with result 1. Ends
// the call when the input ends first or the host ends it at a checkpoint of the search.
Ending PassOverDamagedStream(ListingCall* call, FilterProc* fp);
// The same without a report: for a scan that meets damage while it passes over damage.
Ending ResumePastDamage(ListingCall* call, FilterProc* fp);

// Keeps a scan's place for the next call, which goes on scanning from there.
inline void SaveScanPosition(uint64_t restart, uint64_t logical, uint32_t kind, FilterProc* fp) {
    fp->listing.save.nextRestart = restart;
    fp->listing.save.nextLogical = logical;
    EntryPosition next{};
    ToEntryPosition(restart, logical, fp, &next);
    fp->tar.headerRestart = next.restart;
    fp->tar.headerLogical = next.logical;
    fp->tar.dataSkipped = kind;
}

} // namespace kelpa

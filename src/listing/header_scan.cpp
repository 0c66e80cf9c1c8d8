// Going on after a damaged header: the blocks that follow are read one by one until one is
// certainly a header. Data blocks pass the plain header check by chance (all zeros always do),
// so the scan takes only a block whose stored checksum matches.
#include "listing/listing_call.h"

#include "tar/tar_block.h"

namespace kelpa {

Ending ScanForHeader(HostStream* in, ListingCall* call, FilterProc* fp) {
    for (uint64_t scanned = 1;; ++scanned) {
        EntryPosition at{};
        if (!PositionReachable(fp->restartOffset, fp->logicalOffset, in, fp, &at)) {
            return EndBeyondReach(fp);
        }
        const uint16_t got = ReadBlock(kHeaderReadSize, fp);
        if (fp->failed != 0) {
            return EndWithReadError(fp);
        }
        if (got != kHeaderReadSize || fp->atEnd != 0) {
            return EndOfArchive(*call, fp);
        }
        ++call->blocks;
        if (IsCertainHeader(fp->block)) {
            fp->headerRestart = at.restart;
            fp->headerLogical = at.logical;
            HoldTarBlock(fp);
            return kGoOn;
        }
        // Decoding a long stretch of compressed data can take a while: the host may end the
        // call, and the next one scans on from the block after this one, reporting nothing anew.
        if (fp->compressed != 0 && scanned % kCheckpointBlocks == 0 &&
            OutBreak(fp, KELPA_BREAK_CHECKPOINT)) {
            fp->save.nextRestart = fp->restartOffset;
            fp->save.nextLogical = fp->logicalOffset;
            EntryPosition next{};
            ToEntryPosition(fp->restartOffset, fp->logicalOffset, fp, &next);
            fp->headerRestart = next.restart;
            fp->headerLogical = next.logical;
            fp->dataSkipped = kScanGoesOn;
            return {true, 0};
        }
    }
}

} // namespace kelpa

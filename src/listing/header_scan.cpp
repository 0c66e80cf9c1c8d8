// Going on after a damaged header: the blocks that follow are read one by one until one is
// certainly a header. Data blocks pass the plain header check by chance (all zeros always do),
// so the scan takes only a block whose stored checksum matches.
#include "listing/listing_call.h"

namespace kelpa {

Ending ScanForHeader(ListingCall* call, FilterProc* fp) {
    if (call->byteScan) {
        return ScanBytesForHeader(call, fp);
    }
    const uint64_t restartAtStart = fp->reader.restartOffset;
    for (uint64_t scanned = 1;; ++scanned) {
        // Damage that changes a compressed stream's bytes but not their number decodes into
        // strings of other lengths, up to the next CLEAR: from there on the bytes are exact
        // again, but no longer in step with the blocks.
        if (fp->reader.compressed != 0 && fp->reader.restartOffset != restartAtStart) {
            return ScanFromRestartPoint(fp->reader.restartOffset, call, fp);
        }
        EntryPosition at{};
        if (!PositionReachable(fp->reader.restartOffset, fp->reader.logicalOffset, fp, &at)) {
            return EndBeyondReach(fp);
        }
        const uint16_t got = ReadBlock(kHeaderReadSize, fp);
        if (fp->reader.failed != 0) {
            if (!CanPassOverDamage(fp)) {
                return EndWithReadError(fp);
            }
            // The damaged header was the code stream's damage showing: reported already.
            const Ending past = ResumePastDamage(call, fp);
            return past.ends ? past : ScanBytesForHeader(call, fp);
        }
        if (got != kHeaderReadSize || fp->reader.atEnd != 0) {
            return EndOfArchive(*call, fp);
        }
        ++call->blocks;
        if (IsCertainHeader(fp->reader.block)) {
            fp->tar.headerRestart = at.restart;
            fp->tar.headerLogical = at.logical;
            return kGoOn; // the header stays in fp->reader.block for ReadEntryHeaders
        }
        // Decoding a long stretch of compressed data can take a while: the host may end the
        // call, and the next one scans on from the block after this one, reporting nothing anew.
        if (fp->reader.compressed != 0 && scanned % kCheckpointBlocks == 0 &&
            OutBreak(fp, KELPA_BREAK_CHECKPOINT)) {
            SaveScanPosition(fp->reader.restartOffset, fp->reader.logicalOffset, kScanGoesOn, fp);
            return {true, 0};
        }
    }
}

} // namespace kelpa

// The walk's ways past damage: scans for the next header, and the search for the next restart
// point of a damaged code stream.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"

#include <cstdint>

namespace kelpa {

// The first offset below `count` at which `bytes` (at least count + 511 of them) hold a block
// that is certainly a header, its name padded with NULs as writers pad it, or count when none
// does.
size_t FirstCertainHeaderAt(const uint8_t* bytes, size_t count);

// From the cursor's place, block by block, to the next block that is certainly a header, at
// most maxBlocks blocks. Data blocks pass the plain header check by chance (all zeros always
// do), so a scan takes only a block whose stored checksum matches. The header found stays in
// the block buffer. Compressed input that passes a restart point on the way goes on as a byte
// scan from there.
Outcome ScanBlocksForHeader(WalkCursor* cursor, uint64_t maxBlocks, FilterProc* fp);
// The same at every byte offset, after a restart past damage in a compressed stream, where the
// archive's blocks no longer line up with the decoded bytes; where the stream still fails at
// its damage, the search for the next restart point comes first.
Outcome ScanBytesForHeader(WalkCursor* cursor, FilterProc* fp);

} // namespace kelpa

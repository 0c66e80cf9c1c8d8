#include "decode/lzw_growing_table.h"

#include "decode/lzw_run_loop.h"

namespace kelpa {
namespace {

// Where the input stands: the current group's start and the bits of it used.
struct RunStart {
    uint32_t groupStart;
    uint32_t bitPos;
};

// Up to `count` codes of one width from `at`, written or passed over; none of them widens the
// codes or fills the table.
template <bool kWrite>
uint32_t RunOfWidth(uint32_t width, uint32_t count, RunStart at, uint32_t stopPos, LzwHot& h,
                    LzwWorkspace* ws) {
    const LzwRun run{ws->input + at.groupStart, at.bitPos, count, stopPos};
    if constexpr (kWrite) {
        return RunCodesOfWidth(width, run, WriteStep<true>(h, ws), h);
    } else {
        return RunCodesOfWidth(width, run, PassOverStep<true>(h, ws), h);
    }
}

inline uint32_t Least(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// Runs of codes across width increases, written or passed over. Writing needs the previous
// string just before writePos, where a new entry finds it.
template <bool kWrite>
uint32_t GrowTable(uint32_t wanted, uint32_t readPos, LzwHot& h, LzwWorkspace* ws) {
    uint32_t decoded = 0;
    while (h.freeEnt < h.maxMaxCode && h.writePos - readPos < wanted) {
        const bool previousFixed =
            h.oldCode < h.firstFree || ws->entries[h.oldCode].length != kLzwUnstable;
        if (!previousFixed || (kWrite && h.oldPos + h.oldLength != h.writePos)) {
            break;
        }
        const uint32_t width = h.nBits;
        RunStart at = {h.groupStart, h.bitPos};
        if (h.groupSize != width) {
            // After a width increase the narrower group is used up and the next begins at its
            // end; a group shorter than the width is the input's last.
            if (h.bitPos != h.groupSize * 8) {
                break;
            }
            at = {h.groupStart + h.groupSize, 0};
        }
        // The last code of a run at this width is the one whose entry makes freeEnt pass
        // maxCode; a full table goes to its own loop.
        const uint32_t count =
            Least(CodesInWholeGroups(at.groupStart, at.bitPos, width, ws->state.inEnd),
                  Least(h.maxCode - h.freeEnt + 1, h.maxMaxCode - h.freeEnt));
        if (count == 0) {
            break;
        }
        const uint32_t done = RunOfWidth<kWrite>(width, count, at, readPos + wanted, h, ws);
        if (done == 0) {
            break; // the next group is entered only by a code decoded from it
        }
        decoded += done;
        StandAfterCodes(at.groupStart, at.bitPos, done, width, h);
        if (h.freeEnt > h.maxCode) {
            // Wider codes from the next group on: the rest of this one is dropped.
            ++h.nBits;
            h.maxCode = h.nBits == h.maxBits ? h.maxMaxCode : (1u << h.nBits) - 1;
            h.bitPos = width * 8;
        }
        if (done < count) {
            break;
        }
    }
    return decoded;
}

} // namespace

uint32_t DecodeWithGrowingTable(uint32_t wanted, uint32_t readPos, LzwHot& h, LzwWorkspace* ws) {
    return GrowTable<true>(wanted, readPos, h, ws);
}

uint32_t PassOverWithGrowingTable(uint32_t most, LzwHot& h, LzwWorkspace* ws) {
    return GrowTable<false>(most, h.writePos, h, ws);
}

} // namespace kelpa

#include "decode/lzw_full_table.h"

#include "decode/lzw_inline_strings.h"
#include "decode/lzw_run_loop.h"

namespace kelpa {
namespace {

// The codes of the whole groups buffered, if the input stands where this loop can start.
inline uint32_t CodesBuffered(const LzwHot& h, const LzwWorkspace* ws) {
    if (h.groupSize != h.nBits) {
        return 0; // the last group of the input, not wholly there
    }
    return CodesInWholeGroups(h.groupStart, h.bitPos, h.nBits, ws->state.inEnd);
}

// The run of those codes, with its step: the width is the table's from its fill to the next
// CLEAR.
template <class Step>
uint32_t RunBuffered(uint32_t count, uint32_t stopPos, LzwHot& h, LzwWorkspace* ws) {
    const LzwRun run{ws->input + h.groupStart, h.bitPos, count, stopPos};
    const uint32_t done = RunCodesOfWidth(h.nBits, run, Step(h, ws), h);
    StandAfterCodes(h.groupStart, h.bitPos, done, h.nBits, h);
    return done;
}

} // namespace

uint32_t DecodeWithFullTable(uint32_t wanted, uint32_t readPos, LzwHot& h, LzwWorkspace* ws) {
    const uint32_t count = CodesBuffered(h, ws);
    if (count == 0) {
        return 0;
    }
    if (ws->state.inlineLength != 0) {
        return RunBuffered<WriteKeptStep>(count, readPos + wanted, h, ws);
    }
    const uint32_t start = h.writePos;
    const uint32_t done = RunBuffered<WriteStep<false>>(count, readPos + wanted, h, ws);
    if (ws->state.entryFormChosen == 0) {
        ChooseEntryForm(done, h.writePos - start, h, ws);
    }
    return done;
}

uint32_t PassOverWithFullTable(uint32_t most, LzwHot& h, LzwWorkspace* ws) {
    const uint32_t count = CodesBuffered(h, ws);
    if (count == 0) {
        return 0;
    }
    return RunBuffered<PassOverStep<false>>(count, h.writePos + most, h, ws);
}

} // namespace kelpa

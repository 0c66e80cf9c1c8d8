// Runs the shipped block reader and decoder beside the reference decoder (reference_lzw.h) over
// the same compressed bytes, step by step, and reports the first thing a host could tell apart:
// a result, a delivered byte, either half of the position, or the moment atEnd or failed is set.
// After every step it also checks, on the shipped side, the rules its state keeps
// (decode/lzw_workspace.h) that can be seen from outside: where the output positions stand, and
// that a few of the table's fixed entries, in turns, have their strings at their last positions
// or kept in them.
//
// Usable from unit tests and from a fuzz target alike: it needs no test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelpa::test {

struct DecoderStep {
    enum Kind : uint8_t {
        kRead,       // ReadBlock(size) on both
        kSeek,       // SeekEntryPosition to a position seen before (pick), moved by `delta`
        kNewCall,    // the host call ends and another begins: failed is cleared, as hosts' calls do
        kMoveHost,   // between two calls the host moves the shipped side's stream to `pick`
        kSwapStream, // the next call brings another stream object over the same bytes; the
                     // shipped side's new object stands at 0, the reference's where its old one
                     // did
        kBack,       // SeekEntryPosition `delta` bytes back from where the stream stands, at the
                     // same restart point (to its start when delta is larger)
        kPassOver    // the shipped side passes over `delta` decoded bytes in one request, the
                     // reference reads them in blocks of `size` bytes (512 when 0)
    };
    Kind kind;
    uint16_t size;  // kRead: the count; kSeek, kBack: the block size
    uint32_t pick;  // kSeek: index into the positions seen; kMoveHost: the offset
    uint32_t delta; // kSeek: added to the picked position's logical half; kBack: the distance;
                    // kPassOver: the count
};

struct DifferentialResult {
    bool same = true;
    std::string difference; // what differed first, and at which step
    size_t steps = 0;       // steps run
    uint64_t bytes = 0;     // bytes compared
};

// Input switches for both streams.
struct DifferentialInput {
    uint32_t maxReadSize = 0; // a host that delivers at most this many bytes per Read
    bool failTells = false;
    // When shortStringBytes is not 0, the shipped decoder chooses the form of its entries once
    // its table is full after keepTrialCodes codes instead of its own count, and keeps short
    // strings in their entries when those codes made fewer than shortStringBytes bytes each:
    // so that small streams reach that form, at many places.
    uint32_t keepTrialCodes = 0;
    uint32_t shortStringBytes = 0;
    // Before every read the shipped decoder's table positions are due for their check against
    // wrapping (otherwise made once per gigabyte decoded).
    bool sweepEveryRead = false;
    // Not -1: the shipped decoder's tables and window start filled with this byte, as a heap
    // might leave them.
    int heapFill = -1;
};

// Seeks both to the first restart point, then runs the steps.
DifferentialResult CompareWithReference(const std::vector<uint8_t>& file,
                                        const std::vector<DecoderStep>& steps,
                                        const DifferentialInput& input = {});

// Reads to the end (or to the first failure) in reads of the given sizes, used in turn.
std::vector<DecoderStep> ReadThrough(const std::vector<uint16_t>& sizes, size_t maxSteps = 100000);

// Steps derived from arbitrary bytes, for fuzzing: every byte string is a valid script.
std::vector<DecoderStep> StepsFromBytes(const uint8_t* data, size_t size);

} // namespace kelpa::test

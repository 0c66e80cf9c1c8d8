// The shipped LZW decoder and block reader against the straightforward reference decoder, on
// fuzzed compressed bytes and a fuzzed script of reads, seeks, call boundaries, moved and swapped
// host streams. Any difference a host could see (a result, a byte, a position half, the moment
// atEnd or failed is set) is a finding, as is any crash or sanitizer report.
//
// Input: one control byte, a 2-byte little-endian length n, n bytes of the compressed file, and
// the script after it (its first 256 steps). Control bits 0-2 cap the host's reads (0: none; k: at
// most 1 << (k - 1) bytes, 1 to 64), bit 3 makes every tell fail. Bits 4-5 move the moment the
// decoder keeps short strings in its entries once its table is full, so that small inputs reach
// that form: 0 as shipped, 1 after 0 codes, 2 after 64 codes (whatever their length), 3 after
// 1000 codes that made fewer than 3 bytes each. Bit 6 has the decoder check its table positions
// against wrapping after every read, bit 7 fills its tables and window with 0xA5 at the open.
#include "lzw_differential.h"

#include "platform/allocation_failure.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 3;
// Every seek may decode tens of kilobytes again on both sides: a longer script finds nothing a
// shorter one would not, only more slowly.
constexpr size_t kMaxSteps = 256;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) {
        return 0;
    }
    const uint8_t control = data[0];
    const size_t fileSize = data[1] | static_cast<size_t>(data[2]) << 8;
    const size_t available = size - kHeaderSize;
    const size_t taken = fileSize < available ? fileSize : available;
    const std::vector<uint8_t> file(data + kHeaderSize, data + kHeaderSize + taken);
    const uint8_t* script = data + kHeaderSize + taken;
    const size_t scriptSize = available - taken;

    kelpa::test::DifferentialInput input;
    const uint32_t readCap = control & 7u;
    input.maxReadSize = readCap == 0 ? 0 : 1u << (readCap - 1);
    input.failTells = (control & 8u) != 0;
    const uint32_t kept = (control >> 4) & 3u;
    const uint32_t keptTrials[] = {0, 0, 64, 1000};
    const uint32_t keptBytes[] = {0, 0xFFFFFFFF, 0xFFFFFFFF, 3};
    input.keepTrialCodes = keptTrials[kept];
    input.shortStringBytes = keptBytes[kept];
    input.sweepEveryRead = (control & 0x40u) != 0;
    input.heapFill = (control & 0x80u) != 0 ? 0xA5 : -1;
    std::vector<kelpa::test::DecoderStep> steps = kelpa::test::StepsFromBytes(script, scriptSize);
    if (steps.size() > kMaxSteps) {
        steps.resize(kMaxSteps);
    }
    if (steps.empty()) {
        // A bare file is read through in whole blocks.
        steps = kelpa::test::ReadThrough({8192}, 64);
    }

    const int64_t blocksBefore = kelpa::platform::BlocksOutstanding();
    const kelpa::test::DifferentialResult result =
        kelpa::test::CompareWithReference(file, steps, input);
    if (!result.same) {
        std::fprintf(stderr, "the shipped decoder differs from the reference: %s\n",
                     result.difference.c_str());
        std::abort();
    }
    if (kelpa::platform::BlocksOutstanding() != blocksBefore) {
        std::fprintf(stderr, "the decoder's comparison left blocks allocated\n");
        std::abort();
    }
    return 0;
}

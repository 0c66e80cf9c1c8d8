// Getting past damage in a compressed stream, on the inputs that cost the restart search the
// most (tests/support/crafted_damage.h), at 1, 4 and 16 MiB: the time must grow in proportion to
// the input, and stay within a small multiple of decoding a sound stream of the same size.
//   FullTableRuns  a fresh stream every 2000 bytes, each failing on a full table whose codes
//                  read on to the end of the input
//   LongChecks     a fill whose offsets each look like a fresh stream for many codes
//   RandomBytes    random bytes after an early failure, for comparison
// Each run decodes as the listing does: to a failure, then the search to the next restart point,
// then decoding from there, to the end of the input. Counters: the searches made and the input
// bytes the search read.
#include "crafted_damage.h"
#include "decode/block_reader.h"
#include "decode/lzw_decoder.h"
#include "decode/reader_buffers.h"
#include "listing/stream_buffers.h"
#include "memory_stream.h"
#include "test_proc.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace kelpa::test {
namespace {

constexpr uint16_t kReadSize = 8192;
constexpr uint64_t kCodeStart = 3;

enum Input { kFullTableRuns, kLongChecks, kRandomBytes };

std::vector<uint8_t> RandomAfterFailure(size_t size) {
    std::vector<uint8_t> file = LongChecks(size);
    std::mt19937 rng(3);
    for (size_t i = 16; i < file.size(); ++i) {
        file[i] = static_cast<uint8_t>(rng());
    }
    return file;
}

const std::vector<uint8_t>& Made(Input input, size_t size) {
    static std::vector<uint8_t> files[3][3];
    const size_t index = size <= 1u << 20 ? 0 : size <= 4u << 20 ? 1 : 2;
    std::vector<uint8_t>& file = files[input][index];
    if (file.empty()) {
        file = input == kFullTableRuns ? FullTableRuns(size, 1)
               : input == kLongChecks  ? LongChecks(size)
                                       : RandomAfterFailure(size);
    }
    return file;
}

struct Walked {
    uint64_t searches = 0;
    uint64_t decoded = 0;
};

// Decodes to each failure and searches past it, as the listing goes on past damage.
Walked WalkPastDamage(const std::vector<uint8_t>& file) {
    MemoryStream stream(file);
    TestProc proc;
    FilterProc* fp = proc.fp();
    fp->reader.inStream = stream.host();
    fp->reader.compressed = 1;
    fp->reader.compressFlags = file[2];
    Walked walked;
    if (AllocStreamBuffers(fp) != Outcome::kOk) {
        return walked;
    }
    LoadWorkingPointers(fp);
    SeekEntryPosition(kCodeStart, 0, kReadSize, fp);
    for (;;) {
        const uint16_t got = ReadBlock(kReadSize, fp);
        walked.decoded += got;
        if (fp->reader.failed == 0) {
            if (got < kReadSize) {
                break;
            }
            continue;
        }
        if (!CanSearchPastDamage(fp)) {
            break;
        }
        ++walked.searches;
        uint64_t restart = 0;
        RestartSearch found = RestartSearch::kGoesOn;
        while (found == RestartSearch::kGoesOn) {
            found = SearchRestartPoint(fp, &restart);
        }
        if (found == RestartSearch::kNone) {
            break;
        }
        fp->reader.failed = 0;
        SeekEntryPosition(static_cast<uint32_t>(restart), 0, kReadSize, fp);
    }
    ClearWorkingPointers(fp);
    return walked;
}

void SearchPastDamage(benchmark::State& state) {
    const std::vector<uint8_t>& file =
        Made(static_cast<Input>(state.range(0)), static_cast<size_t>(state.range(1)) << 20);
    Walked walked;
    for (auto _ : state) {
        walked = WalkPastDamage(file);
        benchmark::DoNotOptimize(walked.decoded);
    }
    state.counters["searches"] = static_cast<double>(walked.searches);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.size()));
}

BENCHMARK(SearchPastDamage)
    ->ArgNames({"input", "MiB"})
    ->ArgsProduct({{kFullTableRuns, kLongChecks, kRandomBytes}, {1, 4, 16}})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelpa::test

BENCHMARK_MAIN();

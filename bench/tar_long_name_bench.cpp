// Reading a GNU long name of 64 KiB to 16 MiB, the longest record read. Each block's text is
// appended where the name ends, whose position the reader carries along, so the work per block
// does not depend on how long the name already is: the rate stays flat and the fitted complexity
// is O(N).
//   ReadLongNameOfLength          a fresh stream: includes growing the storage (once, by
//                                 doubling, to hold the record) and the first touch of its pages
//   ReadLongNameIntoGrownStorage  the reader's own work, into storage already large enough
//   AppendAfterRescanReference    not the library: the same appends after a search for the end
//                                 of the name, to show the quadratic cost that is avoided
#include "decode/block_reader.h"
#include "raw_tar_input.h"
#include "tar/entry_headers.h"
#include "tar/tar_header.h"
#include "tar_builder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

const std::vector<uint8_t>& ArchiveWithLongName(size_t length) {
    static std::map<size_t, std::vector<uint8_t>> archives;
    auto found = archives.find(length);
    if (found == archives.end()) {
        std::string name(length, 'n');
        for (size_t i = 63; i < length; i += 64) {
            name[i] = '/';
        }
        name.back() = 'z';
        TarBuilder archive;
        archive.LongName(name).Entry(TarHeader("own"), "data").End();
        found = archives.emplace(length, archive.Bytes()).first;
    }
    return found->second;
}

// Times one read of the entry's headers, the long-name record and the real header after it
// (timing is paused on entry and on return), and checks that the whole name came out. False,
// with the benchmark marked failed, when it did not.
bool TimeOneRead(benchmark::State& state, RawTarInput& input, bool prepared, size_t length) {
    state.ResumeTiming();
    const Outcome result = ReadEntryHeaders(input.entry(), input.fp());
    state.PauseTiming();
    if (!prepared || result != Outcome::kOk || std::strlen(input.entry()->name) != length) {
        state.SkipWithError("the long name was not read whole");
        return false;
    }
    return true;
}

void CountNameBytes(benchmark::State& state, size_t length) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(length));
    state.SetComplexityN(static_cast<int64_t>(length));
}

void ReadLongNameOfLength(benchmark::State& state) {
    // One short of the round size, so that the record with its NUL is within the bound.
    const auto length = static_cast<size_t>(state.range(0)) - 1;
    const std::vector<uint8_t>& bytes = ArchiveWithLongName(length);
    for (auto _ : state) {
        state.PauseTiming();
        RawTarInput input(bytes);
        if (!TimeOneRead(state, input, true, length)) {
            break;
        }
        state.ResumeTiming();
    }
    CountNameBytes(state, length);
}

BENCHMARK(ReadLongNameOfLength)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The same reads into storage that an earlier read of the name has already grown, so that no
// reallocation and no first touch of fresh pages is timed: what is left is the reader's own
// work per block, which must not depend on the length at all.
void ReadLongNameIntoGrownStorage(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0)) - 1;
    RawTarInput input(ArchiveWithLongName(length));
    if (ReadEntryHeaders(input.entry(), input.fp()) != Outcome::kOk) {
        state.SkipWithError("the long name was not read");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const bool positioned = SeekEntryPosition(0, 0, 512, input.fp()) == Outcome::kOk;
        if (!TimeOneRead(state, input, positioned, length)) {
            break;
        }
        state.ResumeTiming();
    }
    CountNameBytes(state, length);
}

BENCHMARK(ReadLongNameIntoGrownStorage)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// For comparison, what is avoided: the same blocks appended by first looking for the end of
// the name (strlen, then a copy), as a reader that keeps no length would. Its rate falls as the
// name grows; the fitted complexity is O(N^2). Kept to a few MiB, since it is quadratic.
void AppendAfterRescanReference(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0)) - 1;
    const std::vector<uint8_t>& bytes = ArchiveWithLongName(length);
    std::vector<char> name(length + 1);
    for (auto _ : state) {
        name[0] = '\0';
        for (size_t offset = 512; offset < 512 + length; offset += 512) {
            const size_t end = std::strlen(name.data());
            const size_t take = std::min<size_t>(512, length - end);
            std::memcpy(name.data() + end, bytes.data() + offset, take);
            name[end + take] = '\0';
        }
        benchmark::DoNotOptimize(name.data());
    }
    CountNameBytes(state, length);
}

BENCHMARK(AppendAfterRescanReference)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNSquared);

} // namespace
} // namespace kelpa::test

BENCHMARK_MAIN();

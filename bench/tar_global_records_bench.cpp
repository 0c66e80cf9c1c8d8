// Listing an archive of many pax 'g' headers: one that sets a long path, then thousands that
// each set a short owner name, then one file. The path goes on holding through every later 'g'
// header; it is kept once and never copied again, so the time per byte of input does not depend
// on how many headers came before: the fitted complexity is O(N).
//   ListRepeatedGlobalHeaders   every header sequence read as the listing reads it
#include "decode/block_reader.h"
#include "raw_tar_input.h"
#include "tar/entry_headers.h"
#include "tar_builder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

// About `size` bytes: the path takes an eighth of them (at most a little under 1 MiB), the
// rest are 'g' headers of one owner name (1024 bytes each), then one empty file.
const std::vector<uint8_t>& ArchiveOfGlobalHeaders(size_t size, size_t* entries) {
    static std::map<size_t, std::pair<std::vector<uint8_t>, size_t>> archives;
    auto found = archives.find(size);
    if (found == archives.end()) {
        const size_t pathLength = std::min<size_t>(size / 8, (size_t{1} << 20) - 1);
        TarBuilder archive;
        archive.Entry(TarHeader("pax_global_header").Type('g'),
                      PaxRecord("path", std::string(pathLength, 'p')));
        for (size_t at = pathLength; at < size; at += 1024) {
            archive.Entry(TarHeader("pax_global_header").Type('g'),
                          PaxRecord("uname", "owner" + std::to_string(at)));
        }
        archive.Entry(TarHeader("file"));
        archive.End();
        found = archives.emplace(size, std::make_pair(archive.Bytes(), size_t{1})).first;
    }
    *entries = found->second.second;
    return found->second.first;
}

void ListRepeatedGlobalHeaders(benchmark::State& state) {
    size_t entries = 0;
    const std::vector<uint8_t>& bytes =
        ArchiveOfGlobalHeaders(static_cast<size_t>(state.range(0)), &entries);
    for (auto _ : state) {
        state.PauseTiming();
        RawTarInput input(bytes);
        state.ResumeTiming();
        size_t read = 0;
        while (ReadEntryHeaders(input.entry(), input.fp()) == Outcome::kOk) {
            ++read; // the entry is empty: the end blocks follow at once
        }
        state.PauseTiming();
        if (read != entries) {
            state.SkipWithError("not every entry was read");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
    state.SetComplexityN(static_cast<int64_t>(bytes.size()));
}

BENCHMARK(ListRepeatedGlobalHeaders)
    ->RangeMultiplier(2)
    ->Range(1 << 20, 128 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
} // namespace kelpa::test

BENCHMARK_MAIN();

// Decoding a compressed stream through the block reader, in MB/s of decoded output, for three
// kinds of content: text with stretches of binary data (as a TAR of source files), base64 text
// of random bytes (short strings, the table cleared often) and zeros (very long strings).
//   DecodeShipped    the library's decoder, read in blocks of 8192 bytes as an extraction does
//   DecodeReference  not the library: the straightforward decoder the tests compare against,
//                    one code group per Read and every string built on a stack
// Each input holds 16 MiB of content, made from a fixed seed and encoded by the test encoder
// with 16-bit codes in block mode.
#include "decode/block_reader.h"
#include "decode/reader_buffers.h"
#include "listing/stream_buffers.h"
#include "lzw_encoder.h"
#include "memory_stream.h"
#include "reference_lzw.h"
#include "test_proc.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

constexpr size_t kContentSize = 16u << 20;
constexpr uint16_t kReadSize = 8192;

enum Content { kTarLikeText, kBase64OfRandom, kZeros };

std::vector<uint8_t> TarLikeText() {
    static const char* const kWords[] = {"#include ", "static ", "return ", "struct ", "int ",
                                         "\n    ",    "if (",    ") {\n",   "void ",   "0x1F, "};
    std::mt19937 rng(1);
    std::vector<uint8_t> out;
    while (out.size() < kContentSize) {
        if (rng() % 5000 == 0) {
            for (uint32_t i = 0, n = 512 + rng() % 8192; i < n; ++i) {
                out.push_back(static_cast<uint8_t>(rng()));
            }
        }
        const char* word = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        out.insert(out.end(), word, word + std::strlen(word));
        const std::string number = std::to_string(rng() % 1000);
        out.insert(out.end(), number.begin(), number.end());
    }
    out.resize(kContentSize);
    return out;
}

std::vector<uint8_t> Base64OfRandom() {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(2);
    std::vector<uint8_t> out;
    while (out.size() < kContentSize) {
        for (int i = 0; i < 76; ++i) {
            out.push_back(static_cast<uint8_t>(kDigits[rng() % 64]));
        }
        out.push_back('\n');
    }
    out.resize(kContentSize);
    return out;
}

const std::vector<uint8_t>& Compressed(Content content) {
    static std::vector<uint8_t> files[3];
    std::vector<uint8_t>& file = files[content];
    if (file.empty()) {
        const std::vector<uint8_t> data = content == kTarLikeText ? TarLikeText()
                                          : content == kBase64OfRandom
                                              ? Base64OfRandom()
                                              : std::vector<uint8_t>(kContentSize, 0);
        file = LzwCompress(data, LzwEncoderOptions{});
    }
    return file;
}

// One stream as the open leaves it, positioned at the first restart point.
uint64_t DecodeWithLibrary(const std::vector<uint8_t>& file) {
    MemoryStream stream(file);
    TestProc proc;
    FilterProc* fp = proc.fp();
    fp->reader.inStream = stream.host();
    fp->reader.compressed = 1;
    fp->reader.compressFlags = file[2];
    uint64_t total = 0;
    if (AllocStreamBuffers(fp) == Outcome::kOk) {
        LoadWorkingPointers(fp);
        SeekEntryPosition(3, 0, kReadSize, fp);
        for (uint16_t got; (got = ReadBlock(kReadSize, fp)) != 0 && fp->reader.failed == 0;) {
            total += got;
            benchmark::DoNotOptimize(fp->reader.block[0]);
        }
        ClearWorkingPointers(fp);
    }
    return total;
}

uint64_t DecodeWithReference(const std::vector<uint8_t>& file) {
    MemoryStream stream(file);
    ReferenceLzw decoder(stream.host(), file[2]);
    decoder.SeekEntryPosition(3, 0, kReadSize);
    uint64_t total = 0;
    for (uint16_t got; (got = decoder.ReadBlock(kReadSize)) != 0 && decoder.failed == 0;) {
        total += got;
        benchmark::DoNotOptimize(decoder.block()[0]);
    }
    return total;
}

template <uint64_t (*Decode)(const std::vector<uint8_t>&)>
void DecodeContent(benchmark::State& state) {
    const std::vector<uint8_t>& file = Compressed(static_cast<Content>(state.range(0)));
    for (auto _ : state) {
        if (Decode(file) != kContentSize) {
            state.SkipWithError("the stream did not decode whole");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kContentSize));
}

void ContentArguments(benchmark::internal::Benchmark* b) {
    b->ArgName("content")->Arg(kTarLikeText)->Arg(kBase64OfRandom)->Arg(kZeros);
    b->Unit(benchmark::kMillisecond);
}

void DecodeShipped(benchmark::State& state) {
    DecodeContent<DecodeWithLibrary>(state);
}
void DecodeReference(benchmark::State& state) {
    DecodeContent<DecodeWithReference>(state);
}

BENCHMARK(DecodeShipped)->Apply(ContentArguments);
BENCHMARK(DecodeReference)->Apply(ContentArguments);

} // namespace
} // namespace kelpa::test

BENCHMARK_MAIN();

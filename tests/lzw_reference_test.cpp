// The shipped decoder against the straightforward reference decoder (tests/support): the same
// bytes, results, positions, restart offsets and moments of atEnd and failed, over the tool's
// files at every width, the test encoder's streams, crafted and damaged streams, every
// truncation of small files, several host read sizes, seeks, and hosts that move the stream or
// bring another one between calls.
#include "lzw_differential.h"
#include "lzw_encoder.h"
#include "memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

constexpr size_t kCodeStart = 3;
const std::string kFixtures = KELPA_LZW_FIXTURES_DIR;

const std::vector<uint16_t> kFull = {8192};
const std::vector<uint16_t> kHeaders = {512};
const std::vector<uint16_t> kMixed = {1, 8192, 7, 513, 4096, 2, 1000, 8191, 0, 3};

std::vector<uint8_t> ToolFile(int bits) {
    return kFixtures.empty() ? std::vector<uint8_t>{}
                             : ReadFileBytes(kFixtures + "/b" + std::to_string(bits) + ".Z");
}

void ExpectSame(const std::vector<uint8_t>& file, const std::vector<DecoderStep>& steps,
                const DifferentialInput& input = {}) {
    const DifferentialResult r = CompareWithReference(file, steps, input);
    EXPECT_TRUE(r.same) << r.difference << " (file of " << file.size() << " bytes)";
}

// Compressible text with a stretch of noise, so that block-mode encoders clear their tables.
std::vector<uint8_t> SampleText(uint32_t seed, size_t size) {
    static const char* const kWords[] = {"archive ", "header ", "entry ", "block ", "0644 ",
                                         "\n",       "ustar ",  "data ",  "code ",  "width "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        if (rng() % 50 == 0) {
            for (int i = 0; i < 300; ++i) {
                out.push_back(static_cast<uint8_t>(rng()));
            }
        }
        const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

// Random reads, seeks back and forth, call boundaries, moved and swapped host streams.
std::vector<DecoderStep> Wander(uint32_t seed, size_t count) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> script(count * 3);
    for (uint8_t& b : script) {
        b = static_cast<uint8_t>(rng());
    }
    return StepsFromBytes(script.data(), script.size());
}

// --- the tool's files ---

struct ToolCase {
    int bits;
    const char* pattern;
    std::vector<uint16_t> sizes;
    uint32_t maxReadSize;
};

void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << "-b " << c.bits << " " << c.pattern;
}

std::vector<ToolCase> ToolCases() {
    std::vector<ToolCase> cases;
    for (int bits = 10; bits <= 16; ++bits) {
        cases.push_back({bits, "FullBlocks", kFull, 0});
        cases.push_back({bits, "HeaderBlocks", kHeaders, 0});
        cases.push_back({bits, "MixedSizes", kMixed, 0});
        cases.push_back({bits, "ShortHostReads", kMixed, 5});
    }
    return cases;
}

class ToolFilesAgainstReference : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolFilesAgainstReference, DecodeAsTheReference) {
    const std::vector<uint8_t> file = ToolFile(GetParam().bits);
    if (file.empty()) {
        GTEST_SKIP() << "compress was not found when the tests were built";
    }
    DifferentialInput input;
    input.maxReadSize = GetParam().maxReadSize;
    ExpectSame(file, ReadThrough(GetParam().sizes), input);
}

INSTANTIATE_TEST_SUITE_P(Tool, ToolFilesAgainstReference, ::testing::ValuesIn(ToolCases()),
                         [](const auto& test) {
                             return "Bits" + std::to_string(test.param.bits) + "_" +
                                    test.param.pattern;
                         });

class ToolFileWanders : public ::testing::TestWithParam<int> {};

TEST_P(ToolFileWanders, SeekAndMoveAsTheReference) {
    const std::vector<uint8_t> file = ToolFile(GetParam());
    if (file.empty()) {
        GTEST_SKIP() << "compress was not found when the tests were built";
    }
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectSame(file, Wander(seed * 31 + static_cast<uint32_t>(GetParam()), 600));
    }
    DifferentialInput failingTells;
    failingTells.failTells = true;
    ExpectSame(file, Wander(7, 400), failingTells);
}

INSTANTIATE_TEST_SUITE_P(Tool, ToolFileWanders, ::testing::Range(10, 17),
                         [](const auto& test) { return "Bits" + std::to_string(test.param); });

// Reads with moves back by every distance up to beyond the decoder's window, so that both the
// moves served from decoded bytes and the restarts are compared, also in damaged files.
std::vector<DecoderStep> ReadAndMoveBack(uint32_t seed, size_t count) {
    std::mt19937 rng(seed);
    std::vector<DecoderStep> steps;
    for (size_t i = 0; i < count; ++i) {
        if (rng() % 4 == 0) {
            const uint32_t scale = 1u << (rng() % 20);
            steps.push_back({DecoderStep::kBack, static_cast<uint16_t>(512u << (rng() % 5)), 0,
                             static_cast<uint32_t>(scale + rng() % scale)});
        } else {
            steps.push_back({DecoderStep::kRead, static_cast<uint16_t>(rng() % 8193), 0, 0});
        }
    }
    return steps;
}

TEST_P(ToolFileWanders, MoveBackAsTheReference) {
    const std::vector<uint8_t> file = ToolFile(GetParam());
    if (file.empty()) {
        GTEST_SKIP() << "compress was not found when the tests were built";
    }
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectSame(file, ReadAndMoveBack(seed * 17 + static_cast<uint32_t>(GetParam()), 800));
        std::vector<uint8_t> damaged = file;
        damaged[kCodeStart + (seed * 104729) % (damaged.size() - kCodeStart)] ^= 0x5A;
        ExpectSame(damaged, ReadAndMoveBack(seed, 400));
    }
}

// Bytes flipped anywhere in the tool's files.
TEST_P(ToolFileWanders, DamagedFilesFailAsTheReference) {
    const std::vector<uint8_t> whole = ToolFile(GetParam());
    if (whole.empty()) {
        GTEST_SKIP() << "compress was not found when the tests were built";
    }
    const std::vector<uint8_t> head(
        whole.begin(), whole.begin() + static_cast<long>(std::min<size_t>(whole.size(), 60000)));
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        std::mt19937 rng(seed * 1000 + static_cast<uint32_t>(GetParam()));
        std::vector<uint8_t> damaged = head;
        for (uint32_t flips = 1 + rng() % 4; flips > 0; --flips) {
            damaged[kCodeStart + rng() % (damaged.size() - kCodeStart)] ^=
                static_cast<uint8_t>(1 + rng() % 255);
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectSame(damaged, ReadThrough({8192, 512, 3}, 400));
        ExpectSame(damaged, Wander(seed, 200));
    }
}

// --- the test encoder's streams ---

struct ReferenceEncoderCase {
    const char* name;
    LzwEncoderOptions options;
    size_t size;
};

void PrintTo(const ReferenceEncoderCase& c, std::ostream* os) {
    *os << c.name;
}

const ReferenceEncoderCase kReferenceEncoderCases[] = {
    {"NineBitBlockMode", {9, true, 0}, 120000},
    {"NineBitFrequentClears", {9, true, 400}, 60000},
    {"NineBitNonBlock", {9, false, 0}, 60000},
    {"TwelveBitNonBlock", {12, false, 0}, 90000},
    {"SixteenBitNonBlock", {16, false, 0}, 300000},
    {"ElevenBitClearsInsideGroups", {11, true, 1001}, 90000},
    {"FifteenBitClearsInsideGroups", {15, true, 9001}, 200000},
    {"SixteenBitBlockMode", {16, true, 0}, 600000},
};

class EncoderStreamsAgainstReference : public ::testing::TestWithParam<ReferenceEncoderCase> {};

TEST_P(EncoderStreamsAgainstReference, DecodeAsTheReference) {
    const ReferenceEncoderCase& c = GetParam();
    const std::vector<uint8_t> file =
        LzwCompress(SampleText(static_cast<uint32_t>(c.size), c.size), c.options);
    ExpectSame(file, ReadThrough(kFull));
    ExpectSame(file, ReadThrough(kMixed));
    DifferentialInput shortReads;
    shortReads.maxReadSize = 3;
    ExpectSame(file, ReadThrough(kHeaders), shortReads);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        ExpectSame(file, Wander(seed, 500));
    }
}

// A host whose Reads give one group's worth or a little more makes the buffered input end at a
// group's end at many widths: the loops for ordinary codes end their runs there.
TEST_P(EncoderStreamsAgainstReference, InputEndingAtGroupEndsDecodesAsTheReference) {
    const ReferenceEncoderCase& c = GetParam();
    const std::vector<uint8_t> file = LzwCompress(SampleText(7, 60000), c.options);
    for (const uint32_t readSize : {9u, 10u, 12u, 16u, 18u, 32u}) {
        SCOPED_TRACE("host Reads of at most " + std::to_string(readSize) + " bytes");
        DifferentialInput groupReads;
        groupReads.maxReadSize = readSize;
        ExpectSame(file, ReadThrough(kMixed, 200), groupReads);
    }
}

// Every truncation of a small file, read in two patterns.
TEST_P(EncoderStreamsAgainstReference, EveryTruncationEndsAsTheReference) {
    const ReferenceEncoderCase& c = GetParam();
    const std::vector<uint8_t> file = LzwCompress(SampleText(5, 1500), c.options);
    for (size_t size = 0; size <= file.size(); ++size) {
        const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(size));
        SCOPED_TRACE("cut at " + std::to_string(size));
        ExpectSame(cut, ReadThrough({8192, 8192}, 4));
        ExpectSame(cut, ReadThrough({7, 512}, 1000));
    }
}

INSTANTIATE_TEST_SUITE_P(Encoder, EncoderStreamsAgainstReference,
                         ::testing::ValuesIn(kReferenceEncoderCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Runs of zeros and of one repeated line between the text, as in the padding and the copies of a
// TAR: strings of hundreds and thousands of bytes, copied whole from the window and across its
// end, at widths that fill the table early and late.
TEST(LongStrings, DecodeAsTheReference) {
    std::mt19937 rng(11);
    std::vector<uint8_t> content;
    while (content.size() < 700000) {
        const std::vector<uint8_t> text = SampleText(static_cast<uint32_t>(rng()), rng() % 3000);
        content.insert(content.end(), text.begin(), text.end());
        content.insert(content.end(), 100 + rng() % 6000, rng() % 4 == 0 ? 'x' : 0);
    }
    for (const int bits : {12, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::vector<uint8_t> file = LzwCompress(content, {bits, true, 0});
        ExpectSame(file, ReadThrough(kFull));
        ExpectSame(file, ReadThrough(kMixed, 40));
        ExpectSame(file, Wander(static_cast<uint32_t>(bits), 400));
    }
}

// --- crafted code sequences ---

// Random codes around the edges the decoder must get right: codes near freeEnt, CLEARs, first
// codes above 255, long KwKwK runs; widths follow the table as the encoder would make them.
std::vector<uint8_t> CraftedStream(uint32_t seed, int maxBits, bool blockMode) {
    std::mt19937 rng(seed);
    CodeStream stream(maxBits, blockMode);
    const uint32_t firstFree = blockMode ? 257 : 256;
    const uint32_t maxMaxCode = 1u << maxBits;
    uint32_t freeEnt = firstFree;
    bool first = true;
    for (int i = 0; i < 3000; ++i) {
        uint32_t code;
        const uint32_t pick = rng() % 100;
        if (first) {
            code = pick < 80 ? rng() % 256 : rng() % 512;
        } else if (pick < 40) {
            code = rng() % 256;
        } else if (pick < 75) {
            code = freeEnt > firstFree ? firstFree + rng() % (freeEnt - firstFree) : 'x';
        } else if (pick < 88) {
            code = freeEnt;
        } else if (pick < 92) {
            code = freeEnt + 1;
        } else if (pick < 94 && blockMode) {
            code = 256;
        } else if (pick < 95) {
            code = freeEnt + 2 + rng() % 4;
        } else {
            code = rng() % 256;
        }
        const uint32_t width = static_cast<uint32_t>(stream.width());
        code &= (1u << width) - 1;
        stream.Put(code);
        if (blockMode && code == 256 && !first) {
            stream.SetWidth(9);
            freeEnt = firstFree;
            first = true;
            continue;
        }
        if (!first && freeEnt < maxMaxCode) {
            ++freeEnt;
            const uint32_t maxCode =
                static_cast<int>(width) == maxBits ? maxMaxCode : (1u << width) - 1;
            if (freeEnt > maxCode) {
                stream.SetWidth(static_cast<int>(width) + 1);
            }
        }
        first = false;
    }
    return stream.Finish();
}

TEST(CraftedStreams, DecodeAsTheReference) {
    for (uint32_t seed = 1; seed <= 160; ++seed) {
        const int maxBits = 9 + static_cast<int>(seed % 8);
        const bool blockMode = seed % 5 != 0;
        const std::vector<uint8_t> file = CraftedStream(seed, maxBits, blockMode);
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectSame(file, ReadThrough({8192}, 50));
        ExpectSame(file, Wander(seed, 300));
    }
}

// Random bytes behind a valid header: almost every stream fails early, at the reference's point.
TEST(CraftedStreams, NoiseFailsAsTheReference) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> file = {0x1F, 0x9D, static_cast<uint8_t>(0x80 | (9 + seed % 8))};
        for (size_t i = 0, n = 3 + rng() % 400; i < n; ++i) {
            file.push_back(static_cast<uint8_t>(rng() % 256 < 200 ? rng() % 4 : rng()));
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectSame(file, Wander(seed, 60));
    }
}

// --- events where the decoder's runs of ordinary codes begin and end ---

// Puts codes the way an encoder would and follows the table's growth: the width grows when
// the next entry needs it and a CLEAR starts again at 9 bits with its first code a literal.
class CodeWriter {
public:
    CodeWriter(int maxBits, bool blockMode)
        : stream_(maxBits, blockMode), blockMode_(blockMode), maxBits_(maxBits),
          firstFree_(blockMode ? 257 : 256), freeEnt_(firstFree_) {}

    uint32_t firstFree() const { return firstFree_; }
    uint32_t freeEnt() const { return freeEnt_; }

    void Put(uint32_t code) {
        const uint32_t width = static_cast<uint32_t>(stream_.width());
        code &= (1u << width) - 1;
        stream_.Put(code);
        if (blockMode_ && code == 256 && !first_) {
            stream_.SetWidth(9);
            freeEnt_ = firstFree_;
            first_ = true;
            return;
        }
        const uint32_t maxMaxCode = 1u << maxBits_;
        if (!first_ && freeEnt_ < maxMaxCode) {
            ++freeEnt_;
            const uint32_t maxCode =
                static_cast<int>(width) == maxBits_ ? maxMaxCode : (1u << width) - 1;
            if (freeEnt_ > maxCode) {
                stream_.SetWidth(static_cast<int>(width) + 1);
            }
        }
        first_ = false;
    }

    // A literal or an entry already assigned.
    void PutOrdinary(std::mt19937& rng) {
        const bool entry = !first_ && freeEnt_ > firstFree_ && rng() % 2 == 0;
        Put(entry ? firstFree_ + rng() % (freeEnt_ - firstFree_) : 'a' + rng() % 20);
    }

    std::vector<uint8_t> Finish() { return stream_.Finish(); }

private:
    CodeStream stream_;
    bool blockMode_;
    int maxBits_;
    uint32_t firstFree_;
    uint32_t freeEnt_;
    bool first_ = true;
};

// kFailingWalk: freeEnt + 1, then that same code again, whose chain leads to itself: the walk
// fails and assigns no entry, so no width increase drops the rest of its group.
enum class Event { kClear, kInvalid, kNextButOne, kFailingWalk, kEnd };

struct EventCase {
    const char* name;
    Event event;
    int maxBits;
    bool blockMode;
};

void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.name;
}

// Ordinary codes with one event at code `at`, then ordinary codes again (but for kEnd).
std::vector<uint8_t> StreamWithEventAt(const EventCase& c, uint32_t at) {
    std::mt19937 rng(at);
    CodeWriter w(c.maxBits, c.blockMode);
    for (uint32_t i = 0; i < at; ++i) {
        w.PutOrdinary(rng);
    }
    switch (c.event) {
    case Event::kClear:
        w.Put(256);
        break;
    case Event::kInvalid:
        w.Put(w.freeEnt() + 2);
        break;
    case Event::kNextButOne:
        w.Put(w.freeEnt() + 1);
        break;
    case Event::kFailingWalk: {
        const uint32_t code = w.freeEnt() + 1;
        w.Put(code);
        w.Put(code);
        break;
    }
    case Event::kEnd:
        return w.Finish();
    }
    for (uint32_t i = 0; i < 300; ++i) {
        w.PutOrdinary(rng);
    }
    return w.Finish();
}

const EventCase kEventCases[] = {
    {"ClearSixteenBits", Event::kClear, 16, true},
    {"ClearNineBits", Event::kClear, 9, true},
    {"InvalidCodeSixteenBits", Event::kInvalid, 16, true},
    {"InvalidCodeNonBlock", Event::kInvalid, 12, false},
    {"CodeAfterNextSixteenBits", Event::kNextButOne, 16, true},
    {"CodeAfterNextNineBitsNonBlock", Event::kNextButOne, 9, false},
    {"FailingWalkNineBits", Event::kFailingWalk, 9, true},
    {"FailingWalkTwelveBitsNonBlock", Event::kFailingWalk, 12, false},
    {"EndSixteenBits", Event::kEnd, 16, true},
    {"EndNineBitsNonBlock", Event::kEnd, 9, false},
};

class EventsAroundRuns : public ::testing::TestWithParam<EventCase> {};

// The decoder decodes ordinary codes in runs that end at each width increase (at code 256 after
// a reset, then 512) and asks for entries 16 codes ahead. An event at every code around those
// counts, and around the start, read in sizes that end calls at many places inside a run, with
// moves back, seeks and moved host streams between calls.
TEST_P(EventsAroundRuns, DecodeAsTheReference) {
    const EventCase& c = GetParam();
    std::vector<uint32_t> places;
    for (uint32_t at = 0; at <= 40; ++at) {
        places.push_back(at);
    }
    for (uint32_t at = 225; at <= 290; ++at) {
        places.push_back(at);
    }
    for (uint32_t at = 500; at <= 530; ++at) {
        places.push_back(at);
    }
    for (const uint32_t at : places) {
        const std::vector<uint8_t> file = StreamWithEventAt(c, at);
        SCOPED_TRACE("event at code " + std::to_string(at));
        ExpectSame(file, ReadThrough({8192}, 20));
        ExpectSame(file, ReadThrough({1, 3, 17, 64, 2, 255}, 4000));
        DifferentialInput shortReads;
        shortReads.maxReadSize = 5;
        ExpectSame(file, ReadThrough({700, 41}, 100), shortReads);
        ExpectSame(file, Wander(at, 80));
    }
}

INSTANTIATE_TEST_SUITE_P(Crafted, EventsAroundRuns, ::testing::ValuesIn(kEventCases),
                         [](const auto& test) { return std::string(test.param.name); });

// --- events once the table is full ---

struct FullTableCase {
    const char* name;
    int maxBits;
    bool blockMode;
    bool unstableEntries; // a code of freeEnt + 1 early on leaves entries whose strings vary
    Event event;          // kClear or kEnd
};

void PrintTo(const FullTableCase& c, std::ostream* os) {
    *os << c.name;
}

// Ordinary codes until the table is full, `after` more, the event, and ordinary codes again.
std::vector<uint8_t> FullTableStream(const FullTableCase& c, uint32_t after) {
    std::mt19937 rng(after);
    CodeWriter w(c.maxBits, c.blockMode);
    for (uint32_t i = 0; i < 40; ++i) {
        w.PutOrdinary(rng);
    }
    if (c.unstableEntries) {
        w.Put(w.freeEnt() + 1);
    }
    while (w.freeEnt() < (1u << c.maxBits)) {
        w.PutOrdinary(rng);
    }
    for (uint32_t i = 0; i < after; ++i) {
        w.PutOrdinary(rng);
    }
    if (c.event == Event::kEnd) {
        return w.Finish();
    }
    w.Put(256);
    for (uint32_t i = 0; i < 300; ++i) {
        w.PutOrdinary(rng);
    }
    return w.Finish();
}

const FullTableCase kFullTableCases[] = {
    {"ClearTenBits", 10, true, false, Event::kClear},
    {"ClearTwelveBitsUnstable", 12, true, true, Event::kClear},
    {"EndTenBitsNonBlockUnstable", 10, false, true, Event::kEnd},
    {"EndSixteenBits", 16, true, false, Event::kEnd},
    {"ClearSixteenBitsUnstable", 16, true, true, Event::kClear},
};

class EventsInFullTable : public ::testing::TestWithParam<FullTableCase> {};

// With a full table the codes are decoded straight from the input until a CLEAR, a code whose
// string varies or the end of the buffered groups. Those at every code around the moment the
// table fills and well past it, in reads that end calls anywhere, with moves and seeks.
TEST_P(EventsInFullTable, DecodeAsTheReference) {
    const FullTableCase& c = GetParam();
    std::vector<uint32_t> afters = {300, 1000};
    for (uint32_t after = 0; after <= 24; ++after) {
        afters.push_back(after);
    }
    for (const uint32_t after : afters) {
        const std::vector<uint8_t> file = FullTableStream(c, after);
        SCOPED_TRACE(std::to_string(after) + " codes after the table is full");
        ExpectSame(file, ReadThrough({8192}, 200));
        ExpectSame(file, ReadThrough({1, 3, 17, 64, 2, 255}, 20000));
        DifferentialInput shortReads;
        shortReads.maxReadSize = 5;
        ExpectSame(file, ReadThrough({700, 41}, 2000), shortReads);
        ExpectSame(file, Wander(after, 200));
    }
}

INSTANTIATE_TEST_SUITE_P(Crafted, EventsInFullTable, ::testing::ValuesIn(kFullTableCases),
                         [](const auto& test) { return std::string(test.param.name); });

// --- short strings kept in their entries once the table is full ---

// The decoder keeps the bytes of short strings in their entries once its table has been full for
// a while and its strings are short. Here it does so after `trial` codes whatever their length,
// so that small streams reach that form at many places.
DifferentialInput KeptAfter(uint32_t trial, uint32_t maxReadSize = 0) {
    DifferentialInput input;
    input.keepTrialCodes = trial;
    input.shortStringBytes = 0xFFFFFFFF;
    input.maxReadSize = maxReadSize;
    return input;
}

// kFailingWalk: a code whose entry leads to itself, made while the table filled.
struct KeptCase {
    const char* name;
    int maxBits;
    bool blockMode;
    bool unstableEntries; // the table holds entries whose strings vary, and one that loops
    uint32_t firstCode;   // not 0: the stream begins with this code (300: its entries vary;
                          // 256 in block mode: a literal of 0)
    Event event;          // kClear (and the table fills again), kEnd or kFailingWalk
};

void PrintTo(const KeptCase& c, std::ostream* os) {
    *os << c.name;
}

// Writes codes the way the decoder's short-string form meets them: the table begins with a run
// of two-byte entries (literals one after another) and is filled with ordinary codes, and then
// the codes are mostly literals and those short entries, now and then any entry (long strings,
// and those that vary or loop where the case has them).
class ShortStringWriter {
public:
    ShortStringWriter(const KeptCase& c, uint32_t seed)
        : c_(c), rng_(seed), w_(c.maxBits, c.blockMode) {}

    CodeWriter& writer() { return w_; }

    // From a reset or CLEAR until the table is full. Returns the code whose entry loops, if any.
    uint32_t Fill(bool first) {
        if (first && c_.firstCode != 0) {
            w_.Put(c_.firstCode);
        }
        shortStart_ = w_.freeEnt();
        for (uint32_t i = 0; i < kShortRun; ++i) {
            w_.Put('a' + rng_() % 20);
        }
        uint32_t looping = 0;
        if (c_.unstableEntries) {
            looping = w_.freeEnt() + 1;
            w_.Put(looping);
        }
        while (w_.freeEnt() < (1u << c_.maxBits)) {
            w_.PutOrdinary(rng_);
        }
        return looping;
    }

    void PutShort(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t pick = rng_() % 100;
            if (pick < 40) {
                w_.Put('a' + rng_() % 20);
            } else if (pick < 80) {
                w_.Put(shortStart_ + rng_() % (kShortRun - 2));
            } else {
                w_.Put(w_.firstFree() + rng_() % (w_.freeEnt() - w_.firstFree()));
            }
        }
    }

private:
    static constexpr uint32_t kShortRun = 120;
    KeptCase c_;
    std::mt19937 rng_;
    CodeWriter w_;
    uint32_t shortStart_ = 0;
};

// A full table, `after` codes, the event, and 300 codes more (after a CLEAR, once the table is
// full again).
std::vector<uint8_t> KeptFormStream(const KeptCase& c, uint32_t after) {
    ShortStringWriter s(c, after);
    const uint32_t looping = s.Fill(true);
    s.PutShort(after);
    switch (c.event) {
    case Event::kClear:
        s.writer().Put(256);
        s.Fill(false);
        break;
    case Event::kFailingWalk:
        s.writer().Put(looping);
        break;
    default:
        return s.writer().Finish();
    }
    s.PutShort(300);
    return s.writer().Finish();
}

const KeptCase kKeptCases[] = {
    {"ClearTenBits", 10, true, false, 0, Event::kClear},
    {"ClearTwelveBitsFirstCodeHigh", 12, true, false, 300, Event::kClear},
    {"ClearSixteenBitsUnstable", 16, true, true, 0, Event::kClear},
    {"EndTenBitsNonBlockUnstable", 10, false, true, 0, Event::kEnd},
    {"EndSixteenBitsNonBlock", 16, false, false, 0, Event::kEnd},
    {"EndThirteenBitsFirstCodeClear", 13, true, false, 256, Event::kEnd},
    {"FailingWalkTwelveBits", 12, true, true, 0, Event::kFailingWalk},
    {"FailingWalkElevenBitsNonBlockFirstCodeHigh", 11, false, true, 300, Event::kFailingWalk},
};

class KeptShortStrings : public ::testing::TestWithParam<KeptCase> {};

// The short strings kept in their entries from `trial` codes after the table fills; events at
// every code around the start of the full table and past a batch; reads that end calls
// anywhere, moves back inside the window, seeks and moved host streams.
TEST_P(KeptShortStrings, DecodeAsTheReference) {
    const KeptCase& c = GetParam();
    std::vector<uint32_t> afters = {200, 3000};
    for (uint32_t after = 0; after <= 12; ++after) {
        afters.push_back(after);
    }
    for (const uint32_t after : afters) {
        const std::vector<uint8_t> file = KeptFormStream(c, after);
        for (const uint32_t trial : {0u, 5u, 300u}) {
            SCOPED_TRACE(std::to_string(after) + " codes after the table is full, kept after " +
                         std::to_string(trial));
            DifferentialInput filledHeap = KeptAfter(trial);
            filledHeap.heapFill = 0xA5;
            ExpectSame(file, ReadThrough({8192}, 200), filledHeap);
            ExpectSame(file, ReadThrough({1, 3, 17, 64, 2, 255}, 20000), KeptAfter(trial));
            ExpectSame(file, ReadThrough({700, 41}, 2000), KeptAfter(trial, 5));
            DifferentialInput sweeping = KeptAfter(trial);
            sweeping.sweepEveryRead = true;
            ExpectSame(file, Wander(after + trial, 200), sweeping);
            ExpectSame(file, ReadAndMoveBack(after + trial, 300), KeptAfter(trial));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Crafted, KeptShortStrings, ::testing::ValuesIn(kKeptCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Short strings written across the end of the output window, which wraps: several hundred
// kilobytes of mostly literals and two-byte strings, at several widths.
TEST(KeptShortStrings, AcrossTheWindowsEndAsTheReference) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const KeptCase c = {"",         10 + static_cast<int>(seed), seed % 3 != 0, false, false,
                            Event::kEnd};
        ShortStringWriter s(c, seed);
        s.Fill(true);
        s.PutShort(300000 + seed * 1237);
        const std::vector<uint8_t> file = s.writer().Finish();
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectSame(file, ReadThrough({8192}, 1000), KeptAfter(seed * 7));
        ExpectSame(file, ReadThrough({4093, 8191, 3}, 2000), KeptAfter(seed * 7));
        DifferentialInput sweeping = KeptAfter(0);
        sweeping.sweepEveryRead = true;
        ExpectSame(file, ReadAndMoveBack(seed, 1000), sweeping);
    }
}

// The tool's files with every full table's short strings kept in entries.
TEST(KeptShortStrings, ToolFilesAsTheReference) {
    for (int bits = 10; bits <= 16; ++bits) {
        const std::vector<uint8_t> file = ToolFile(bits);
        if (file.empty()) {
            GTEST_SKIP() << "compress was not found when the tests were built";
        }
        SCOPED_TRACE("-b " + std::to_string(bits));
        ExpectSame(file, ReadThrough(kFull), KeptAfter(0));
        ExpectSame(file, ReadThrough(kMixed), KeptAfter(1000));
        ExpectSame(file, Wander(static_cast<uint32_t>(bits), 400), KeptAfter(0));
    }
}

// The harness compares every byte delivered.
// --- passing over decoded bytes ---

// Passes over of every size from a byte to two megabytes between reads and moves back, as a
// listing passes over each entry's data and reads the next header. What is passed over is not
// written to the window: the reads after it and the moves back into it show whether anything
// still counts on those bytes.
std::vector<DecoderStep> PassOverAndRead(uint32_t seed, size_t stepCount) {
    std::mt19937 rng(seed);
    std::vector<DecoderStep> steps;
    for (size_t i = 0; i < stepCount; ++i) {
        const uint32_t kind = rng() % 8;
        const uint32_t scale = 1u << (rng() % 21);
        const uint32_t count = scale + static_cast<uint32_t>(rng() % scale);
        const uint16_t block = static_cast<uint16_t>(512u << (rng() % 5));
        if (kind < 4) {
            steps.push_back({DecoderStep::kPassOver, block, 0, count});
        } else if (kind < 7) {
            steps.push_back({DecoderStep::kRead, static_cast<uint16_t>(rng() % 8193), 0, 0});
        } else {
            steps.push_back({DecoderStep::kBack, block, 0, count});
        }
    }
    return steps;
}

class PassingOver : public ::testing::TestWithParam<int> {};

TEST_P(PassingOver, ToolFilesAsTheReference) {
    const std::vector<uint8_t> file = ToolFile(GetParam());
    if (file.empty()) {
        GTEST_SKIP() << "compress was not found when the tests were built";
    }
    const uint32_t bits = static_cast<uint32_t>(GetParam());
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectSame(file, PassOverAndRead(seed * 13 + bits, 300));
    }
    DifferentialInput heap;
    heap.heapFill = 0xA5;
    heap.sweepEveryRead = true;
    ExpectSame(file, PassOverAndRead(bits, 300), heap);
    ExpectSame(file, PassOverAndRead(bits + 100, 300), KeptAfter(0));
    ExpectSame(file, PassOverAndRead(bits + 200, 300), KeptAfter(5000, 12));
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        std::vector<uint8_t> damaged = file;
        damaged[kCodeStart + (seed * 7919 * bits) % (damaged.size() - kCodeStart)] ^=
            static_cast<uint8_t>(seed * 37);
        SCOPED_TRACE("damaged, seed " + std::to_string(seed));
        ExpectSame(damaged, PassOverAndRead(seed, 200));
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, PassingOver, ::testing::Range(10, 17),
                         [](const auto& test) { return "Bits" + std::to_string(test.param); });

// 9-bit tables, streams without block mode and CLEARs inside groups; host Reads of a group's
// worth, so that the runs passed over end at the buffer's end; and every truncation of a
// small stream.
TEST(PassingOver, EncoderStreamsAsTheReference) {
    for (const ReferenceEncoderCase& c : kReferenceEncoderCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file =
            LzwCompress(SampleText(static_cast<uint32_t>(c.size), c.size), c.options);
        ExpectSame(file, PassOverAndRead(1, 200));
        DifferentialInput groupReads;
        groupReads.maxReadSize = static_cast<uint32_t>(c.options.maxBits);
        ExpectSame(file, PassOverAndRead(2, 200), groupReads);
        const std::vector<uint8_t> small = LzwCompress(SampleText(5, 1500), c.options);
        for (size_t size = 0; size <= small.size(); size += 7) {
            const std::vector<uint8_t> cut(small.begin(), small.begin() + static_cast<long>(size));
            SCOPED_TRACE("cut at " + std::to_string(size));
            ExpectSame(cut, {{DecoderStep::kPassOver, 512, 0, 700},
                             {DecoderStep::kRead, 512, 0, 0},
                             {DecoderStep::kPassOver, 512, 0, 5000},
                             {DecoderStep::kRead, 512, 0, 0}});
        }
    }
}

TEST(DifferentialHarness, ComparesEveryByteDelivered) {
    const std::vector<uint8_t> file = LzwCompress(SampleText(3, 20000), {16, true, 0});
    const DifferentialResult r = CompareWithReference(file, ReadThrough(kMixed));
    EXPECT_TRUE(r.same) << r.difference;
    EXPECT_EQ(r.bytes, 20000u);
}

} // namespace
} // namespace kelpa::test

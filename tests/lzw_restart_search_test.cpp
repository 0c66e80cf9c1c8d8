// Getting past damage in a compress stream: which offsets the check takes for a fresh stream
// (every true restart point, and no other offset of random, compressed or uniform bytes), and
// the search from a damaged stream's failure to the next restart point, from where decoding is
// exact again.
#include "crafted_damage.h"
#include "decode/block_reader.h"
#include "decode/lzw_decoder.h"
#include "decode/lzw_workspace.h"
#include "logical_stream.h"
#include "lzw_encoder.h"
#include "reference_restart_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

constexpr uint32_t kCodeStart = 3;

// Lines of words: strings of every length, as in TAR content.
std::vector<uint8_t> Words(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"the ",   "archive ", "header ",  "block ",  "of ",
                                         "data\n", "name ",    "0000644 ", "struct ", "{}\n"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const char* word = kWords[rng() % 10];
        out.insert(out.end(), word, word + std::strlen(word));
        if (rng() % 7 == 0) {
            out.push_back(static_cast<uint8_t>(rng()));
        }
    }
    out.resize(size);
    return out;
}

struct RestartPoint {
    uint64_t offset;  // in the .Z file
    uint64_t decoded; // bytes decoded before it
};

// Decodes the whole file in blocks, noting every restart point the decoder records.
std::vector<RestartPoint> RestartPoints(const std::vector<uint8_t>& file) {
    LogicalStream s(file, true);
    FilterProc* fp = s.fp();
    SeekEntryPosition(kCodeStart, 0, 512, fp);
    std::vector<RestartPoint> points{{kCodeStart, 0}};
    uint64_t total = 0;
    for (;;) {
        const uint16_t got = ReadBlock(512, fp);
        total += got;
        if (fp->reader.restartOffset != points.back().offset) {
            points.push_back({fp->reader.restartOffset, total - fp->reader.logicalOffset});
        }
        if (got < 512 || fp->reader.failed != 0) {
            return points;
        }
    }
}

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& input, size_t clearEvery) {
    LzwEncoderOptions options;
    options.maxBits = 16;
    options.clearEveryCodes = clearEvery;
    return LzwCompress(input, options);
}

TEST(FreshStreamCheck, TakesEveryTrueRestartPoint) {
    const std::vector<uint8_t> file = Compressed(Words(300000, 1), 1500);
    const std::vector<RestartPoint> points = RestartPoints(file);
    ASSERT_GT(points.size(), 20u);
    for (const RestartPoint& p : points) {
        if (p.offset + kFreshCheckBytes <= file.size()) {
            EXPECT_TRUE(FreshStreamHolds(file.data() + p.offset, file.size() - p.offset, 16))
                << p.offset;
        }
    }
}

// The false-positive rate, measured: every offset of these inputs is tried, and none that is no
// restart point may pass. For random bytes the chance is about 2^-340 an offset; compress
// streams are tried at every offset too, most of all the few bytes after each restart point,
// where the codes read out of step are still mostly literals.
TEST(FreshStreamCheck, TakesNoOtherOffset) {
    std::mt19937 rng(7);
    std::vector<uint8_t> randomBytes(1u << 22);
    for (uint8_t& b : randomBytes) {
        b = static_cast<uint8_t>(rng());
    }
    const std::vector<uint8_t>& random = randomBytes;
    const std::vector<uint8_t> text = Compressed(Words(1u << 21, 2), 0);
    const std::vector<uint8_t> restarts = Compressed(Words(1u << 20, 4), 1500);
    size_t tried = 0;
    for (const std::vector<uint8_t>* input : {&random, &text, &restarts}) {
        const std::vector<uint8_t>& bytes = *input;
        std::vector<RestartPoint> points;
        if (input != &random) {
            points = RestartPoints(bytes);
        }
        for (size_t at = kCodeStart; at + kFreshCheckBytes <= bytes.size(); ++at) {
            const bool restart = std::any_of(points.begin(), points.end(),
                                             [&](const RestartPoint& p) { return p.offset == at; });
            ++tried;
            if (!restart) {
                ASSERT_FALSE(FreshStreamHolds(bytes.data() + at, bytes.size() - at, 16))
                    << (input == &random ? "random bytes" : "a compress stream") << " at " << at;
            }
        }
    }
    EXPECT_GT(tried, 4500000u);
    // A run of one byte value, as damage that writes a fill over the stream leaves.
    std::vector<uint8_t> uniform(kFreshCheckBytes);
    for (int value = 0; value < 256; ++value) {
        std::fill(uniform.begin(), uniform.end(), static_cast<uint8_t>(value));
        EXPECT_FALSE(FreshStreamHolds(uniform.data(), uniform.size(), 16)) << value;
    }
}

// The check's 768 codes as compress lays them out after a restart (256 of 9 bits, then 512 of
// 10), without the header: kFreshCheckBytes bytes exactly, in a vector of that size, so that a
// load past its end is a fault the sanitizer build sees.
std::vector<uint8_t> CheckBytes(const std::vector<uint32_t>& codes) {
    CodeStream stream(16, true);
    for (size_t k = 0; k < codes.size(); ++k) {
        if (k == 256) {
            stream.SetWidth(10);
        }
        stream.Put(codes[k]);
    }
    const std::vector<uint8_t> file = stream.Finish();
    return std::vector<uint8_t>(file.begin() + kCodeStart, file.end()); // allocated to its size
}

// Literals only, each pair of neighbours new (steps of 1, 3 and 5 through three blocks of 256,
// joined by steps of 101 and 103): what a fresh stream of bytes that never repeat a pair is.
std::vector<uint32_t> LiteralsOfNewPairs() {
    const uint32_t steps[] = {1, 3, 5};
    const uint32_t starts[] = {0, 100, 200};
    std::vector<uint32_t> codes;
    for (int block = 0; block < 3; ++block) {
        for (uint32_t i = 0; i < 256; ++i) {
            codes.push_back((starts[block] + steps[block] * i) & 0xFF);
        }
    }
    return codes;
}

struct FreshCase {
    const char* name;
    void (*change)(std::vector<uint32_t>& codes);
    uint32_t maxBits;
    bool holds;
};

void PrintTo(const FreshCase& c, std::ostream* out) {
    *out << c.name;
}

// Each rule of the check, met and broken once, as the check has always read them.
const FreshCase kFreshCases[] = {
    {"LiteralsOfNewPairsHold", [](std::vector<uint32_t>&) {}, 16, true},
    {"FirstCodeNoLiteral", [](std::vector<uint32_t>& c) { c[0] = 257; }, 16, false},
    {"CodeNamingTheEntryItMakes", [](std::vector<uint32_t>& c) { c[10] = 266; }, 16, true},
    {"CodeAboveTheTable", [](std::vector<uint32_t>& c) { c[10] = 267; }, 16, false},
    {"TenBitCodeAboveTheTable", [](std::vector<uint32_t>& c) { c[600] = 857; }, 16, false},
    {"ClearInAGrowingTable", [](std::vector<uint32_t>& c) { c[300] = 256; }, 16, false},
    {"OneCodeTwice", [](std::vector<uint32_t>& c) { c[21] = c[20]; }, 16, true},
    {"OneCodeThreeTimes", [](std::vector<uint32_t>& c) { c[22] = c[21] = c[20]; }, 16, false},
    {"EntryMadeTwice",
     [](std::vector<uint32_t>& c) {
         c[500] = c[100];
         c[501] = c[101];
     },
     16, false},
    {"NineBitTableClearedOnceFull", [](std::vector<uint32_t>& c) { c[256] = 256; }, 9, true},
    {"NineBitTableRepeatsOnceFull", [](std::vector<uint32_t>& c) { c[256] = c[257] = c[258] = 5; },
     9, true},
    {"WiderTableRepeatsNoCode", [](std::vector<uint32_t>& c) { c[256] = c[257] = c[258] = 5; }, 16,
     false},
    {"NineBitTableFullCodeWithinIt", [](std::vector<uint32_t>& c) { c[400] = 511; }, 9, true},
    {"NineBitTableFullCodeBeyondIt", [](std::vector<uint32_t>& c) { c[400] = 512; }, 9, false},
};

class FreshStreamRules : public ::testing::TestWithParam<FreshCase> {};

TEST_P(FreshStreamRules, GiveTheirAnswerOverBytesOfExactlyTheCheckedLength) {
    const FreshCase& c = GetParam();
    std::vector<uint32_t> codes = LiteralsOfNewPairs();
    c.change(codes);
    const std::vector<uint8_t> bytes = CheckBytes(codes);
    ASSERT_EQ(bytes.size(), kFreshCheckBytes);
    EXPECT_EQ(FreshStreamHolds(bytes.data(), bytes.size(), c.maxBits), c.holds);
    // The same bytes with room after them, and one byte too few.
    std::vector<uint8_t> roomy = bytes;
    roomy.resize(bytes.size() + 64, 0xFF);
    EXPECT_EQ(FreshStreamHolds(roomy.data(), roomy.size(), c.maxBits), c.holds);
    EXPECT_FALSE(FreshStreamHolds(bytes.data(), bytes.size() - 1, c.maxBits));
}

INSTANTIATE_TEST_SUITE_P(FreshStreamCheck, FreshStreamRules, ::testing::ValuesIn(kFreshCases),
                         [](const ::testing::TestParamInfo<FreshCase>& test) {
                             return std::string(test.param.name);
                         });

enum class DamageKind { kFlip, kCut, kZeros };

struct DamageCase {
    const char* what;
    DamageKind kind;
    double where; // of the file's length
    size_t length;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.what;
}

const DamageCase kDamageCases[] = {
    {"FlipEarly", DamageKind::kFlip, 0.1, 1},    {"FlipLate", DamageKind::kFlip, 0.7, 1},
    {"CutOneByte", DamageKind::kCut, 0.3, 1},    {"CutSeven", DamageKind::kCut, 0.45, 7},
    {"CutAGroup", DamageKind::kCut, 0.5, 16},    {"CutFourKiB", DamageKind::kCut, 0.2, 4096},
    {"ZerosOver", DamageKind::kZeros, 0.6, 700}, {"ZerosShort", DamageKind::kZeros, 0.35, 20},
};

class DamagedStream : public ::testing::TestWithParam<DamageCase> {};

// The decoder fails somewhere after the damage; the search then names the first restart point
// that the damage left whole, and decoding from there gives the original bytes.
TEST_P(DamagedStream, SearchFindsTheNextRestartPointAndDecodingFromItIsExact) {
    const std::vector<uint8_t> input = Words(400000, 3);
    const std::vector<uint8_t> file = Compressed(input, 2500);
    const std::vector<RestartPoint> points = RestartPoints(file);
    const DamageCase& c = GetParam();
    // Several places near the named one, so that each kind meets codes of several widths.
    size_t searched = 0;
    for (size_t step = 0; step < 12; ++step) {
        const size_t at =
            static_cast<size_t>(c.where * static_cast<double>(file.size())) + step * 997;
        std::vector<uint8_t> damaged = file;
        size_t removed = 0;
        size_t damageEnd = at + c.length;
        if (c.kind == DamageKind::kFlip) {
            damaged[at] ^= 0x5A;
        } else if (c.kind == DamageKind::kZeros) {
            std::fill(damaged.begin() + static_cast<long>(at),
                      damaged.begin() + static_cast<long>(at + c.length), 0);
        } else {
            damaged.erase(damaged.begin() + static_cast<long>(at),
                          damaged.begin() + static_cast<long>(at + c.length));
            removed = c.length;
            damageEnd = at;
        }
        LogicalStream s(damaged, true);
        FilterProc* fp = s.fp();
        SeekEntryPosition(kCodeStart, 0, 512, fp);
        while (fp->reader.failed == 0 && ReadBlock(512, fp) == 512) {
        }
        if (fp->reader.failed == 0) {
            continue; // the damage made other valid codes: nothing to search past
        }
        ASSERT_TRUE(CanSearchPastDamage(fp));
        uint64_t restart = 0;
        RestartSearch found = RestartSearch::kGoesOn;
        for (int steps = 0; found == RestartSearch::kGoesOn; ++steps) {
            ASSERT_LT(steps, 100) << "the search must end";
            found = SearchRestartPoint(fp, &restart);
        }
        // The first restart point after the damage, in the damaged file's offsets; one whose
        // check bytes hold the damage is taken only if they are still a valid start.
        const RestartPoint* expected = nullptr;
        const RestartPoint* overlapped = nullptr;
        for (const RestartPoint& p : points) {
            if (p.offset >= at + removed && p.offset - removed >= damageEnd) {
                expected = &p;
                break;
            }
            if (p.offset + kFreshCheckBytes > at && p.offset < at) {
                overlapped = &p;
            }
        }
        if (expected == nullptr || expected->offset - removed + kFreshCheckBytes > damaged.size()) {
            EXPECT_EQ(found, RestartSearch::kNone) << at;
            continue;
        }
        ASSERT_EQ(found, RestartSearch::kFound) << at;
        if (overlapped != nullptr && restart == overlapped->offset) {
            continue; // damage that left valid codes: decoding from there fails again, later
        }
        ASSERT_EQ(restart, expected->offset - removed) << at;
        const RestartPoint* taken = expected;
        ++searched;
        fp->reader.failed = 0;
        ASSERT_EQ(SeekEntryPosition(static_cast<uint32_t>(restart), 0, 512, fp), Outcome::kOk);
        const std::vector<uint8_t> after = s.ReadToEnd({8192});
        EXPECT_EQ(fp->reader.failed, 0);
        const std::vector<uint8_t> original(input.begin() + static_cast<long>(taken->decoded),
                                            input.end());
        EXPECT_TRUE(after == original) << "decoding from " << restart << " for damage at " << at;
    }
    if (c.kind != DamageKind::kFlip) {
        EXPECT_GT(searched, 0u) << "damage of this kind makes the decoder fail";
    }
}

// The search reads at offsets of its own; a host that refuses those seeks leaves it nothing to
// read, which ends it with none found (and `failed` set), as the end of the input would.
TEST(RestartSearchInput, RefusedSeekEndsTheSearchWithNoneFound) {
    const std::vector<uint8_t> input = Words(200000, 5);
    std::vector<uint8_t> file = Compressed(input, 2500);
    file.erase(file.begin() + static_cast<long>(file.size() / 3),
               file.begin() + static_cast<long>(file.size() / 3 + 7));
    for (bool failSeeks : {false, true}) {
        LogicalStream s(file, true);
        FilterProc* fp = s.fp();
        SeekEntryPosition(kCodeStart, 0, 512, fp);
        while (fp->reader.failed == 0 && ReadBlock(512, fp) == 512) {
        }
        ASSERT_TRUE(CanSearchPastDamage(fp));
        s.stream().failSeeks = failSeeks;
        uint64_t restart = 0;
        RestartSearch found = RestartSearch::kGoesOn;
        for (int steps = 0; found == RestartSearch::kGoesOn && steps < 100; ++steps) {
            found = SearchRestartPoint(fp, &restart);
        }
        EXPECT_EQ(found, failSeeks ? RestartSearch::kNone : RestartSearch::kFound) << failSeeks;
        EXPECT_NE(fp->reader.failed, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedStream, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& test) {
                             return std::string(test.param.what);
                         });

// --- the search alone: bytes and a cursor to the next candidate ---

// The bytes the cursor asks for, from a file, with the readable slack the search needs.
std::vector<uint8_t> BytesFor(const std::vector<uint8_t>& file, const RestartCursor& c) {
    const SearchBytes wanted = NextSearchBytes(c);
    const size_t from = std::min<size_t>(wanted.offset, file.size());
    const size_t got = std::min<size_t>(wanted.size, file.size() - from);
    std::vector<uint8_t> bytes(file.begin() + static_cast<long>(from),
                               file.begin() + static_cast<long>(from + got));
    bytes.resize(got + kSearchSlack, 0);
    return bytes;
}

RestartSearch StepOn(const std::vector<uint8_t>& file, RestartCursor* c, uint64_t* restart) {
    const std::vector<uint8_t> bytes = BytesFor(file, *c);
    return FindRestartPoint(bytes.data(), static_cast<uint32_t>(bytes.size() - kSearchSlack), c,
                            restart);
}

// A cursor where the decoder stands at a restart point: 9-bit codes, an empty table.
LzwCodeCursor AtRestart(uint64_t offset) {
    return {offset, 0, 9, 257, 511};
}

struct SearchCase {
    const char* name;
    // The cursor, from the file's restart points (at least three).
    RestartCursor (*cursor)(const std::vector<RestartPoint>& points, size_t fileSize);
    bool randomBytes; // the file's bytes after its header are random ones
    RestartSearch found;
    uint32_t phaseAfter;
    // The restart point named (kFound) or where the cursor goes on, from the points.
    uint64_t (*expected)(const std::vector<RestartPoint>& points);
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

const SearchCase kSearchCases[] = {
    {"ForwardNamesTheNextRestartPoint",
     [](const std::vector<RestartPoint>& p, size_t) {
         return RestartCursor{kForward, 16, {}, p[1].offset - 100, 0, 0, {}};
     },
     false, RestartSearch::kFound, kForward,
     [](const std::vector<RestartPoint>& p) { return p[1].offset; }},
    {"ForwardPassesOverTheSkippedPoint",
     [](const std::vector<RestartPoint>& p, size_t) {
         return RestartCursor{kForward, 16, {}, p[1].offset, 0, p[1].offset, {}};
     },
     false, RestartSearch::kFound, kForward,
     [](const std::vector<RestartPoint>& p) { return p[2].offset; }},
    {"ForwardEndsWhereTooFewBytesAreLeft",
     [](const std::vector<RestartPoint>&, size_t size) {
         return RestartCursor{kForward, 16, {}, size - kFreshCheckBytes + 1, 0, 0, {}};
     },
     false, RestartSearch::kNone, kNoneLeft, nullptr},
    {"ForwardGoesOnPastAWholeChunkOfRandomBytes",
     [](const std::vector<RestartPoint>&, size_t) {
         return RestartCursor{kForward, 16, {}, 3, 0, 0, {}};
     },
     true, RestartSearch::kGoesOn, kForward,
     [](const std::vector<RestartPoint>&) {
         return uint64_t{3} + 65536 - kSearchSlack - kFreshCheckBytes + 1;
     }},
    {"SameWidthReadsOnToTheNextClear",
     [](const std::vector<RestartPoint>& p, size_t) {
         return RestartCursor{kSameWidth, 16, AtRestart(p[1].offset), 0, p[0].offset, 0, {}};
     },
     false, RestartSearch::kGoesOn, kFreshCheck,
     [](const std::vector<RestartPoint>& p) { return p[2].offset; }},
    {"SameWidthOutOfStepGoesForwardFromTheStretch",
     [](const std::vector<RestartPoint>& p, size_t) {
         // One byte into the stretch, the codes soon name entries the table does not have.
         return RestartCursor{kSameWidth, 16, AtRestart(p[1].offset + 1), 0, p[0].offset, 0, {}};
     },
     false, RestartSearch::kGoesOn, kForward,
     [](const std::vector<RestartPoint>& p) { return p[0].offset + 1; }},
    {"FreshCheckNamesATrueRestartPoint",
     [](const std::vector<RestartPoint>& p, size_t) {
         return RestartCursor{kFreshCheck, 16, {}, p[2].offset, p[0].offset, 0, {}};
     },
     false, RestartSearch::kFound, kFreshCheck,
     [](const std::vector<RestartPoint>& p) { return p[2].offset; }},
    {"FreshCheckRefusedGoesForwardFromTheStretch",
     [](const std::vector<RestartPoint>& p, size_t) {
         return RestartCursor{kFreshCheck, 16, {}, p[2].offset + 5, p[1].offset, 0, {}};
     },
     false, RestartSearch::kGoesOn, kForward,
     [](const std::vector<RestartPoint>& p) { return p[1].offset + 1; }},
};

class RestartPointSearch : public ::testing::TestWithParam<SearchCase> {};

// One step of the search over the bytes its cursor asks for: what it names, and where its cursor
// goes on.
TEST_P(RestartPointSearch, NamesTheCandidateOrMovesItsCursor) {
    const SearchCase& c = GetParam();
    std::vector<uint8_t> file = Compressed(Words(400000, 5), 2500);
    const std::vector<RestartPoint> points = RestartPoints(file);
    ASSERT_GE(points.size(), 3u);
    if (c.randomBytes) {
        std::mt19937 rng(11);
        std::generate(file.begin() + kCodeStart, file.end(),
                      [&] { return static_cast<uint8_t>(rng()); });
    }
    RestartCursor cursor = c.cursor(points, file.size());
    uint64_t restart = ~uint64_t{0};
    EXPECT_EQ(StepOn(file, &cursor, &restart), c.found);
    EXPECT_EQ(cursor.phase, c.phaseAfter);
    if (c.found == RestartSearch::kFound) {
        EXPECT_EQ(restart, c.expected(points));
    } else if (c.expected != nullptr) {
        EXPECT_EQ(c.phaseAfter == kSameWidth ? cursor.codes.groupOffset : cursor.at,
                  c.expected(points));
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, RestartPointSearch, ::testing::ValuesIn(kSearchCases),
                         [](const ::testing::TestParamInfo<SearchCase>& test) {
                             return std::string(test.param.name);
                         });

// A stretch longer than one step's bytes: the same-width reading stops at a group that the bytes
// do not hold whole, and the next step reads it whole, on to the CLEAR.
TEST(RestartPointSearch, SameWidthReadingCarriesAGroupCutByTheBytesIntoTheNextStep) {
    const std::vector<uint8_t> file = Compressed(Words(2000000, 7), 200000);
    const std::vector<RestartPoint> points = RestartPoints(file);
    ASSERT_GE(points.size(), 2u);
    ASSERT_GT(points[1].offset - points[0].offset, 65536u);
    RestartCursor cursor{kSameWidth, 16, AtRestart(points[0].offset), 0, points[0].offset, 0, {}};
    uint64_t restart = 0;
    uint64_t before = cursor.codes.groupOffset;
    int steps = 0;
    while (cursor.phase == kSameWidth) {
        ASSERT_EQ(StepOn(file, &cursor, &restart), RestartSearch::kGoesOn);
        ASSERT_LT(++steps, 100);
        if (cursor.phase == kSameWidth) {
            EXPECT_GT(cursor.codes.groupOffset, before);
            EXPECT_EQ(cursor.codes.bitPos, 0u);
            before = cursor.codes.groupOffset;
        }
    }
    EXPECT_GT(steps, 1);
    EXPECT_EQ(cursor.phase, kFreshCheck);
    EXPECT_EQ(cursor.at, points[1].offset);
    EXPECT_EQ(StepOn(file, &cursor, &restart), RestartSearch::kFound);
    EXPECT_EQ(restart, points[1].offset);
}

// --- the search against the one it replaced: the same restart point on every input ---

// Whether the groups the search keeps as holding no CLEAR hold none: every run of every lane,
// its codes read from the file bit by bit.
bool KnownRunsHoldNoClear(const std::vector<uint8_t>& file, const ClearFreeGroups& known) {
    const uint32_t width = known.width;
    for (uint32_t lane = 0; lane < kLzwLargestWidth; ++lane) {
        for (uint64_t g = known.from[lane]; g < known.to[lane]; g += width) {
            if (g % width != lane || g + width > file.size()) {
                return false;
            }
            for (uint32_t k = 0; k < 8; ++k) {
                uint32_t code = 0;
                for (uint32_t b = 0; b < width; ++b) {
                    const uint64_t bit = g * 8 + k * width + b;
                    code |= ((file[bit / 8] >> (bit % 8)) & 1u) << b;
                }
                if (code == 256) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Decodes the whole file as the listing does, past every damage: at each failure the search
// from the cursor the decoder set is run twice, by the reference over the whole file and by the
// library's driver, and decoding goes on from what they found. Returns the searches made.
size_t WalkComparingSearches(const std::vector<uint8_t>& file, const char* what) {
    LogicalStream s(file, true);
    FilterProc* fp = s.fp();
    SeekEntryPosition(kCodeStart, 0, 512, fp);
    size_t searches = 0;
    for (;;) {
        const uint16_t got = ReadBlock(8192, fp);
        if (fp->reader.failed == 0) {
            if (got < 8192) {
                return searches;
            }
            continue;
        }
        if (!CanSearchPastDamage(fp)) {
            return searches;
        }
        ++searches;
        const ReferenceRestart expected =
            ReferenceSearch(file, fp->reader.lzw->state.search);
        uint64_t restart = 0;
        RestartSearch found = RestartSearch::kGoesOn;
        for (size_t calls = 0; found == RestartSearch::kGoesOn; ++calls) {
            EXPECT_LT(calls, file.size() / 16384 + 8) << what << ": each call reads on";
            found = SearchRestartPoint(fp, &restart);
        }
        EXPECT_TRUE(KnownRunsHoldNoClear(file, fp->reader.lzw->state.search.known))
            << what << ", search " << searches;
        EXPECT_EQ(found, expected.found) << what << ", search " << searches;
        if (found != expected.found || found == RestartSearch::kNone) {
            return searches;
        }
        EXPECT_EQ(restart, expected.restart) << what << ", search " << searches;
        if (restart != expected.restart) {
            return searches;
        }
        fp->reader.failed = 0;
        EXPECT_EQ(SeekEntryPosition(static_cast<uint32_t>(restart), 0, 512, fp), Outcome::kOk);
    }
}

TEST(RestartSearchAgainstReference, FindsTheSameOnTheCraftedWorstCases) {
    EXPECT_GT(WalkComparingSearches(FullTableRuns(120000, 5), "full-table runs"), 50u);
    EXPECT_EQ(WalkComparingSearches(LongChecks(40000), "long checks"), 1u);
}

// Damaged copies of streams of several widths and CLEAR spacings: flipped bytes, cut and
// inserted stretches, zeroed and random runs, a stretch of the stream copied elsewhere (its
// restart points out of place), and several damages in one copy.
TEST(RestartSearchAgainstReference, FindsTheSameOnRandomlyDamagedStreams) {
    std::mt19937 rng(31);
    const int maxBitsChoices[] = {9, 10, 12, 16};
    const size_t clearChoices[] = {0, 300, 2500, 20000};
    size_t searches = 0;
    for (int copy = 0; copy < 200; ++copy) {
        LzwEncoderOptions options;
        options.maxBits = maxBitsChoices[rng() % 4];
        options.clearEveryCodes = clearChoices[rng() % 4];
        std::vector<uint8_t> file = LzwCompress(Words(60000 + rng() % 120000, rng()), options);
        for (uint32_t damages = 1 + rng() % 4; damages > 0; --damages) {
            const size_t at = kCodeStart + rng() % (file.size() - kCodeStart - 64);
            const size_t length = 1 + rng() % (rng() % 2 == 0 ? 16 : 3000);
            const size_t end = std::min(file.size(), at + length);
            switch (rng() % 6) {
            case 0:
                file[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                file.erase(file.begin() + static_cast<long>(at),
                           file.begin() + static_cast<long>(end));
                break;
            case 2:
                std::fill(file.begin() + static_cast<long>(at),
                          file.begin() + static_cast<long>(end), 0);
                break;
            case 3:
                std::generate(file.begin() + static_cast<long>(at),
                              file.begin() + static_cast<long>(end),
                              [&] { return static_cast<uint8_t>(rng()); });
                break;
            case 4: {
                std::vector<uint8_t> inserted(length);
                std::generate(inserted.begin(), inserted.end(),
                              [&] { return static_cast<uint8_t>(rng()); });
                file.insert(file.begin() + static_cast<long>(at), inserted.begin(), inserted.end());
                break;
            }
            default: {
                const size_t from = kCodeStart + rng() % (file.size() - kCodeStart - length);
                const std::vector<uint8_t> stretch(file.begin() + static_cast<long>(from),
                                                   file.begin() + static_cast<long>(from + length));
                file.insert(file.begin() + static_cast<long>(at), stretch.begin(), stretch.end());
                break;
            }
            }
        }
        const std::string what = "copy " + std::to_string(copy);
        searches += WalkComparingSearches(file, what.c_str());
    }
    EXPECT_GT(searches, 200u);
}

} // namespace
} // namespace kelpa::test

// A compressed archive whose code stream is damaged: the entry the damage falls in is listed,
// the damage reported once, and the listing goes on at the next restart point past it, where
// headers no longer stand on the archive's 512-byte grid. Every entry listed after it has an
// ordinary position and extracts exactly; the damaged one never extracts as a success; a host
// that ends the calls at every checkpoint gets the same listing.
#include "filter_session.h"
#include "lzw_encoder.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

constexpr size_t kEntries = 40;

std::string Content(size_t index) {
    std::mt19937 rng(static_cast<uint32_t>(index));
    static const char* const kWords[] = {"header ", "block ", "name ", "data\n", "0755 "};
    std::string text;
    const size_t size = 1500 + rng() % 4000;
    while (text.size() < size) {
        text += kWords[rng() % 5];
    }
    return text.substr(0, size);
}

std::vector<uint8_t> Archive() {
    TarBuilder tar;
    for (size_t i = 0; i < kEntries; ++i) {
        tar.Entry(TarHeader("file" + std::to_string(i)).Size(Content(i).size()), Content(i));
    }
    return tar.End().Bytes();
}

std::vector<uint8_t> Compressed() {
    LzwEncoderOptions options;
    options.clearEveryCodes = 2000; // a restart point every few entries
    return LzwCompress(Archive(), options);
}

struct StreamDamage {
    const char* what;
    double where;   // of the file's length
    size_t cut;     // bytes cut out there
    bool alwaysEnd; // the host ends every call at its first checkpoint
};

void PrintTo(const StreamDamage& c, std::ostream* out) {
    *out << c.what;
}

const StreamDamage kStreamDamages[] = {
    {"CutEarly", 0.2, 40, false},
    {"CutLate", 0.6, 3, false},
    {"CutWithHostEndingEveryCall", 0.4, 100, true},
};

class DamagedCodeStream : public ::testing::TestWithParam<StreamDamage> {};

TEST_P(DamagedCodeStream, ListsOnFromTheNextRestartPointAndExtractsExactly) {
    const StreamDamage& c = GetParam();
    std::vector<uint8_t> file = Compressed();
    const size_t at = static_cast<size_t>(c.where * static_cast<double>(file.size()));
    file.erase(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + c.cut));
    MemoryStream input(file);
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_COMPRESS), 0);
    ASSERT_EQ(session.typeName(), "Tar");
    session.Section();
    session.host().Clear();
    if (c.alwaysEnd) {
        session.host().breakAnswer = [](uint32_t type) {
            return type == KELPA_BREAK_CHECKPOINT ? 1 : 0;
        };
    }
    const int32_t result = session.ListToEnd();
    // The damage is reported once, and the call that ends the listing fails with it, however
    // many calls the host ended at a break before.
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(session.ListingEnded());
    const auto& calls = session.host().calls();
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_DAMAGED_STREAM});
    const std::vector<std::string> names = ReportedNames(calls);
    const std::vector<Position> positions = ReportedPositions(calls);
    ASSERT_EQ(names.size(), positions.size());
    // Names in the archive's order, none twice, most of them there.
    size_t next = 0;
    size_t damaged = kEntries;
    size_t recovered = 0;
    for (size_t k = 0; k < names.size(); ++k) {
        const size_t index = std::stoul(names[k].substr(4));
        ASSERT_GE(index, next) << names[k];
        next = index + 1;
        const Extraction e = session.ExtractIndex(static_cast<uint32_t>(k));
        EXPECT_EQ(e.result, 0);
        const std::string content = Content(index);
        if (e.word == 0) {
            EXPECT_EQ(std::string(e.bytes.begin(), e.bytes.end()), content) << names[k];
            ++recovered;
        } else {
            EXPECT_EQ(damaged, kEntries) << "one entry holds the damage: " << names[k];
            damaged = index;
            EXPECT_LT(e.bytes.size(), content.size());
        }
        if (positions[k].first > at) {
            EXPECT_LT(damaged, index) << "a position past the damage after the damaged entry";
            // An ordinary position: a later extraction by it gives the same bytes.
            const Extraction again = session.ExtractAt(positions[k].first, positions[k].second);
            EXPECT_EQ(again.word, 0);
            EXPECT_EQ(std::string(again.bytes.begin(), again.bytes.end()), content);
        }
    }
    EXPECT_LT(damaged, kEntries) << "the entry the damage falls in is listed";
    EXPECT_GE(recovered, kEntries - 6) << "entries lost beyond the damaged restart stretch";
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedCodeStream, ::testing::ValuesIn(kStreamDamages),
                         [](const ::testing::TestParamInfo<StreamDamage>& test) {
                             return std::string(test.param.what);
                         });

// --- A damaged header in a sound code stream ---

// The archive of Archive() with the header of entry `damaged` made no header: one byte of its
// name changed (its checksum fails), or the whole block overwritten with 0xFF. Entry 20 holds
// 300,000 bytes, so that a scan past its header passes restart points.
enum class HeaderHarm { kFlippedBit, kFilledBlock };

std::vector<uint8_t> ArchiveWithDamagedHeader(size_t damaged, HeaderHarm harm,
                                              std::vector<std::string>* contents) {
    TarBuilder tar;
    std::vector<size_t> headerAt;
    size_t offset = 0;
    for (size_t i = 0; i < kEntries; ++i) {
        contents->push_back(i == 20 ? std::string(300000, 'x') + Content(i) : Content(i));
        headerAt.push_back(offset);
        tar.Entry(TarHeader("file" + std::to_string(i)), contents->back());
        offset += 512 + (contents->back().size() + 511) / 512 * 512;
    }
    std::vector<uint8_t> bytes = tar.End().Bytes();
    const size_t at = headerAt[damaged];
    if (harm == HeaderHarm::kFlippedBit) {
        bytes[at + 1] ^= 0x04;
    } else {
        std::fill(bytes.begin() + static_cast<long>(at),
                  bytes.begin() + static_cast<long>(at + 512), 0xFF);
    }
    return bytes;
}

struct HeaderDamage {
    const char* what;
    size_t damaged;
    HeaderHarm harm;
    bool compressed;
};

void PrintTo(const HeaderDamage& c, std::ostream* out) {
    *out << c.what;
}

const HeaderDamage kHeaderDamages[] = {
    {"RawFlippedBit", 7, HeaderHarm::kFlippedBit, false},
    {"CompressedFlippedBit", 7, HeaderHarm::kFlippedBit, true},
    {"CompressedFilledBlock", 7, HeaderHarm::kFilledBlock, true},
    {"CompressedFlippedBitOfALongEntry", 20, HeaderHarm::kFlippedBit, true},
};

class DamagedHeaderInASoundStream : public ::testing::TestWithParam<HeaderDamage> {};

// The entry before the damaged header is whole, and so is every entry after the scan: each of
// them extracts exactly, raw and compressed, and only the damaged header is reported, however
// many restart points the scan past it passes.
TEST_P(DamagedHeaderInASoundStream, EveryOtherEntryListsAndExtracts) {
    const HeaderDamage& c = GetParam();
    std::vector<std::string> contents;
    const std::vector<uint8_t> raw = ArchiveWithDamagedHeader(c.damaged, c.harm, &contents);
    LzwEncoderOptions options;
    options.clearEveryCodes = 2000;
    MemoryStream input(c.compressed ? LzwCompress(raw, options) : raw);
    FilterSession session(input);
    ASSERT_EQ(session.Open(c.compressed ? KELPA_FILE_ID_COMPRESS : KELPA_FILE_ID_TAR), 0);
    session.Section();
    session.host().Clear();
    EXPECT_EQ(session.ListToEnd(), 1);
    const auto& calls = session.host().calls();
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_DAMAGED_HEADER});
    const std::vector<std::string> names = ReportedNames(calls);
    ASSERT_EQ(names.size(), kEntries - 1);
    for (size_t k = 0; k < names.size(); ++k) {
        const size_t index = k < c.damaged ? k : k + 1;
        EXPECT_EQ(names[k], "file" + std::to_string(index));
        const Extraction e = session.ExtractIndex(static_cast<uint32_t>(k));
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.word, 0) << names[k];
        EXPECT_TRUE(std::string(e.bytes.begin(), e.bytes.end()) == contents[index]) << names[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedHeaderInASoundStream, ::testing::ValuesIn(kHeaderDamages),
                         [](const ::testing::TestParamInfo<HeaderDamage>& test) {
                             return std::string(test.param.what);
                         });

// --- A cut that leaves every code valid ---

// An archive compressed at 16 bits whose table fills long before its one CLEAR, so that a cut
// of the code stream lands where every code is valid: cut by a number of bytes that is no whole
// group of codes, the decoder reads every later code out of step, never fails, and does not see
// the CLEAR (a cut of an even number of bytes keeps 16-bit codes in step at the CLEAR itself,
// and the decoder fails at the codes after it). Only the entries wholly past that restart point
// can come out.
constexpr size_t kFullTableEntries = 120;
constexpr size_t kCodesBeforeClear = 100000; // the table is full after 65,279 codes

std::string FullTableContent(size_t index) {
    std::mt19937 rng(static_cast<uint32_t>(index) + 1000);
    std::string text;
    while (text.size() < 6000) {
        text += "w" + std::to_string(rng() % 5000) + (rng() % 8 == 0 ? "\n" : " ");
    }
    return text;
}

std::vector<uint8_t> FullTableArchive() {
    TarBuilder tar;
    for (size_t i = 0; i < kFullTableEntries; ++i) {
        tar.Entry(TarHeader("file" + std::to_string(i)).Size(FullTableContent(i).size()),
                  FullTableContent(i));
    }
    LzwEncoderOptions options;
    options.clearEveryCodes = kCodesBeforeClear;
    return LzwCompress(tar.End().Bytes(), options);
}

struct MisalignedCut {
    const char* what;
    size_t beforeRestart; // the cut begins this many bytes before the restart point
    size_t cut;           // bytes cut out there: no whole 16-byte group
    bool alwaysEnd;       // the host ends every call at its first checkpoint
    size_t afterHeader;   // when not 0: the cut begins this many bytes after the compress header
    uint64_t reported;    // the one damage the listing reports: the garbage that valid codes
                          // decode into as a damaged header, or the code stream's damage
};

void PrintTo(const MisalignedCut& c, std::ostream* out) {
    *out << c.what;
}

const MisalignedCut kMisalignedCuts[] = {
    {"OddCut", 6000, 3, false, 0, KELPA_ERROR_DAMAGED_HEADER},
    {"EvenCutSeesTheClearInStep", 9000, 10, false, 0, KELPA_ERROR_DAMAGED_HEADER},
    {"OddCutWithHostEndingEveryCall", 6000, 5, true, 0, KELPA_ERROR_DAMAGED_HEADER},
    {"CutJustBeforeTheRestartPoint", 40, 7, false, 0, KELPA_ERROR_DAMAGED_HEADER},
    // Within the first record: the first codes read out of step pass no check of the open, or
    // the first block does not decode, and the archive still opens at the headers past the
    // restart point.
    {"CutInTheFirstHeader", 0, 3164, false, 187, KELPA_ERROR_DAMAGED_STREAM},
    {"CutInTheFirstHeaderWithHostEndingEveryCall", 0, 3164, true, 187, KELPA_ERROR_DAMAGED_STREAM},
    {"CutOfTheFirstCodes", 0, 301, false, 9, KELPA_ERROR_DAMAGED_STREAM},
    {"CutOfTheFirstCodesWithHostEndingEveryCall", 0, 301, true, 9, KELPA_ERROR_DAMAGED_STREAM},
};

class CutLeavingValidCodes : public ::testing::TestWithParam<MisalignedCut> {};

// Every entry that lies wholly past the restart point after the cut is listed at the position
// it has in the sound archive and extracts exactly, by its index and by that position.
TEST_P(CutLeavingValidCodes, EveryEntryPastTheNextRestartPointExtracts) {
    const MisalignedCut& c = GetParam();
    const std::vector<uint8_t> sound = FullTableArchive();
    MemoryStream soundInput(sound);
    FilterSession soundSession(soundInput);
    ASSERT_EQ(soundSession.Open(KELPA_FILE_ID_COMPRESS), 0);
    soundSession.Section();
    soundSession.host().Clear();
    ASSERT_EQ(soundSession.ListToEnd(), 0);
    const std::vector<std::string> soundNames = ReportedNames(soundSession.host().calls());
    const std::vector<Position> soundPositions = ReportedPositions(soundSession.host().calls());
    ASSERT_EQ(soundNames.size(), kFullTableEntries);
    // The first restart point past the start, where the first entry after it is listed.
    size_t firstPast = 0;
    while (firstPast < kFullTableEntries && soundPositions[firstPast].first == 3) {
        ++firstPast;
    }
    ASSERT_LT(firstPast, kFullTableEntries - 10) << "the archive restarts near its end";
    const uint32_t restart = soundPositions[firstPast].first;

    std::vector<uint8_t> file = sound;
    const size_t at =
        c.afterHeader != 0 ? kCompressHeaderSize + c.afterHeader : restart - c.beforeRestart;
    file.erase(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + c.cut));
    MemoryStream input(file);
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_COMPRESS), 0);
    session.Section();
    session.host().Clear();
    if (c.alwaysEnd) {
        session.host().breakAnswer = [](uint32_t type) {
            return type == KELPA_BREAK_CHECKPOINT ? 1 : 0;
        };
    }
    EXPECT_EQ(session.ListToEnd(), 1);
    EXPECT_EQ(FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{c.reported});
    const std::vector<std::string> names = ReportedNames(session.host().calls());
    const std::vector<Position> positions = ReportedPositions(session.host().calls());
    ASSERT_EQ(names.size(), positions.size());
    for (size_t i = firstPast; i < kFullTableEntries; ++i) {
        const auto listed = std::find(names.begin(), names.end(), soundNames[i]);
        ASSERT_NE(listed, names.end()) << soundNames[i] << " past the restart point is lost";
        const auto k = static_cast<size_t>(listed - names.begin());
        const auto restartAfterCut = soundPositions[i].first - static_cast<uint32_t>(c.cut);
        EXPECT_EQ(positions[k], Position(restartAfterCut, soundPositions[i].second))
            << soundNames[i];
        const std::string content = FullTableContent(i);
        const Extraction byIndex = session.ExtractIndex(static_cast<uint32_t>(k));
        EXPECT_EQ(byIndex.word, 0) << soundNames[i];
        EXPECT_TRUE(std::string(byIndex.bytes.begin(), byIndex.bytes.end()) == content)
            << soundNames[i];
        const Extraction byPosition = session.ExtractAt(positions[k].first, positions[k].second);
        EXPECT_EQ(byPosition.word, 0) << soundNames[i];
        EXPECT_TRUE(std::string(byPosition.bytes.begin(), byPosition.bytes.end()) == content)
            << soundNames[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CutLeavingValidCodes, ::testing::ValuesIn(kMisalignedCuts),
                         [](const ::testing::TestParamInfo<MisalignedCut>& test) {
                             return std::string(test.param.what);
                         });

// --- Damage that begins after an entry's data ---

// What a damaged code stream decodes into, made here as the archive's own bytes and then
// compressed soundly, so that the decoder meets no invalid code: the bytes of Archive() up to
// `from` bytes past the data of entry kHarmed, then `filler`, then the archive again from the
// header of entry kHarmed + 3 on, off the grid of blocks by kOffTheGrid bytes. Valid codes of
// other strings decode that way, and zeros overwriting codes too: each gives one NUL, and the
// table, full by then, leaves the codes after them decoding the archive's bytes, shifted.
constexpr size_t kHarmed = 7;
constexpr size_t kOffTheGrid = 65;

struct AfterData {
    const char* what;
    size_t from;        // bytes into the next header
    std::string filler; // what stands in for its bytes from there on, before the zeros
    int shift;          // else bytes lost there (negative) or made too many, and no zeros; `from` 0
                        // puts them 100 bytes before the end of the entry's data
    bool whole;         // the entry's own bytes are sound: it extracts as a success
};

void PrintTo(const AfterData& c, std::ostream* out) {
    *out << c.what;
}

const AfterData kAfterData[] = {
    // The next header sound up to its owner's number, a stray byte where a code was half
    // overwritten, then zeros: the later headers stand off the grid, though this entry's data
    // was read in step.
    {"NextHeaderSoundToItsOwnerThenZeros", 118, "\x0b", 0, true},
    {"NextHeaderSoundToItsModeThenZeros", 108, "", 0, true},
    {"NextHeaderZeroedFromInsideItsName", 5, "", 0, true},
    {"NextHeaderSoundBeyondItsChecksum", 300, "\x91", 0, true},
    // A changed code in the mode: another string in its place, the fields after it shifted.
    {"NextHeaderModeChanged", 100, "uct return 0000000", 0, true},
    // A changed code in the name, a shorter string: the fields after it shifted towards the
    // name, as in a header that begins before the block, but after padding that reads as NULs.
    {"NextHeaderNameChangedShorter", 3, "", -2, true},
    // The entry's data decoded too short or too long: the block after it is the next header
    // shifted by a few bytes, which must not pass for one on the grid.
    {"DataThreeBytesShort", 0, "", -3, false},
    {"DataFiveBytesLong", 0, "", 5, false},
    {"DataEightBytesShort", 0, "", -8, false},
    {"DataFortyBytesLong", 0, "", 40, false},
};

std::vector<uint8_t> HarmedAfterData(const AfterData& c) {
    const std::vector<uint8_t> raw = Archive();
    std::vector<size_t> headerAt;
    size_t offset = 0;
    for (size_t i = 0; i < kEntries; ++i) {
        headerAt.push_back(offset);
        offset += 512 + (Content(i).size() + 511) / 512 * 512;
    }
    const size_t at = c.shift != 0 && c.from == 0
                          ? headerAt[kHarmed] + 512 + Content(kHarmed).size() - 100
                          : headerAt[kHarmed + 1] + c.from;
    std::vector<uint8_t> bytes(raw.begin(), raw.begin() + static_cast<long>(at));
    if (c.shift != 0) {
        // Out of step: bytes of the data lost, or bytes too many, and the archive on from there.
        bytes.insert(bytes.end(), static_cast<size_t>(std::max(c.shift, 0)), 'x');
        bytes.insert(bytes.end(), raw.begin() + static_cast<long>(at + std::max(-c.shift, 0)),
                     raw.end());
        return bytes;
    }
    bytes.insert(bytes.end(), c.filler.begin(), c.filler.end());
    const size_t resume = headerAt[kHarmed + 3];
    const size_t zeros = (resume + kOffTheGrid - bytes.size() % 512) % 512 + 512;
    bytes.insert(bytes.end(), zeros, 0);
    bytes.insert(bytes.end(), raw.begin() + static_cast<long>(resume), raw.end());
    return bytes;
}

// Opens a compressed archive and lists it to its end: the names the host was given.
std::vector<std::string> ListCompressed(FilterSession& session) {
    EXPECT_EQ(session.Open(KELPA_FILE_ID_COMPRESS), 0);
    session.Section();
    session.host().Clear();
    session.ListToEnd();
    return ReportedNames(session.host().calls());
}

class DamageAfterData : public ::testing::TestWithParam<AfterData> {};

// The extraction tells an entry whose data was decoded out of step by the header after it;
// damage that begins after the data, in that header, leaves the entry's own bytes sound.
TEST_P(DamageAfterData, TheEntryExtractsWholeOnlyWhenItsDataIsInStep) {
    const AfterData& c = GetParam();
    LzwEncoderOptions options;
    options.maxBits = 12; // the table is full long before the damage, and stays so
    MemoryStream input(LzwCompress(HarmedAfterData(c), options));
    FilterSession session(input);
    const std::vector<std::string> names = ListCompressed(session);
    ASSERT_GT(names.size(), kHarmed);
    ASSERT_EQ(names[kHarmed], "file" + std::to_string(kHarmed));
    const Extraction e = session.ExtractIndex(static_cast<uint32_t>(kHarmed));
    if (c.whole) {
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.word, 0);
        EXPECT_TRUE(std::string(e.bytes.begin(), e.bytes.end()) == Content(kHarmed));
    } else {
        EXPECT_NE(e.word, 0) << "data out of step extracted as a success";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamageAfterData, ::testing::ValuesIn(kAfterData),
                         [](const ::testing::TestParamInfo<AfterData>& test) {
                             return std::string(test.param.what);
                         });

// --- Zeros where compressed data was ---

// Codes overwritten with zeros decode as NUL bytes, and where those land on a header they read
// as the archive's end. That end is false when the code stream after it is not zeros to its end:
// the damage is reported, and the listing goes on from the next restart point. Over zeroed
// stretches at many places, no listing ends with success short of the last entry, and the ones
// that meet such an end list entries past it.
TEST(ZeroedCompressedData, NeverEndsTheListingWithSuccessBeforeItsEnd) {
    const std::vector<uint8_t> sound = Compressed();
    size_t pastFalseEnds = 0;
    for (size_t step = 1; step < 40; ++step) {
        std::vector<uint8_t> file = sound;
        const size_t at = file.size() * step / 48;
        std::fill(file.begin() + static_cast<long>(at),
                  file.begin() + static_cast<long>(std::min(at + 4096, file.size() - 64)), 0);
        MemoryStream input(file);
        FilterSession session(input);
        if (session.Open(KELPA_FILE_ID_COMPRESS) != 0) {
            continue;
        }
        session.Section();
        session.host().Clear();
        const int32_t result = session.ListToEnd();
        const std::vector<std::string> names = ReportedNames(session.host().calls());
        const std::vector<uint64_t> errors =
            FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR);
        if (result == 0) {
            EXPECT_TRUE(errors.empty()) << "zeros at " << at;
            ASSERT_FALSE(names.empty());
            EXPECT_EQ(names.back(), "file" + std::to_string(kEntries - 1)) << "zeros at " << at;
        }
        const bool falseEnd = std::find(errors.begin(), errors.end(),
                                        uint64_t{KELPA_ERROR_DAMAGED_STREAM}) != errors.end();
        if (falseEnd && !names.empty() && names.back() == "file" + std::to_string(kEntries - 1)) {
            ++pastFalseEnds;
        }
    }
    EXPECT_GE(pastFalseEnds, 1u) << "listings that went on past the zeros to the last entry";
}

// --- A header read across a restart point, after data decoded short ---

// Every byte as a literal code, with a CLEAR before the bytes at `clears` (ascending), so that
// the restart points fall exactly where a case needs them.
std::vector<uint8_t> LiteralsWithClears(const std::vector<uint8_t>& bytes,
                                        const std::vector<size_t>& clears) {
    constexpr int kMaxBits = 16;
    CodeStream codes(kMaxBits, true);
    uint32_t freeEnt = 257;
    uint32_t maxCode = 511;
    bool fresh = true;
    size_t nextClear = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (nextClear < clears.size() && clears[nextClear] == i) {
            ++nextClear;
            codes.Put(256);
            codes.SetWidth(9); // the rest of the CLEAR's group is dropped
            freeEnt = 257;
            maxCode = 511;
            fresh = true;
        }
        codes.Put(bytes[i]);
        // Every code after the first of a table assigns an entry; the width grows with it.
        if (!fresh && ++freeEnt > maxCode && codes.width() < kMaxBits) {
            codes.SetWidth(codes.width() + 1);
            maxCode = (1u << codes.width()) - 1;
        }
        fresh = false;
    }
    return codes.Finish();
}

// Entry `index`'s text of `size` bytes.
std::string TextOf(size_t index, size_t size) {
    std::string text;
    while (text.size() < size) {
        text += Content(index);
    }
    return text.substr(0, size);
}

// Entry 0's data decodes 1,000 bytes short, as valid codes of other strings decode, up to the
// restart point where the archive's bytes begin again; the walk then reads, where entry 1's
// header should be, a block of entry 1's data, and the decoder passes the next CLEAR inside that
// very block. The header of entry 1 lies after the first restart point, before that CLEAR: the
// scan goes on from the first restart point the data passed, not from the one the damaged
// block passed, and entry 1 lists and extracts whole.
TEST(DataDecodedShortBeforeAClearInTheNextBlock, TheEntryAfterTheFirstRestartPointIsListed) {
    const std::vector<size_t> sizes = {4000, 3000, 600, 600};
    TarBuilder tar;
    for (size_t i = 0; i < sizes.size(); ++i) {
        tar.Entry(TarHeader("file" + std::to_string(i)).Size(sizes[i]), TextOf(i, sizes[i]));
    }
    const std::vector<uint8_t> raw = tar.End().Bytes();
    constexpr size_t kCutFrom = 2000; // in entry 0's data, which runs from 512 to 4512
    constexpr size_t kCutTo = 3000;
    std::vector<uint8_t> decoded(raw.begin(), raw.begin() + kCutFrom);
    decoded.insert(decoded.end(), raw.begin() + kCutTo, raw.end());
    // The walk reads the block after entry 0's data at 4608 decoded bytes: the CLEAR 92 bytes in.
    MemoryStream input(LiteralsWithClears(decoded, {kCutFrom, 4700}));
    FilterSession session(input);
    const std::vector<std::string> names = ListCompressed(session);
    ASSERT_EQ(names, (std::vector<std::string>{"file0", "file1", "file2", "file3"}));
    const Extraction e = session.ExtractIndex(1);
    EXPECT_EQ(e.word, 0);
    EXPECT_TRUE(std::string(e.bytes.begin(), e.bytes.end()) == TextOf(1, sizes[1]));
}

} // namespace
} // namespace kelpa::test

// One listing, however the host paces it. On damaged archives, raw and compressed, a host that
// ends every call at its first break and goes on from the SavePoint, in the same record or in a
// new one opened for each call, and a host that ends calls at checkpoints only, get exactly the
// entries, position records, reports, final result and counts of entries passed over (added up
// over the records) of one uninterrupted listing.
#include "filter_session.h"
#include "lzw_encoder.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

std::string Content(size_t index, size_t size) {
    std::mt19937 rng(static_cast<uint32_t>(index) * 7919u + 1u);
    static const char* const kWords[] = {"header ", "block ", "name ", "data\n", "0755 ", "\x01"};
    std::string text;
    while (text.size() < size) {
        text += kWords[rng() % 6];
    }
    return text.substr(0, size);
}

// The entries besides the files that the listing passes over: (before file i, type, name).
struct OtherEntry {
    size_t before;
    char type;
    const char* name;
};
constexpr OtherEntry kOtherEntries[] = {
    {0, '5', "top/"},     {3, '5', "top/sub/"},  {4, '2', "symlink"},
    {9, '1', "hardlink"}, {12, '5', "other/"},   {17, '6', "fifo"},
    {21, '3', "chardev"}, {26, '2', "symlink2"}, {29, '4', "blockdev"},
};
// Their counts by kind, as the filter's notes give them.
constexpr std::array<uint32_t, KELPA_PASSED_KIND_COUNT> kOtherCounts = {3, 2, 1, 1, 1, 1, 0};

// 30 entries of 1 to 9 KiB between folders, links, devices and a FIFO; with globals, 'g' headers
// before the first and the sixteenth.
std::vector<uint8_t> Archive(bool globals) {
    TarBuilder tar;
    for (size_t i = 0; i < 30; ++i) {
        for (const OtherEntry& other : kOtherEntries) {
            if (other.before == i) {
                tar.Entry(TarHeader(other.name).Type(other.type).LinkName("file0"));
            }
        }
        if (globals && (i == 0 || i == 15)) {
            tar.Entry(TarHeader("pax_global_header").Type('g'),
                      PaxRecord("uname", "owner" + std::to_string(i)) +
                          PaxRecord("mtime", std::to_string(1300000000 + i)));
        }
        const std::string data = Content(i, 1000 + (i * 2917) % 8200);
        tar.Entry(TarHeader("file" + std::to_string(i)).Owner("header-owner"), data);
    }
    return tar.End().Bytes();
}

enum class Damage { kFlip, kOverwrite, kZeros, kCut, kInsert, kFill };

// One damage of the kind at a place drawn from `seed`.
std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, Damage kind, uint32_t seed) {
    std::mt19937 rng(seed);
    // Past the first codes, which the open checks before it takes an input for compressed.
    const size_t at = 2048 + rng() % (bytes.size() - 2048 - 5000);
    const size_t length = 1 + rng() % 64;
    switch (kind) {
    case Damage::kFlip:
        bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
    case Damage::kOverwrite:
        for (size_t i = 0; i < length; ++i) {
            bytes[at + i] = static_cast<uint8_t>(rng());
        }
        break;
    case Damage::kZeros:
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + 300 + rng() % 4000), 0);
        break;
    case Damage::kCut:
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        break;
    case Damage::kInsert:
        for (size_t i = 0; i < length; ++i) {
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         static_cast<uint8_t>(rng()));
        }
        break;
    case Damage::kFill:
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + 512), 0xFF);
        break;
    }
    return bytes;
}

// What a host gathered over a listing.
struct Listing {
    std::vector<ListedEntry> entries;
    std::vector<uint64_t> errors;
    int32_t result = -1;
    bool ended = false;
    int calls = 0;
    std::array<uint32_t, KELPA_PASSED_KIND_COUNT> passed{};
    // At each report of damaged codes, where the listing notes say the decoder stopped.
    std::vector<uint64_t> damageInputs;
};

// A record's counts of what its listing passed over, added to the host's: read before the
// record is closed, as a host that goes on in a new record does.
void TakePassedOver(const FilterSession& session, Listing* listing) {
    uint8_t notes[KELPA_LISTING_NOTES_SIZE] = {};
    VwGetListingNotes(notes, session.proc());
    for (size_t kind = 0; kind < listing->passed.size(); ++kind) {
        uint32_t count = 0;
        std::memcpy(&count, notes + kind * sizeof count, sizeof count);
        listing->passed[kind] += count;
    }
}

void Take(FilterSession& session, Listing* listing) {
    const auto& calls = session.host().calls();
    const std::vector<ListedEntry> entries = ReportedEntries(calls);
    listing->entries.insert(listing->entries.end(), entries.begin(), entries.end());
    const std::vector<uint64_t> errors = FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR);
    listing->errors.insert(listing->errors.end(), errors.begin(), errors.end());
    listing->ended = session.ListingEnded();
}

enum class Pace {
    kUninterrupted,        // every break answered "go on"
    kEveryBreak,           // every call ended at its first break, the next one in the same record
    kEveryBreakNewRecord,  // the same, each call in a record newly opened with the SavePoint
    kCheckpoints,          // calls ended at checkpoints only
    kEveryBreakExtracting, // every call ended at its first break, and the entries before the one
                           // listed last extracted in the same record before the next call
    kEveryBreakExtractingLast, // the same, extracting the entry listed last alone
};

std::unique_ptr<FilterSession> Opened(MemoryStream& input, uint16_t fileId) {
    auto session = std::make_unique<FilterSession>(input);
    EXPECT_EQ(session->Open(fileId), 0);
    session->Section();
    return session;
}

Listing List(const std::vector<uint8_t>& bytes, uint16_t fileId, Pace pace) {
    MemoryStream input(bytes);
    std::unique_ptr<FilterSession> session = Opened(input, fileId);
    Listing listing;
    const auto answer = [pace](uint32_t type) {
        if (pace == Pace::kUninterrupted) {
            return 0;
        }
        return pace != Pace::kCheckpoints || type == KELPA_BREAK_CHECKPOINT ? 1 : 0;
    };
    size_t extracted = 0;
    for (int call = 0; call < 100000; ++call) {
        session->host().Clear();
        session->host().breakAnswer = answer;
        FilterSession* reading = session.get();
        session->host().onReportError = [reading, &listing](uint32_t code) {
            if (code != KELPA_ERROR_DAMAGED_STREAM) {
                return;
            }
            uint8_t notes[KELPA_LISTING_NOTES_SIZE] = {};
            VwGetListingNotes(notes, reading->proc());
            uint64_t inputOffset = 0;
            std::memcpy(&inputOffset, notes + KELPA_NOTES_INPUT, sizeof inputOffset);
            listing.damageInputs.push_back(inputOffset);
        };
        listing.result = session->Read();
        session->host().onReportError = nullptr; // an extraction's errors are none of the listing's
        ++listing.calls;
        Take(*session, &listing);
        if (listing.result != 0 || listing.ended) {
            break;
        }
        if (pace == Pace::kEveryBreakExtracting) {
            // The entries before the one listed last, as a host takes out those of a restart
            // point once the listing has moved past it: the stream is left elsewhere.
            for (; extracted + 1 < listing.entries.size(); ++extracted) {
                session->ExtractIndex(static_cast<uint32_t>(extracted));
            }
        }
        if (pace == Pace::kEveryBreakExtractingLast && !listing.entries.empty()) {
            // The entry whose data the listing passed over last, damage and all.
            session->ExtractIndex(static_cast<uint32_t>(listing.entries.size() - 1));
        }
        if (pace == Pace::kEveryBreakNewRecord) {
            const auto save = session->GetSavePoint();
            TakePassedOver(*session, &listing);
            session.reset();
            session = Opened(input, fileId);
            session->SetSavePoint(save);
        }
    }
    TakePassedOver(*session, &listing);
    return listing;
}

struct PacingCase {
    std::string name;
    std::vector<uint8_t> bytes;
    uint16_t fileId;
};

void PrintTo(const PacingCase& c, std::ostream* out) {
    *out << c.name;
}

// Cuts out of the code stream after which the decoder, reading the codes out of step, takes
// some for a CLEAR and fails within the first codes after it. That CLEAR may be the damage's own
// making, so the search past the damage begins at the restart point before it: a listing that
// comes back to the damage by a seek (the stream moved by an extraction meanwhile) must begin
// there too, not at the CLEAR that the seek restarts at.
struct StreamCut {
    bool globals;
    uint32_t clearEveryCodes;
    size_t at;
    size_t length;
};
constexpr StreamCut kStreamCuts[] = {
    {false, 1500, 12435, 3089}, {false, 3000, 20648, 105}, {false, 3000, 12273, 3569},
    {true, 1500, 16372, 2985},  {true, 1500, 23437, 1777}, {true, 3000, 19800, 951},
};

std::vector<uint8_t> Compressed(bool globals, uint32_t clearEveryCodes) {
    LzwEncoderOptions options;
    options.clearEveryCodes = clearEveryCodes;
    return LzwCompress(Archive(globals), options);
}

std::vector<PacingCase> PacingCases() {
    const Damage kKinds[] = {Damage::kFlip, Damage::kOverwrite, Damage::kZeros,
                             Damage::kCut,  Damage::kInsert,    Damage::kFill};
    const char* const kKindNames[] = {"Flip", "Overwrite", "Zeros", "Cut", "Insert", "Fill"};
    std::vector<PacingCase> cases;
    for (bool globals : {false, true}) {
        const std::vector<uint8_t> raw = Archive(globals);
        // A restart point every few entries.
        const std::vector<uint8_t> compressed = Compressed(globals, 1500);
        for (bool isCompressed : {false, true}) {
            for (size_t kind = 0; kind < 6; ++kind) {
                for (uint32_t seed = 1; seed <= 4; ++seed) {
                    PacingCase c;
                    c.name = std::string(isCompressed ? "Compressed" : "Raw") +
                             (globals ? "Globals" : "") + kKindNames[kind] + std::to_string(seed);
                    c.bytes = Damaged(isCompressed ? compressed : raw, kKinds[kind],
                                      seed * 101u + static_cast<uint32_t>(kind));
                    c.fileId = isCompressed ? KELPA_FILE_ID_COMPRESS : KELPA_FILE_ID_TAR;
                    cases.push_back(std::move(c));
                }
            }
        }
    }
    for (const StreamCut& cut : kStreamCuts) {
        PacingCase c;
        c.name = std::string("Compressed") + (cut.globals ? "Globals" : "") + "StreamCutOf" +
                 std::to_string(cut.length) + "At" + std::to_string(cut.at);
        c.bytes = Compressed(cut.globals, cut.clearEveryCodes);
        const auto at = c.bytes.begin() + static_cast<std::ptrdiff_t>(cut.at);
        c.bytes.erase(at, at + static_cast<std::ptrdiff_t>(cut.length));
        c.fileId = KELPA_FILE_ID_COMPRESS;
        cases.push_back(std::move(c));
    }
    return cases;
}

class AnyPace : public ::testing::TestWithParam<PacingCase> {};

TEST_P(AnyPace, ListsAsOneUninterruptedListing) {
    const PacingCase& c = GetParam();
    const Listing whole = List(c.bytes, c.fileId, Pace::kUninterrupted);
    const struct {
        Pace pace;
        const char* what;
    } kPaces[] = {{Pace::kEveryBreak, "ending every call at its first break"},
                  {Pace::kEveryBreakNewRecord, "each call in a new record"},
                  {Pace::kCheckpoints, "ending calls at checkpoints"},
                  {Pace::kEveryBreakExtracting, "extracting between calls"},
                  {Pace::kEveryBreakExtractingLast, "extracting the entry listed last"}};
    for (const auto& p : kPaces) {
        const Listing paced = List(c.bytes, c.fileId, p.pace);
        EXPECT_EQ(paced.entries, whole.entries) << p.what;
        EXPECT_EQ(paced.errors, whole.errors) << p.what;
        EXPECT_EQ(paced.damageInputs, whole.damageInputs) << p.what;
        EXPECT_EQ(paced.result, whole.result) << p.what;
        EXPECT_EQ(paced.ended, whole.ended) << p.what;
        EXPECT_EQ(paced.passed, whole.passed) << p.what;
    }
}

// Undamaged, every entry that is not a regular file is counted once, by its kind, at any pace.
TEST(PassedOver, EachEntryCountedOnceByItsKindAtAnyPace) {
    const std::vector<uint8_t> raw = Archive(true);
    const std::vector<uint8_t> compressed = Compressed(true, 1500);
    for (const Pace pace : {Pace::kUninterrupted, Pace::kEveryBreak, Pace::kEveryBreakNewRecord,
                            Pace::kCheckpoints}) {
        EXPECT_EQ(List(raw, KELPA_FILE_ID_TAR, pace).passed, kOtherCounts);
        EXPECT_EQ(List(compressed, KELPA_FILE_ID_COMPRESS, pace).passed, kOtherCounts);
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, AnyPace, ::testing::ValuesIn(PacingCases()),
                         [](const ::testing::TestParamInfo<PacingCase>& test) {
                             return test.param.name;
                         });

} // namespace
} // namespace kelpa::test

namespace kelpa::test {
namespace {

// A record that goes on from a SavePoint another record made has not stored the positions of the
// entries before it: an extraction by such an index fails (the host has their position records),
// never hands out another entry; the entries it listed itself extract by index.
TEST(SavePointInANewRecord, IndexesBeforeItFailAndItsOwnExtract) {
    const std::vector<uint8_t> bytes = Archive(false);
    MemoryStream input(bytes);
    std::unique_ptr<FilterSession> first = Opened(input, KELPA_FILE_ID_TAR);
    size_t breaks = 0;
    first->host().breakAnswer = [&breaks](uint32_t type) {
        return type == KELPA_BREAK_ENTRY_END && ++breaks == 5 ? 1 : 0;
    };
    ASSERT_EQ(first->Read(), 0);
    const std::vector<Position> earlier = ReportedPositions(first->host().calls());
    ASSERT_EQ(earlier.size(), 5u);
    const auto save = first->GetSavePoint();
    first.reset();

    std::unique_ptr<FilterSession> second = Opened(input, KELPA_FILE_ID_TAR);
    second->SetSavePoint(save);
    second->host().Clear();
    ASSERT_EQ(second->ListToEnd(), 0);
    const std::vector<std::string> names = ReportedNames(second->host().calls());
    ASSERT_EQ(names.size(), 25u);
    EXPECT_EQ(names.front(), "file5");
    for (uint32_t index = 0; index < 5; ++index) {
        const Extraction byIndex = second->ExtractIndex(index);
        EXPECT_EQ(byIndex.result, 9) << "index " << index;
        EXPECT_TRUE(byIndex.bytes.empty()) << "index " << index;
        const Extraction byPosition =
            second->ExtractAt(earlier[index].first, earlier[index].second);
        EXPECT_EQ(byPosition.word, 0) << "index " << index;
        EXPECT_EQ(std::string(byPosition.bytes.begin(), byPosition.bytes.end()),
                  Content(index, 1000 + (index * 2917) % 8200));
    }
    const Extraction own = second->ExtractIndex(7);
    EXPECT_EQ(own.word, 0);
    EXPECT_EQ(std::string(own.bytes.begin(), own.bytes.end()),
              Content(7, 1000 + (7 * 2917) % 8200));
}

} // namespace
} // namespace kelpa::test

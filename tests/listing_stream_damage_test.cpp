// A compressed archive whose code stream is damaged: the entry the damage falls in is listed,
// the damage reported once, and the listing goes on at the next restart point past it, where
// headers no longer stand on the archive's 512-byte grid. Every entry listed after it has an
// ordinary position and extracts exactly; the damaged one never extracts as a success; a host
// that ends the calls at every checkpoint gets the same listing.
#include "filter_session.h"
#include "lzw_encoder.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kelpa::test

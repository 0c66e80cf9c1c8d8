// Whole sessions with a heap that refuses one request: for every k, the k-th heap request after
// the record's allocation is refused, until a session makes fewer than k requests and so runs
// clean. Each session must end the way the failure tables say for the call that met the refusal,
// report nothing it did not list in the clean session, and leave no block allocated.
#include "filter_session.h"
#include "lzw_encoder.h"
#include "platform/allocation_failure.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

constexpr size_t kSweepEntries = 210; // the entry table grows from 64 to 128 to 256
const std::string kLongName = std::string(5000, 'L') + "/end.txt";

std::vector<uint8_t> ManyEntryArchive() {
    TarBuilder archive;
    for (size_t i = 0; i < kSweepEntries; ++i) {
        if (i == kSweepEntries / 2) {
            archive.LongName(kLongName).Entry(TarHeader("ignored"), "lng");
        }
        archive.Entry(TarHeader("file" + std::to_string(i)),
                      std::string(i % 700, static_cast<char>('a' + i % 26)));
    }
    return archive.End().Bytes();
}

struct SweepInput {
    const char* what;
    std::vector<uint8_t> (*make)();
    uint16_t fileId;
    uint64_t minRequests;
};

std::vector<uint8_t> RawTar() {
    return ManyEntryArchive();
}
std::vector<uint8_t> CompressedTar() {
    return LzwCompress(ManyEntryArchive(), LzwEncoderOptions{});
}
std::vector<uint8_t> SingleFile() {
    std::vector<uint8_t> text;
    for (int i = 0; text.size() < 30000; ++i) {
        const std::string line = "line " + std::to_string(i * 7919 % 1000) + "\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    return LzwCompress(text, LzwEncoderOptions{});
}

void PrintTo(const SweepInput& input, std::ostream* out) {
    *out << input.what;
}

// What a host saw of one session.
struct Outcome {
    int32_t opened = -1;
    int32_t listed = -1;
    bool listingEnded = false;
    std::vector<std::string> names;
    std::vector<uint64_t> errors;
    std::vector<Extraction> extractions;
};

Outcome RunSession(const SweepInput& input, uint32_t failAt, uint64_t* requests) {
    MemoryStream stream(input.make());
    stream.fileName = "input.Z";
    FilterSession session(stream);
    Outcome outcome;
    const uint64_t before = platform::AllocationsRequested();
    platform::FailAllocation(failAt);
    outcome.opened = session.Open(input.fileId);
    if (outcome.opened == 0) {
        session.Section();
        session.host().Clear();
        outcome.listed = session.ListToEnd();
        outcome.listingEnded = session.ListingEnded();
        outcome.names = ReportedNames(session.host().calls());
        outcome.errors = FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR);
        const uint32_t listed = static_cast<uint32_t>(outcome.names.size());
        for (uint32_t index : {0u, static_cast<uint32_t>(kSweepEntries / 2), listed - 1}) {
            if (index < listed) {
                outcome.extractions.push_back(session.ExtractIndex(index));
            }
        }
    }
    *requests = platform::AllocationsRequested() - before;
    platform::FailAllocation(0);
    return outcome;
}

class AllocationSweep : public ::testing::TestWithParam<SweepInput> {};

TEST_P(AllocationSweep, EveryRefusedRequestEndsAsTheTablesSayAndLeaksNothing) {
    const SweepInput& input = GetParam();
    uint64_t cleanRequests = 0;
    const Outcome clean = RunSession(input, 0, &cleanRequests);
    ASSERT_EQ(clean.opened, 0);
    ASSERT_EQ(clean.listed, 0);
    ASSERT_TRUE(clean.listingEnded);
    ASSERT_TRUE(clean.errors.empty());
    // The sweep reaches every kind of request: the open's buffers, the table's two
    // enlargements and the long name's growth.
    EXPECT_GE(cleanRequests, input.minRequests);
    ASSERT_GE(clean.names.size(), input.fileId == KELPA_FILE_ID_TAR ? kSweepEntries : 1u);

    for (uint32_t k = 1;; ++k) {
        SCOPED_TRACE("refused request " + std::to_string(k));
        const int64_t blocksBefore = platform::BlocksOutstanding();
        uint64_t requests = 0;
        const Outcome o = RunSession(input, k, &requests);
        EXPECT_EQ(platform::BlocksOutstanding(), blocksBefore) << "the session left blocks";
        if (requests < k) {
            // Nothing was refused: the session is the clean one.
            EXPECT_EQ(requests, cleanRequests);
            EXPECT_EQ(o.names, clean.names);
            break;
        }
        ASSERT_TRUE(o.opened == 0 || o.opened == KELPA_OPEN_NO_MEMORY) << o.opened;
        if (o.opened != 0) {
            continue; // the open's own buffers: nothing listed
        }
        // The names reported are those of the clean listing, up to where the refusal struck.
        ASSERT_LE(o.names.size(), clean.names.size());
        EXPECT_TRUE(std::equal(o.names.begin(), o.names.end(), clean.names.begin()));
        if (o.listed == 0) {
            EXPECT_TRUE(o.listingEnded);
            EXPECT_EQ(o.names, clean.names);
        } else {
            // A refused table enlargement reports a read error; a refused long name ends the
            // listing as an unusable header does.
            EXPECT_EQ(o.listed, 1);
            EXPECT_TRUE(o.errors == std::vector<uint64_t>{KELPA_ERROR_READ} ||
                        (o.errors.empty() && o.listingEnded));
        }
        for (const Extraction& e : o.extractions) {
            // Only a long name can need memory during an extraction: its copy then fails before
            // anything is written.
            ASSERT_EQ(e.result, 0);
            if (e.word != 0) {
                EXPECT_EQ(e.word, 1);
                EXPECT_TRUE(e.bytes.empty());
                EXPECT_TRUE(e.progress.empty());
            }
        }
    }
}

const SweepInput kSweepInputs[] = {
    // Block buffer, table and name storage, 2 enlargements, one growth for the name (its
    // record's size at once).
    {"RawTarOf210EntriesWithA5000CharacterName", &RawTar, KELPA_FILE_ID_TAR, 3 + 2 + 1},
    // The same and the decoder's workspace, one block.
    {"CompressedTarOfTheSame", &CompressedTar, KELPA_FILE_ID_COMPRESS, 3 + 2 + 1 + 1},
    {"SingleCompressedFile", &SingleFile, KELPA_FILE_ID_COMPRESS, 3 + 1},
};

INSTANTIATE_TEST_SUITE_P(Sessions, AllocationSweep, ::testing::ValuesIn(kSweepInputs),
                         [](const ::testing::TestParamInfo<SweepInput>& test) {
                             return std::string(test.param.what);
                         });

} // namespace
} // namespace kelpa::test

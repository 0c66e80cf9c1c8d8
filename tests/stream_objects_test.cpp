// A host may bring another stream object to every call (over the same input, standing anywhere),
// move the one it brought before, or free that one once it has another. Every call must read
// through the stream it is given, from where the filter's own position says: the listing and
// every extraction come out as in a session that kept one untouched stream throughout. And a
// seek that the host refuses is a read failure, after which the session goes on as before.
#include "filter_session.h"
#include "lzw_encoder.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Sizes that end on a block boundary leave a raw reader standing exactly at the next header
// after a copy, where "already there" needs no seek; the others do not.
const std::vector<size_t> kEntrySizes = {512, 1000, 1024, 0, 3000, 8192, 20000};

Bytes Content(size_t index, size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(index * 37 + i * 11 + i / 251);
    }
    return bytes;
}

std::string NameOf(size_t index) {
    return "entry" + std::to_string(index);
}

Bytes Archive() {
    TarBuilder archive;
    for (size_t i = 0; i < kEntrySizes.size(); ++i) {
        const Bytes data = Content(i, kEntrySizes[i]);
        archive.Entry(TarHeader(NameOf(i)).Size(data.size()),
                      std::string(data.begin(), data.end()));
    }
    return archive.End().Bytes();
}

Bytes Input(bool compressed) {
    // A CLEAR every few hundred codes gives the compressed input restart points of its own.
    return compressed ? LzwCompress(Archive(), LzwEncoderOptions{16, true, 300}) : Archive();
}

uint16_t FileIdOf(bool compressed) {
    return compressed ? KELPA_FILE_ID_COMPRESS : KELPA_FILE_ID_TAR;
}

enum class Change {
    kMoved,              // the same object, moved by the host
    kNewObject,          // another object over the same bytes, at their start
    kNewObjectElsewhere, // another object, standing somewhere else
    kOldObjectFreed,     // another object; the previous one is scribbled over and freed
};

struct ChangeCase {
    const char* name;
    bool compressed;
    Change change;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

// The session and the stream objects a host hands it, changed before every call.
class ChangingHost {
public:
    ChangingHost(const Bytes& input, Change change)
        : bytes_(input), change_(change), streams_(Streams(input)), session_(*streams_.back()) {}

    FilterSession& session() { return session_; }

    void ChangeStream() {
        ++changes_;
        const uint64_t elsewhere = (changes_ * 7919) % bytes_.size();
        if (change_ == Change::kMoved) {
            streams_.back()->position = elsewhere;
            return;
        }
        streams_.push_back(std::make_unique<MemoryStream>(bytes_));
        if (change_ != Change::kNewObject) {
            streams_.back()->position = elsewhere;
        }
        session_.UseInput(*streams_.back());
        if (change_ == Change::kOldObjectFreed) {
            // Whatever the old object still answered would be wrong, if it answered at all.
            MemoryStream& old = *streams_.front();
            std::memset(old.data.data(), 0xEE, old.data.size());
            old.position = 0;
            streams_.erase(streams_.begin());
        }
    }

private:
    static std::vector<std::unique_ptr<MemoryStream>> Streams(const Bytes& input) {
        std::vector<std::unique_ptr<MemoryStream>> streams;
        streams.push_back(std::make_unique<MemoryStream>(input));
        return streams;
    }

    Bytes bytes_;
    Change change_;
    uint64_t changes_ = 0;
    std::vector<std::unique_ptr<MemoryStream>> streams_;
    FilterSession session_;
};

class StreamChangesBetweenCalls : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(StreamChangesBetweenCalls, ListingAndExtractionsReadAsWithOneStream) {
    const ChangeCase& c = GetParam();
    const Bytes input = Input(c.compressed);

    // What one untouched stream gives.
    MemoryStream steady(input);
    FilterSession reference(steady);
    ASSERT_EQ(reference.Open(FileIdOf(c.compressed)), KELPA_OPEN_OK);
    ASSERT_EQ(reference.ListToEnd(), 0);
    const auto expectedNames = ReportedNames(reference.host().calls());
    const auto expectedPositions = ReportedPositions(reference.host().calls());
    ASSERT_EQ(expectedNames.size(), kEntrySizes.size());

    ChangingHost host(input, c.change);
    FilterSession& session = host.session();
    ASSERT_EQ(session.Open(FileIdOf(c.compressed)), KELPA_OPEN_OK);
    // One entry a call, the stream changed before each.
    session.host().breakAnswer = [](uint32_t type) { return type == KELPA_BREAK_ENTRY_END; };
    for (size_t call = 0; call <= kEntrySizes.size() && !session.ListingEnded(); ++call) {
        host.ChangeStream();
        ASSERT_EQ(session.Read(), 0) << "call " << call;
    }
    EXPECT_TRUE(session.ListingEnded());
    EXPECT_EQ(ReportedNames(session.host().calls()), expectedNames);
    EXPECT_EQ(ReportedPositions(session.host().calls()), expectedPositions);
    EXPECT_TRUE(FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR).empty());

    // Forward, each copy ending where the next begins; backward; one entry twice in a row.
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < kEntrySizes.size(); ++i) {
        order.push_back(i);
    }
    for (uint32_t i = static_cast<uint32_t>(kEntrySizes.size()); i-- > 0;) {
        order.push_back(i);
    }
    order.push_back(2);
    order.push_back(2);
    for (const uint32_t index : order) {
        host.ChangeStream();
        const Extraction got = session.ExtractIndex(index);
        EXPECT_EQ(got.result, 0) << index;
        EXPECT_EQ(got.word, 0) << index;
        EXPECT_EQ(got.bytes, Content(index, kEntrySizes[index])) << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostStreams, StreamChangesBetweenCalls,
    ::testing::Values(ChangeCase{"RawMoved", false, Change::kMoved},
                      ChangeCase{"RawNewObject", false, Change::kNewObject},
                      ChangeCase{"RawNewObjectElsewhere", false, Change::kNewObjectElsewhere},
                      ChangeCase{"RawOldObjectFreed", false, Change::kOldObjectFreed},
                      ChangeCase{"CompressedMoved", true, Change::kMoved},
                      ChangeCase{"CompressedNewObject", true, Change::kNewObject},
                      ChangeCase{"CompressedNewObjectElsewhere", true, Change::kNewObjectElsewhere},
                      ChangeCase{"CompressedOldObjectFreed", true, Change::kOldObjectFreed}),
    [](const ::testing::TestParamInfo<ChangeCase>& param) { return param.param.name; });

// --- seeks the host refuses ---

struct RefusedSeekCase {
    const char* name;
    bool compressed;
    bool extract; // else a listing call
};

void PrintTo(const RefusedSeekCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedSeek : public ::testing::TestWithParam<RefusedSeekCase> {};

// The host moved the stream since the last call and then refuses to seek: the call reads nothing
// (where the stream stands is not where the filter's position is) and reports a read failure.
// Once seeks work again, the next call goes on from the same place.
TEST_P(RefusedSeek, IsAReadFailureAndTheNextCallGoesOn) {
    const RefusedSeekCase& c = GetParam();
    MemoryStream input(Input(c.compressed));
    FilterSession session(input);
    ASSERT_EQ(session.Open(FileIdOf(c.compressed)), KELPA_OPEN_OK);
    session.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, {1});
    ASSERT_EQ(session.Read(), 0);
    ASSERT_EQ(ReportedNames(session.host().calls()), std::vector<std::string>{NameOf(0)});
    session.host().Clear();

    input.position = 5;
    input.failSeeks = true;
    const uint64_t readsBefore = input.readCalls;
    if (c.extract) {
        const Extraction refused = session.ExtractIndex(0);
        EXPECT_EQ(refused.result, 9);
        EXPECT_TRUE(refused.bytes.empty());
    } else {
        EXPECT_EQ(session.Read(), 1);
        EXPECT_TRUE(ReportedNames(session.host().calls()).empty());
    }
    EXPECT_EQ(input.readCalls, readsBefore);
    EXPECT_EQ(FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_READ});

    input.failSeeks = false;
    session.host().Clear();
    ASSERT_EQ(session.ListToEnd(), 0);
    std::vector<std::string> rest;
    for (size_t i = 1; i < kEntrySizes.size(); ++i) {
        rest.push_back(NameOf(i));
    }
    EXPECT_EQ(ReportedNames(session.host().calls()), rest);
    const Extraction got = session.ExtractIndex(4);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, Content(4, kEntrySizes[4]));
}

INSTANTIATE_TEST_SUITE_P(HostStreams, RefusedSeek,
                         ::testing::Values(RefusedSeekCase{"RawListing", false, false},
                                           RefusedSeekCase{"RawExtraction", false, true},
                                           RefusedSeekCase{"CompressedListing", true, false},
                                           RefusedSeekCase{"CompressedExtraction", true, true}),
                         [](const ::testing::TestParamInfo<RefusedSeekCase>& param) {
                             return param.param.name;
                         });

// A raw listing passes over entry data by seeking: a refused seek there ends the call with a read
// failure instead of reading the entry's data as the next header.
TEST(RefusedSeek, PassingOverRawDataIsAReadFailure) {
    MemoryStream input(Input(false));
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), KELPA_OPEN_OK);
    session.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, {1});
    ASSERT_EQ(session.Read(), 0);
    session.host().Clear();
    // The stream stands at the next header, so only the pass over its data seeks.
    input.failSeeks = true;
    EXPECT_EQ(session.Read(), 1);
    EXPECT_TRUE(ReportedNames(session.host().calls()).empty());
    EXPECT_EQ(FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_READ});
    EXPECT_EQ(input.seekTargets.back(), (kEntrySizes[1] + 511) / 512 * 512);
}

} // namespace
} // namespace kelpa::test

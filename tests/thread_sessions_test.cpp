// Records share nothing: eight threads, each with records of its own, list and extract
// different archives in every character set at once, and each sees exactly what one thread
// alone sees. Under ThreadSanitizer (the linux-tsan preset) this also shows that no state is
// shared behind the host's back, the stand-in host libraries' counters included.
#include "brisol_controls.h"
#include "filter_session.h"
#include "lzw_encoder.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kelpa::test {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 3;
// RunJob never sets this charset's lead-byte range. The test sets it once, to 0x81-0x9F, before
// any thread starts.
constexpr uint32_t kLeadByteCharset = 932;
constexpr uint32_t kSingleByteCharset = 1252;
const uint32_t kCharsets[] = {KELPA_CHARSET_UTF8, KELPA_CHARSET_UNICODE, kSingleByteCharset,
                              kLeadByteCharset};

std::vector<uint8_t> Archive(int variant) {
    TarBuilder archive;
    // C3 A9 is a valid UTF-8 pair, while 82 A0 and 82 A2 are not, as 82 can't begin a sequence.
    // With the range the test sets for 932, 82 is a lead byte. The same name therefore reads
    // differently from charset to charset.
    const std::string accented = "caf\xC3\xA9-\x82\xA0\x82\xA2-" + std::to_string(variant);
    archive.Entry(TarHeader(accented + ".txt").Owner("alice").Group("staff"),
                  std::string(1000 + 300 * variant, 'x'));
    // 701 characters are more than one 512-byte block holds, so the name itself crosses a block
    // boundary.
    archive.LongName(std::string(700, 'n') + std::to_string(variant))
        .Entry(TarHeader("ignored"), std::string(9000, static_cast<char>('a' + variant)));
    for (int i = 0; i < 20; ++i) {
        // Sizes run from 0 (an empty entry) to 1843 bytes, so entries end at varied places within
        // a block.
        archive.Entry(TarHeader("d/file" + std::to_string(i)), std::string(i * 97, 'y'));
    }
    return archive.End().Bytes();
}

struct Job {
    std::vector<uint8_t> input;
    uint16_t fileId;
    uint32_t charset;
};

// Raw and compressed TAR archives and a single compressed file, each in every charset.
std::vector<Job> Jobs() {
    std::vector<Job> jobs;
    for (int variant = 0; variant < 3; ++variant) {
        const std::vector<uint8_t> raw = Archive(variant);
        for (uint32_t charset : kCharsets) {
            // Raw and compressed jobs alternate: even indexes are raw and odd ones compressed, up
            // to index 23. The single file added last is index 24.
            jobs.push_back({raw, KELPA_FILE_ID_TAR, charset});
            jobs.push_back(
                {LzwCompress(raw, LzwEncoderOptions{}), KELPA_FILE_ID_COMPRESS, charset});
        }
    }
    const std::string text(50000, 't');
    jobs.push_back({LzwCompress(std::vector<uint8_t>(text.begin(), text.end()), {}),
                    KELPA_FILE_ID_COMPRESS, KELPA_CHARSET_UTF8});
    return jobs;
}

// Everything a host sees of one session.
struct Seen {
    // Starts at -1 so that a result never filled in can't pass for the 0 the test demands.
    int32_t opened = -1;
    int32_t listed = -1;
    std::vector<HostCall> calls;
    std::vector<std::vector<uint8_t>> extracted;
};

Seen RunJob(const Job& job) {
    MemoryStream input(job.input);
    // Raw jobs get this name too, so jobs differ only in bytes, file id and charset.
    input.fileName = "input.tar.Z";
    FilterSession session(input);
    Seen seen;
    seen.opened = session.Open(job.fileId, job.charset);
    session.Section();
    seen.listed = session.ListToEnd();
    // Copied before the extractions below, so it holds the calls up to the end of the listing and
    // the entry count comes from those alone.
    seen.calls = session.host().calls();
    const size_t listed = ReportedEntries(seen.calls).size();
    for (uint32_t index = 0; index < listed; ++index) {
        seen.extracted.push_back(session.ExtractIndex(index).bytes);
    }
    return seen;
}

bool operator==(const Seen& a, const Seen& b) {
    return a.opened == b.opened && a.listed == b.listed && a.calls == b.calls &&
           a.extracted == b.extracted;
}

TEST(ThreadSessions, EightThreadsSeeWhatOneThreadSees) {
    BrisolReset();
    BrisolSetLeadByteRange(kLeadByteCharset, 0x81, 0x9F);
    const std::vector<Job> jobs = Jobs();
    std::vector<Seen> alone;
    for (const Job& job : jobs) {
        alone.push_back(RunJob(job));
        ASSERT_EQ(alone.back().opened, 0);
        ASSERT_EQ(alone.back().listed, 0);
    }
    const uint32_t queriesAlone = BrisolGlobalOptionQueries();
    // With no queries here, the count compared at the end would be 0 against 0 and prove nothing.
    ASSERT_GT(queriesAlone, 0u) << "compressed sections ask the host option";

    // One slot per thread, sized before any starts, so no lock is needed; the slots are read only
    // after the joins.
    std::vector<std::vector<int>> mismatches(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest outlives the
        // threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // The stride is half the thread count, so threads t and t + 4 share jobs: thread 0
                // takes 0, 4, ... 24 and thread 4 takes 4, 8, ... 24.
                for (size_t j = static_cast<size_t>(t); j < jobs.size(); j += kThreads / 2) {
                    if (!(RunJob(jobs[j]) == alone[j])) {
                        mismatches[static_cast<size_t>(t)].push_back(static_cast<int>(j));
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(mismatches[static_cast<size_t>(t)].empty()) << "thread " << t;
    }
    // Every section's option query was counted, none lost to a race.
    uint32_t sessionsRun = 0;
    uint32_t compressedRun = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (size_t j = static_cast<size_t>(t); j < jobs.size(); j += kThreads / 2) {
            sessionsRun += kRounds;
            compressedRun += jobs[j].fileId == KELPA_FILE_ID_COMPRESS ? kRounds : 0;
        }
    }
    EXPECT_GT(sessionsRun, 0u);
    uint32_t compressedAlone = 0;
    for (const Job& job : jobs) {
        compressedAlone += job.fileId == KELPA_FILE_ID_COMPRESS ? 1 : 0;
    }
    // With 25 jobs, 13 are compressed and the threads run 24 of them per round, 72 in all, so the
    // increase must be 72/13 of the single-thread count. Multiplying first keeps the integer
    // division from dropping a remainder early.
    EXPECT_EQ(BrisolGlobalOptionQueries() - queriesAlone,
              compressedRun * queriesAlone / compressedAlone);
    BrisolReset();
}

} // namespace
} // namespace kelpa::test

// kelpa-host's buffered input as the filter reads it: whatever the reads and seeks, the bytes
// are the file's own at each position, and a listing that reads on with an extraction seeking
// back into what it has just passed takes each byte from the system once.
#include "file_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace kelpa::host {
namespace {

class BufferedInput : public ::testing::Test {
protected:
    void SetUp() override {
        // CTest runs each test as a process of its own, side by side: each has its own file.
        path_ = ::testing::TempDir() + "kelpa_file_stream_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        std::mt19937 random(7);
        content_.resize(600 * 1024 + 123);
        for (unsigned char& byte : content_) {
            byte = static_cast<unsigned char>(random());
        }
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(content_.data(), 1, content_.size(), file), content_.size());
        std::fclose(file);
        ASSERT_TRUE(stream_.OpenForReading(path_));
        stream_.BufferReads();
    }
    void TearDown() override {
        stream_.Close();
        std::remove(path_.c_str());
    }

    // Reads `count` bytes at `at` through the stream's routines and checks them against the
    // file's own.
    void ReadAndCheck(uint64_t at, uint32_t count) {
        HostStream* host = stream_.host();
        ASSERT_EQ(host->Seek64(host, 0, at), 0);
        std::vector<unsigned char> got(count);
        uint32_t n = 0;
        host->Read(host, got.data(), count, &n);
        const size_t expected =
            at >= content_.size() ? 0 : std::min<size_t>(count, content_.size() - at);
        ASSERT_EQ(n, expected) << "at " << at;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, content_.begin() + at))
            << "at " << at << ", " << count << " bytes";
    }

    std::string path_;
    std::vector<unsigned char> content_;
    FileStream stream_;
};

TEST_F(BufferedInput, RandomReadsAndSeeksGiveTheFilesBytes) {
    std::mt19937 random(11);
    uint64_t at = 0;
    for (int i = 0; i < 4000; ++i) {
        // Mostly reading on, passing over a little, or seeking back a little, as a listing and
        // an extraction do; now and then a jump anywhere, or past the end.
        const uint32_t kind = random() % 8;
        if (kind < 3) {
            at += random() % 4096;
        } else if (kind < 6) {
            at -= std::min<uint64_t>(at, random() % 20000);
        } else if (kind == 6) {
            at = random() % (content_.size() + 1000);
        }
        const uint32_t count = random() % 3 == 0 ? random() % 200000 : 1 + random() % 1024;
        ReadAndCheck(at, count);
        at += count;
    }
}

TEST_F(BufferedInput, ExtractionBehindTheListingReadsEachByteOnce) {
    // Entries of 3 KiB: the listing reads each header and passes over the data; the extraction
    // then seeks back to the entry the listing has just passed and reads its data.
    constexpr uint64_t kEntry = 3 * 1024;
    constexpr uint32_t kHeader = 512;
    ReadAndCheck(0, kHeader);
    for (uint64_t entry = 0; entry + 2 * kEntry <= content_.size(); entry += kEntry) {
        ReadAndCheck(entry + kEntry, kHeader);
        ReadAndCheck(entry + kHeader, static_cast<uint32_t>(kEntry - kHeader));
    }
    EXPECT_LE(stream_.bytesFetched, content_.size());
}

} // namespace
} // namespace kelpa::host

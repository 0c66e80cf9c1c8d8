// The scan for a header off the archive's grid of blocks: it takes only a block that is
// certainly a header, and not one that begins in the padding before a real header.
#include "tar/tar_header.h"
#include "tar/walk_scan.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

constexpr size_t kPaddingBefore = 16; // NULs after the data before the header
constexpr size_t kDataBefore = 4;     // bytes of that data the block begins with
constexpr size_t kShift = kDataBefore + kPaddingBefore;
constexpr size_t kChecksumAt = 148;

// The data's last bytes, its padding and a real header, where the block that begins kShift
// bytes before the header has sums that match its checksum field (there, the size field's last
// digits): the data bytes are chosen so. Empty when no size below 8,000 bytes allows it.
std::vector<uint8_t> PaddingWhoseShiftedSumsMatch() {
    for (uint64_t size = 3000; size < 8000; ++size) {
        const TarBlock header = TarHeader("./d3/file-03.txt").Size(size).Block();
        std::vector<uint8_t> bytes(kShift, 0);
        bytes.insert(bytes.end(), header.begin(), header.end());
        const uint8_t* field = bytes.data() + kChecksumAt;
        const std::string digits(field, std::find(field, field + 8, 0));
        if (digits.empty() || digits.find_first_not_of("01234567") != std::string::npos) {
            continue;
        }
        const uint64_t stored = std::stoull(digits, nullptr, 8);
        uint64_t sum = 8 * ' ';
        for (size_t i = 0; i < 512; ++i) {
            sum += i >= kChecksumAt && i < kChecksumAt + 8 ? 0 : bytes[i];
        }
        if (stored < sum + kDataBefore || stored > sum + kDataBefore * 255) {
            continue;
        }
        uint64_t left = stored - sum;
        for (size_t i = 0; i < kDataBefore; ++i) {
            const uint64_t part = std::min<uint64_t>(255, left - (kDataBefore - 1 - i));
            bytes[i] = static_cast<uint8_t>(part);
            left -= part;
        }
        return bytes;
    }
    return {};
}

TEST(FirstCertainHeaderAt, PassesOverABlockBegunInThePaddingBeforeAHeader) {
    const std::vector<uint8_t> bytes = PaddingWhoseShiftedSumsMatch();
    ASSERT_FALSE(bytes.empty());
    // The trap is real: the shifted block passes every check of a header's numbers and sums.
    ASSERT_TRUE(IsCertainHeader(bytes.data()));
    EXPECT_EQ(FirstCertainHeaderAt(bytes.data(), kShift + 1), kShift);
}

} // namespace
} // namespace kelpa::test

// Numeric header fields: octal text with NUL and space skipped anywhere, and base-256.
#include "tar/tar_header.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace kelpa {
namespace {

struct NumberCase {
    const char* what;
    std::string field; // exactly the field's bytes; its size is the length passed
    uint16_t status;
    uint32_t value32;
    uint64_t value64;
};

// Shown in test output in place of the bytes.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.what;
}

std::string B(std::initializer_list<int> bytes) {
    std::string text;
    for (int b : bytes) {
        text.push_back(static_cast<char>(b));
    }
    return text;
}

const NumberCase kNumberCases[] = {
    {"zero-padded mode", std::string("0000644\0", 8), 0, 0644, 0644},
    {"digits each after a space", " 1 2 3", 0, 0123, 0123},
    {"NUL between digits does not end the field", std::string("12\0 3", 5), 0, 0123, 0123},
    {"all spaces", std::string(12, ' '), 0, 0, 0},
    {"all NUL", std::string(12, '\0'), 0, 0, 0},
    {"trailing space and NUL", std::string("17 \0", 4), 0, 017, 017},
    {"digit 8", "0000008", 1, 0, 0},
    {"digit 9", "9", 1, 0, 0},
    {"letter", "00a0644", 1, 0, 0},
    {"plus sign", "+17", 1, 0, 0},
    {"high byte after the first", B({'1', 0x80}), 1, 0, 0},
    {"octal beyond 32 bits wraps", "77777777777", 0, 0xFFFFFFFFu, 077777777777ull},
    {"base-256 above 8 GiB", B({0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x40, 0, 0, 0x05}), 0, 0x40000005u,
     0x240000005ull},
    {"base-256 keeps only the low bytes",
     B({0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}), 0, 0x8899AABBu,
     0x445566778899AABBull},
    {"base-256 with 0xFF lead starts at 255", B({0xFF, 0x00, 0x01}), 0, 0xFF0001u, 0xFF0001u},
    {"base-256 all ones", std::string(12, '\xFF'), 0, 0xFFFFFFFFu, ~0ull},
    {"base-256 other lead contributes nothing", B({0x81, 0x01}), 0, 1, 1},
    {"base-256 of one byte", B({0x80}), 0, 0, 0},
    {"base-256 of one 0xFF byte", B({0xFF}), 0, 0, 0},
    {"base-256 digits are not checked", B({0x80, 'z', '9'}), 0, ('z' << 8) | '9', ('z' << 8) | '9'},
};

class TarNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(TarNumber, BothParsersFollowTheFieldRules) {
    const NumberCase& c = GetParam();
    // A heap copy of exactly the field's size, so the sanitizer sees a read past its end.
    std::vector<uint8_t> field(c.field.begin(), c.field.end());
    const auto length = static_cast<int32_t>(field.size());
    uint32_t value32 = 12345;
    uint64_t value64 = 12345;
    EXPECT_EQ(ParseTarNumber32(field.data(), length, &value32), c.status);
    EXPECT_EQ(ParseTarNumber64(field.data(), length, &value64), c.status);
    if (c.status == 0) {
        EXPECT_EQ(value32, c.value32);
        EXPECT_EQ(value64, c.value64);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, TarNumber, testing::ValuesIn(kNumberCases),
                         [](const testing::TestParamInfo<NumberCase>& test) {
                             std::string name;
                             for (const char* p = test.param.what; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(TarNumberLength, ZeroOrNegativeLengthGivesZeroWithoutReading) {
    uint32_t value32 = 7;
    uint64_t value64 = 7;
    EXPECT_EQ(ParseTarNumber32(nullptr, 0, &value32), 0);
    EXPECT_EQ(ParseTarNumber64(nullptr, -5, &value64), 0);
    EXPECT_EQ(value32, 0u);
    EXPECT_EQ(value64, 0u);
}

} // namespace
} // namespace kelpa

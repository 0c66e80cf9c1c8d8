// Numeric header fields: octal text (spaces passed over, the first NUL ends it) and base-256,
// with negative and out-of-range values told apart from valid ones.
#include "tar/tar_header.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace kelpa {
namespace {

using Status = TarNumberStatus;

struct NumberCase {
    const char* what;
    std::string field; // exactly the field's bytes; its size is the width passed
    Status status;
    uint64_t value;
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
    {"zero-padded mode", std::string("0000644\0", 8), Status::kValid, 0644},
    {"digits each after a space", " 1 2 3", Status::kValid, 0123},
    // Every peer reads such a field as 0: the NUL ends it, whatever follows.
    {"NUL-led field ends at its first NUL",
     std::string("\0\0\0\0\0\0\0\0"
                 "0016",
                 12),
     Status::kValid, 0},
    {"NUL after digits ends the field", std::string("12\0 3", 5), Status::kValid, 012},
    {"NUL ends the field before an invalid byte", std::string("7\0zz", 4), Status::kValid, 7},
    {"all spaces", std::string(12, ' '), Status::kValid, 0},
    {"all NUL", std::string(12, '\0'), Status::kValid, 0},
    {"trailing space and NUL", std::string("17 \0", 4), Status::kValid, 017},
    {"digit 8", "0000008", Status::kInvalid, 0},
    {"digit 9", "9", Status::kInvalid, 0},
    {"letter", "00a0644", Status::kInvalid, 0},
    {"plus sign", "+17", Status::kInvalid, 0},
    {"high byte after the first", B({'1', 0x80}), Status::kInvalid, 0},
    {"octal beyond 32 bits", "77777777777", Status::kValid, 077777777777ull},
    {"octal past 64 bits", std::string(23, '7'), Status::kOverflow, 0},
    {"base-256 above 8 GiB", B({0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x40, 0, 0, 0x05}), Status::kValid,
     0x240000005ull},
    {"base-256 of 2^63", B({0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}), Status::kValid,
     uint64_t{1} << 63},
    {"base-256 past 64 bits overflows, never keeps the low bytes",
     B({0x80, 0, 0, 0x01, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}), Status::kOverflow, 0},
    {"base-256 lead byte bits count", B({0x81, 0x01}), Status::kOverflow, 0},
    {"base-256 with 0xFF lead is negative", B({0xFF, 0xFF, 0xF0}), Status::kNegative, 0},
    {"base-256 all ones is -1", std::string(12, '\xFF'), Status::kNegative, 0},
    {"base-256 with the sign bit set is negative", B({0xC0, 0x00}), Status::kNegative, 0},
    {"base-256 of one byte", B({0x80}), Status::kValid, 0},
    {"base-256 digits are not checked", B({0x80, 'z', '9'}), Status::kValid, ('z' << 8) | '9'},
};

class TarNumberField : public testing::TestWithParam<NumberCase> {};

TEST_P(TarNumberField, ReaderFollowsTheFieldRules) {
    const NumberCase& c = GetParam();
    // A heap copy of exactly the field's size, so the sanitizer sees a read past its end.
    std::vector<uint8_t> field(c.field.begin(), c.field.end());
    const TarNumber got = ReadTarNumber(field.data(), field.size());
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.value, c.value);
    uint64_t value = 12345;
    EXPECT_EQ(ParseTarNumber64(field.data(), static_cast<int32_t>(field.size()), &value),
              c.status == Status::kValid);
}

INSTANTIATE_TEST_SUITE_P(Fields, TarNumberField, testing::ValuesIn(kNumberCases),
                         [](const testing::TestParamInfo<NumberCase>& test) {
                             std::string name;
                             for (const char* p = test.param.what; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(TarNumberWidth, ZeroOrNegativeWidthGivesZeroWithoutReading) {
    uint64_t value = 7;
    EXPECT_EQ(ReadTarNumber(nullptr, size_t{0}).status, Status::kValid);
    EXPECT_TRUE(ParseTarNumber64(nullptr, -5, &value));
    EXPECT_EQ(value, 0u);
}

} // namespace
} // namespace kelpa

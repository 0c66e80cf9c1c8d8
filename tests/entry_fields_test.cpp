// Entry field output: the MS-DOS date and time of a TAR mtime, text in each kind of character
// set as the host receives it, and the five fields of one entry in order.
#include "listing/entry_fields.h"

#include "recording_host.h"
#include "test_proc.h"

#include "brisol_controls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

// --- MS-DOS date and time ---------------------------------------------------------------------

struct DateCase {
    const char* name;
    uint32_t mtime;
    // The MS-DOS date fills the high half (years since 1980 shifted left by 9, month by 5, day)
    // and the time the low half (hours by 11, minutes by 5, seconds halved). For 951827696, which
    // is 2000-02-29 12:34:56, the date is 20, 2, 29 = 0x285D and the time 12, 34, 28 = 0x645C.
    uint32_t value;
};

// The cases sit on both sides of each edge of the conversion: 1980, leap days, year ends, 2^31 and
// 2100. The last one combines two effects: 4294967295 is really 2106-02-07 06:28:15, while
// 0xFC463387 reads as 2106-02-06 06:28:14, one day early and with the odd second dropped.
std::vector<DateCase> DateCases() {
    return {
        {"Epoch", 0, 0x00210000},
        // Before 1980 the date is 1980-01-01 and the time keeps its own hours and minutes.
        {"LastSecondBefore1980", 315532799, 0x0021BF7D},
        {"Mid1975Afternoon", 170862330, 0x00216DAF},
        {"First1980", 315532800, 0x00210000},
        {"LeapDay1980", 320634123, 0x005D0841},
        {"March1980", 320716800, 0x00610000},
        {"EndOfLeapYear1980", 347155199, 0x019FBF7D},
        {"Start1981", 347155200, 0x02210000},
        {"LeapDay1984Noon", 446904000, 0x085D6000},
        {"End1999", 946684799, 0x279FBF7D},
        {"LeapDay2000", 951827696, 0x285D645C},
        {"March2000", 951868800, 0x28610000},
        // Odd seconds round down: 12:00:59 carries 29.
        {"OddSecondRoundsDown", 978264059, 0x299F601D},
        {"ToolArchiveTime", 1623760496, 0x52CF645C},
        // Past 2^31: the arithmetic is unsigned.
        {"Beyond31Bits", 2147483648u, 0x743319C4},
        {"End2099", 4102444798u, 0xEF9FBF7D},
        {"Feb28Of2100StillExact", 4107542399u, 0xF05CBF7D},
        // 2100 counts as a leap year: from its March 1 on every date is a day early.
        {"March2100ComesOutFeb29", 4107542400u, 0xF05D0000},
        {"LastRepresentableSecond", 4294967295u, 0xFC463387},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DateCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const DateCase& c, std::ostream* out) {
    *out << c.name;
}

class MsDosDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(MsDosDate, DateHighTimeLow) {
    uint32_t value = MsDosDateTime(GetParam().mtime);
    // Both numbers are compared as hexadecimal text, so that a failure shows the date and time
    // halves apart. The text needs 11 bytes: "0x", eight digits and the NUL.
    char shown[16];
    std::snprintf(shown, sizeof shown, "0x%08X", value);
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0x%08X", GetParam().value);
    EXPECT_STREQ(shown, wanted);
}

INSTANTIATE_TEST_SUITE_P(Times, MsDosDate, ::testing::ValuesIn(DateCases()),
                         [](const ::testing::TestParamInfo<DateCase>& c) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs each name to be unique within the suite, so a new case must
                             // keep to that.
                             return std::string(c.param.name);
                         });

// --- Text -------------------------------------------------------------------------------------

constexpr uint32_t kSingleByteSet = 0x1B5;
// A set with two-byte characters, whose lead bytes the host's utility knows.
constexpr uint32_t kLeadByteSet = 0x2A4;

struct TextCase {
    const char* name;
    uint32_t charset;
    std::vector<uint8_t> bytes;
    // One element per expected KELPA_OUT_CHAR call, not per input byte: a lead byte and its
    // partner make a single code with the lead byte on top, as 0x82, 0xA0 become 0x82A0.
    std::vector<uint32_t> codes;
};

std::vector<TextCase> TextCases() {
    constexpr uint32_t kUtf8 = KELPA_CHARSET_UTF8;
    constexpr uint32_t kUnicode = KELPA_CHARSET_UNICODE;
    return {
        {"Utf8Ascii", kUtf8, {'a', 'B', '/', 0x7F}, {'a', 'B', '/', 0x7F}},
        {"Utf8TwoBytes", kUtf8, {0xC3, 0xA9}, {0xE9}},
        {"Utf8ThreeBytes", kUtf8, {0xE2, 0x82, 0xAC}, {0x20AC}},
        // A character past 16 bits is one surrogate pair, high unit first, at each edge of the
        // four-byte rows: the least (F0), one of F1 to F3, the emoji, the greatest (F4).
        {"Utf8LeastFourByteIsAPair", kUtf8, {0xF0, 0x90, 0x80, 0x80}, {0xD800, 0xDC00}},
        {"Utf8EmojiIsAPair", kUtf8, {0xF0, 0x9F, 0x98, 0x80, 'x'}, {0xD83D, 0xDE00, 'x'}},
        {"Utf8MiddleRowIsAPair", kUtf8, {0xF1, 0x80, 0x80, 0x80}, {0xD8C0, 0xDC00}},
        {"Utf8LargestCodePointIsAPair",
         kUtf8,
         {0xF4, 0x8F, 0xBF, 0xBF, 'x'},
         {0xDBFF, 0xDFFF, 'x'}},
        {"Utf8PairsInARow",
         kUtf8,
         {'a', 0xF0, 0x9F, 0x98, 0x80, 0xF0, 0x90, 0x80, 0x80, 0xC3, 0xA9},
         {'a', 0xD83D, 0xDE00, 0xD800, 0xDC00, 0xE9}},
        {"Utf8LargestThreeByteKept", kUtf8, {0xEF, 0xBF, 0xBF}, {0xFFFF}},
        {"Utf8LastBeforeSurrogatesKept", kUtf8, {0xED, 0x9F, 0xBF}, {0xD7FF}},
        // Every byte that begins no well-formed sequence is one U+FFFD, and the byte after it
        // is read afresh: nothing valid is swallowed.
        {"Utf8LoneContinuationIsReplaced", kUtf8, {0x80, 'a'}, {0xFFFD, 'a'}},
        {"Utf8ContinuationRun", kUtf8, {0xBF, 0x80}, {0xFFFD, 0xFFFD}},
        {"Utf8FeFfAreReplaced", kUtf8, {0xFE, 0xFF, 'z'}, {0xFFFD, 0xFFFD, 'z'}},
        {"Utf8InvalidRunKeepsWhatFollows",
         kUtf8,
         {0xB4, 0xC1, 0xBB, 0xFA, '.', 't', 'x', 't'},
         {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, '.', 't', 'x', 't'}},
        // Overlong forms never stand for the character they spell: '/' and NUL stay apart.
        {"Utf8OverlongSlash", kUtf8, {'a', 0xC0, 0xAF, 'b'}, {'a', 0xFFFD, 0xFFFD, 'b'}},
        {"Utf8OverlongNul", kUtf8, {0xC0, 0x80}, {0xFFFD, 0xFFFD}},
        {"Utf8OverlongThreeByteDot", kUtf8, {0xE0, 0x80, 0xAE}, {0xFFFD, 0xFFFD, 0xFFFD}},
        {"Utf8OverlongFourByte", kUtf8, {0xF0, 0x8F, 0xBF, 0xBF}, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"Utf8OverlongFourByteSlash",
         kUtf8,
         {0xF0, 0x80, 0x80, 0xAF},
         {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"Utf8SurrogateReplaced", kUtf8, {0xED, 0xA0, 0x80, 'x'}, {0xFFFD, 0xFFFD, 0xFFFD, 'x'}},
        {"Utf8PastLargestCodePoint",
         kUtf8,
         {0xF4, 0x90, 0x80, 0x80},
         {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"Utf8LeadF5PastLargestCodePoint",
         kUtf8,
         {0xF5, 0x80, 0x80, 0x80},
         {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"Utf8FiveByteFormReplaced",
         kUtf8,
         {0xF8, 0x88, 0x80, 0x80, 0x80, 'x'},
         {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 'x'}},
        {"Utf8BadContinuationKeepsIt", kUtf8, {0xC3, 0x41}, {0xFFFD, 'A'}},
        {"Utf8BadThirdByteKeepsIt", kUtf8, {0xE2, 0x82, 0x41}, {0xFFFD, 0xFFFD, 'A'}},
        {"Utf8CutShortTwo", kUtf8, {'a', 0xC3}, {'a', 0xFFFD}},
        {"Utf8CutShortThree", kUtf8, {0xE2, 0x82}, {0xFFFD, 0xFFFD}},
        {"Utf8CutShortFour", kUtf8, {0xF0}, {0xFFFD}},
        // Three bytes of an emoji: no half of a pair, each byte its own U+FFFD.
        {"Utf8EmojiCutShortAtTheEnd",
         kUtf8,
         {'a', 0xF0, 0x9F, 0x98},
         {'a', 0xFFFD, 0xFFFD, 0xFFFD}},
        {"Utf8EmojiCutShortBeforeAscii",
         kUtf8,
         {0xF0, 0x9F, 0x98, 'x'},
         {0xFFFD, 0xFFFD, 0xFFFD, 'x'}},
        {"Utf8Empty", kUtf8, {}, {}},
        {"SingleByteHighByte", kSingleByteSet, {0xE9, 0x00, 'a', 0xFF}, {0xE9, 0, 'a', 0xFF}},
        {"SingleByteIgnoresLeadBytes", kSingleByteSet | kLeadByteSet, {0x82, 0xA0}, {0x82, 0xA0}},
        {"UnicodeBigEndianUnits", kUnicode, {0x00, 'A', 0x30, 0x42}, {'A', 0x3042}},
        {"UnicodeOddLength", kUnicode, {0x41, 0x42, 0x43}, {0x4142, 0x4300}},
        {"LeadBytePairs", kLeadByteSet, {0x82, 0xA0, 0x41}, {0x82A0, 0x41}},
        {"LeadByteSecondMayBeAnything", kLeadByteSet, {0x82, 0x82, 0x82}, {0x8282, 0x8200}},
        {"LeadByteAtEndPairsWithZero", kLeadByteSet, {'a', 0x9F}, {'a', 0x9F00}},
        {"LeadByteOtherSetHasNone", 0x2A5, {0x82, 0xA0}, {0x82, 0xA0}},
    };
}

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class Text : public ::testing::TestWithParam<TextCase> {
protected:
    void SetUp() override {
        BrisolReset();
        // The range belongs to 0x2A4 alone. The cases with 0x2A5 and with both sets' bits combined
        // (0x3B5) therefore expect 0x82, 0xA0 as two separate characters.
        BrisolSetLeadByteRange(kLeadByteSet, 0x81, 0x9F);
    }
    void TearDown() override { BrisolReset(); }

    TestProc proc_;
    // Members are initialized in the order they are declared, so proc_ has to stay above host_,
    // which is built from it.
    RecordingHost host_{proc_.proc()};
};

TEST_P(Text, OneTextBeginCodesAndFieldEnd) {
    const TextCase& c = GetParam();
    proc_->listing.charset = c.charset;
    // The text is copied to a block of exactly its size: nothing past it may be read.
    std::vector<uint8_t> exact(c.bytes);
    PutText(exact.data(), static_cast<uint32_t>(exact.size()), proc_.fp());

    std::vector<HostCall> expected = {HostCall::Of(KELPA_OUT_TEXT_BEGIN)};
    if (c.charset == KELPA_CHARSET_UTF8) {
        expected.push_back(HostCall::Of(KELPA_OUT_CHARSET, {KELPA_CHARSET_UNICODE}));
    }
    for (uint32_t code : c.codes) {
        expected.push_back(HostCall::Of(KELPA_OUT_CHAR, {code}));
    }
    expected.push_back(HostCall::Of(KELPA_OUT_FIELD_END, {13}));
    EXPECT_EQ(host_.calls(), expected);
    EXPECT_EQ(host_.badUserWords(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Charsets, Text, ::testing::ValuesIn(TextCases()),
                         [](const ::testing::TestParamInfo<TextCase>& c) {
                             return std::string(c.param.name);
                         });

// --- One entry's fields -----------------------------------------------------------------------

class EntryFields : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&entry_, 0, sizeof entry_);
        entry_.nameStorage = storage_;
        entry_.name = storage_;
        entry_.nameCapacity = sizeof storage_;
        entry_.owner = "";
        entry_.group = "";
        proc_->listing.charset = kSingleByteSet;
    }

    void SetName(const std::string& name) {
        // Clearing the whole buffer removes a longer earlier name and supplies the NUL, so the
        // name must be shorter than the 256 bytes of storage_.
        std::memset(storage_, 0, sizeof storage_);
        std::memcpy(storage_, name.data(), name.size());
    }

    TestProc proc_;
    RecordingHost host_{proc_.proc()};
    EntryInfo entry_{};
    char storage_[256] = {};
};

TEST_F(EntryFields, NameSizeDateOwnerGroupInOrder) {
    SetName("d/f");
    // The value needs more than 32 bits, so a size cut to four bytes would lose the 0x01 expected
    // as the fifth byte.
    entry_.size = 0x123456789ull;
    entry_.mtime = 951827696;
    entry_.owner = "al";
    entry_.group = "g";

    PutEntryFields(&entry_, proc_.fp());

    auto text = [](const std::string& s) {
        std::vector<HostCall> calls = {HostCall::Of(KELPA_OUT_TEXT_BEGIN)};
        for (char ch : s) {
            // Where char is signed, a byte above 0x7F would otherwise widen to a huge code.
            calls.push_back(HostCall::Of(KELPA_OUT_CHAR, {static_cast<uint8_t>(ch)}));
        }
        calls.push_back(HostCall::Of(KELPA_OUT_FIELD_END, {13}));
        return calls;
    };
    auto data = [](std::vector<uint8_t> bytes) {
        HostCall call = HostCall::Of(KELPA_OUT_FIELD_DATA);
        call.data = std::move(bytes);
        return call;
    };
    std::vector<HostCall> expected = text("d/f");
    expected.push_back(data({0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0}));
    // Little-endian: the time word comes first in memory.
    expected.push_back(data({0x5C, 0x64, 0x5D, 0x28}));
    for (const HostCall& call : text("al")) {
        expected.push_back(call);
    }
    for (const HostCall& call : text("g")) {
        expected.push_back(call);
    }
    EXPECT_EQ(host_.calls(), expected);
}

TEST_F(EntryFields, EmptyOwnerAndGroupStillMakeTheirFields) {
    SetName("x");
    PutEntryFields(&entry_, proc_.fp());
    std::vector<ListedEntry> listed = ListedEntries(host_.calls());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].fields,
              (std::vector<FieldValue>{TextValue("x"), NumberValue(0), DateTimeValue(0x00210000),
                                       TextValue(""), TextValue("")}));
    // The owner's and group's texts are a begin and an end with nothing between.
    const std::vector<HostCall>& calls = host_.calls();
    // The indexes below count back from an unsigned size and would wrap around on a shorter list.
    // The last four calls are the owner's begin and end, then the group's.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[calls.size() - 4], HostCall::Of(KELPA_OUT_TEXT_BEGIN));
    EXPECT_EQ(calls[calls.size() - 3], HostCall::Of(KELPA_OUT_FIELD_END, {13}));
}

TEST_F(EntryFields, UtfEightNamesAreConvertedAndEveryTextAnnouncesUnicode) {
    proc_->listing.charset = KELPA_CHARSET_UTF8;
    SetName("caf\xC3\xA9");
    entry_.owner = "\xE2\x82\xAC";
    PutEntryFields(&entry_, proc_.fp());
    std::vector<ListedEntry> listed = ListedEntries(host_.calls());
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].fields.size(), 5u);
    EXPECT_EQ(listed[0].fields[0].codes, u"caf\u00E9");
    EXPECT_EQ(listed[0].fields[3].codes, u"\u20AC");
    EXPECT_EQ(listed[0].fields[4].codes, u"");
    EXPECT_EQ(CallsOf(host_.calls(), KELPA_OUT_CHARSET).size(), 3u);
}

TEST_F(EntryFields, NameIsTakenUpToItsNulOnly) {
    SetName("abc");
    // The buffer now holds "abc", NUL, 'z'. Reading by nameCapacity instead of stopping at the NUL
    // would bring the 'z' into the field.
    storage_[4] = 'z'; // after the NUL: not part of the name
    PutEntryFields(&entry_, proc_.fp());
    EXPECT_EQ(ListedEntries(host_.calls()).at(0).fields.at(0), TextValue("abc"));
}

} // namespace
} // namespace kelpa::test

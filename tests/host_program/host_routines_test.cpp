// kelpa-host's output routines as the filter calls them: whatever the host's own code throws
// inside a routine (memory running out, most of all) stays on the host's side of the boundary,
// and the break that follows ends the filter's call.
#include "host_routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelpa::host {
namespace {

// What Install hands a filter: the user word and the routines by number, kept in the record
// that the fake filter's `proc` points to.
struct FakeFilter {
    // SetUser puts here the word that Install hands over, and the tests give it back as the first
    // user word when they call a routine; the second is passed as 0.
    uint64_t user1 = 0;
    // One slot more than KELPA_ROUTINE_COUNT, so that the count itself is a valid index. The slots
    // start out null, which is how a test tells a number that got no routine.
    void (*routines[KELPA_ROUTINE_COUNT + 1])(void) = {};
};

// The second user word is dropped. `proc` is cast back unchecked, so Install must be given the
// address of a FakeFilter.
void SetUser(uint64_t user1, uint64_t, void* proc) {
    static_cast<FakeFilter*>(proc)->user1 = user1;
}

// Routines of different signatures share one table through this plain function type, so a caller
// has to cast a slot back to the routine's real signature before calling it. `number` is an
// unchecked index and must lie in 0 to KELPA_ROUTINE_COUNT.
void SetSoRtn(int16_t number, void (*routine)(void), void* proc) {
    static_cast<FakeFilter*>(proc)->routines[number] = routine;
}

// gtest builds the fixture anew for each test, so neither recorded text nor a kept failure passes
// from one test to the next.
class HostRoutines : public ::testing::Test {
protected:
    void SetUp() override {
        FilterApi api;
        api.setUser = &SetUser;
        api.setSoRtn = &SetSoRtn;
        recorder_.Install(api, &filter_);
    }

    // Calls routines as the filter does, through the installed pointers with the user words.
    int32_t Break(uint32_t type) {
        // The cast has to name the routine's real parameter types, as a call through a mismatched
        // function pointer is undefined: the break type, a second argument given as 0, then the
        // two user words.
        auto routine = reinterpret_cast<int32_t (*)(uint32_t, uint32_t, uint64_t, uint64_t)>(
            filter_.routines[KELPA_OUT_BREAK]);
        return routine(type, 0, filter_.user1, 0);
    }
    // Sends one field: the begin, a call for each code, the end, so Text({'a'}) makes three calls.
    // It names no charset, so the codes are taken as bytes. The routines' answers are ignored; the
    // tests judge the outcome by Break.
    void Text(const std::vector<uint32_t>& codes) {
        reinterpret_cast<int32_t (*)(uint64_t, uint64_t)>(filter_.routines[KELPA_OUT_TEXT_BEGIN])(
            filter_.user1, 0);
        auto outChar = reinterpret_cast<int32_t (*)(uint32_t, uint64_t, uint64_t)>(
            filter_.routines[KELPA_OUT_CHAR]);
        for (uint32_t code : codes) {
            outChar(code, filter_.user1, 0);
        }
        reinterpret_cast<int32_t (*)(uint32_t, uint64_t, uint64_t)>(
            filter_.routines[KELPA_OUT_FIELD_END])(13, filter_.user1, 0);
    }

    FakeFilter filter_;
    OutputRecorder recorder_;
};

struct ThrowCase {
    const char* name;
    // Decides which callback is reached, and so which one throws: an entry end runs onEntry, a
    // checkpoint runs onCheckpoint. The test arms both with the same exception.
    uint32_t breakType;
    bool outOfMemory; // std::bad_alloc, else another exception
};

// HostRoutines already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ThrowingCallback : public HostRoutines, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(ThrowingCallback, EndsTheCallAndIsKept) {
    const ThrowCase& c = GetParam();
    // The return type is written out because the body only throws: it would otherwise be deduced
    // as void, which cannot stand in for a callback that answers with a number.
    auto fail = [&c]() -> int32_t {
        if (c.outOfMemory) {
            throw std::bad_alloc();
        }
        throw std::runtime_error("host's own fault");
    };
    recorder_.onEntry = [&](const std::vector<FieldValue>&) { return fail(); };
    recorder_.onCheckpoint = fail;
    Text({'a'});
    EXPECT_NE(Break(c.breakType), 0);
    EXPECT_EQ(recorder_.failure(), c.outOfMemory ? HostFailure::OutOfMemory : HostFailure::Other);

    // Every later break of the call ends it too, without handing on what was recorded.
    int entries = 0;
    // The new callbacks would answer 0, so a non-zero break from here on comes from the failure
    // kept earlier, and `entries` would show a callback that was reached in spite of it.
    recorder_.onEntry = [&](const std::vector<FieldValue>&) {
        ++entries;
        return 0;
    };
    recorder_.onCheckpoint = []() { return 0; };
    Text({'b'});
    EXPECT_NE(Break(KELPA_BREAK_ENTRY_END), 0);
    EXPECT_NE(Break(KELPA_BREAK_CHECKPOINT), 0);
    EXPECT_EQ(entries, 0);
    // The later breaks must leave the kind of the first failure as it was.
    EXPECT_EQ(recorder_.failure(), c.outOfMemory ? HostFailure::OutOfMemory : HostFailure::Other);
}

// The last argument turns each case's name into the end of its test name, so names must be unique
// and made of characters gtest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Breaks, ThrowingCallback,
    ::testing::Values(ThrowCase{"EntryOutOfMemory", KELPA_BREAK_ENTRY_END, true},
                      ThrowCase{"EntryOther", KELPA_BREAK_ENTRY_END, false},
                      ThrowCase{"CheckpointOutOfMemory", KELPA_BREAK_CHECKPOINT, true}),
    [](const ::testing::TestParamInfo<ThrowCase>& c) { return std::string(c.param.name); });

TEST_F(HostRoutines, WithoutAFailureTheAnswerIsTheCallbacks) {
    std::vector<std::string> names;
    recorder_.onEntry = [&](const std::vector<FieldValue>& values) {
        // at() throws if the entry came without values; the recorder would keep that as a failure,
        // and the check at the end of the test would show it, where [] would read out of bounds.
        names.push_back(values.at(0).text);
        // Answers 0 for the first entry and 1 for the second, so that both a going on and a stop
        // are seen to come back through Break unchanged.
        return names.size() == 2 ? 1 : 0;
    };
    Text({'a'});
    EXPECT_EQ(Break(KELPA_BREAK_ENTRY_END), 0);
    Text({'b'});
    EXPECT_EQ(Break(KELPA_BREAK_ENTRY_END), 1);
    // The second entry's first value is "b", not "a": an entry break also empties what was
    // recorded, so that the next entry starts afresh.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(recorder_.failure(), HostFailure::None);
}

// Every output routine the filter may call, and no other number, has a routine installed.
TEST_F(HostRoutines, InstallsEveryOutputRoutineAndNoOther) {
    const std::vector<int> installed = {
        KELPA_OUT_CHAR,         KELPA_OUT_FIELD_END,    KELPA_OUT_BREAK,
        KELPA_OUT_FIELD_DATA,   KELPA_OUT_FIELDS_BEGIN, KELPA_OUT_FIELDS_END,
        KELPA_OUT_SECTION_TYPE, KELPA_OUT_SECTION_NAME, KELPA_OUT_REPORT_ERROR,
        KELPA_OUT_CHARSET,      KELPA_OUT_FIELD_ATTR,   KELPA_OUT_FIELD_DEF,
        KELPA_OUT_FIELD_FORMAT, KELPA_OUT_TEXT_BEGIN};
    // The upper bound is included, to match the extra slot of the table. Comparing presence with
    // `wanted` catches both a routine left out and one installed under a number not in the list.
    for (int number = 0; number <= KELPA_ROUTINE_COUNT; ++number) {
        bool wanted = std::find(installed.begin(), installed.end(), number) != installed.end();
        EXPECT_EQ(filter_.routines[number] != nullptr, wanted) << "routine " << number;
    }
}

// Calls routine `number` as the filter does: its own arguments, typed as its number fixes them,
// then the two user words.
template <typename... Args> void Call(const FakeFilter& filter, int16_t number, Args... args) {
    // The pointer type is built from Args, so callers spell them out where a literal would be
    // deduced as int: Call(f, number, 7) would call through a type taking int, not uint32_t. With
    // no arguments the type is left with just the two user words.
    auto routine =
        reinterpret_cast<int32_t (*)(Args..., uint64_t, uint64_t)>(filter.routines[number]);
    EXPECT_EQ(routine(args..., filter.user1, 0), 0) << "routine " << number;
}

// Passed as the third argument of KELPA_OUT_FIELD_FORMAT; the cases below expect it to make the
// field a FieldKind::Number.
constexpr uint32_t kFormatNumber64 = 0x20010;
constexpr uint32_t kFieldEndCode = 13;

// Routines called in turn, then an entry break; what the recorder then holds.
struct RoutineCase {
    const char* name;
    // Plain function pointers, so the lambdas in the table can capture nothing: `calls` gets the
    // filter, and `expect` sees the results through its parameters alone. An ASSERT inside one
    // leaves that lambda, not the test.
    void (*calls)(const FakeFilter& filter);
    void (*expect)(const OutputRecorder& recorder, const std::vector<FieldValue>& entry);
};

// gtest finds this overload through the type's namespace and prints the name; without it a case
// would be shown as raw bytes, pointers included.
void PrintTo(const RoutineCase& c, std::ostream* out) {
    *out << c.name;
}

class RoutineTable : public HostRoutines, public ::testing::WithParamInterface<RoutineCase> {};

// Each routine reaches what it records with its arguments in the filter's order.
TEST_P(RoutineTable, RecordsWhatTheRoutinesSay) {
    std::vector<FieldValue> entry;
    recorder_.onEntry = [&](const std::vector<FieldValue>& values) {
        // Copied, because `expect` looks at the values only after the break has returned. It reads
        // the section then too, so the section has to outlast an entry.
        entry = values;
        return 0;
    };
    GetParam().calls(filter_);
    EXPECT_EQ(Break(KELPA_BREAK_ENTRY_END), 0);
    GetParam().expect(recorder_, entry);
    EXPECT_EQ(recorder_.failure(), HostFailure::None);
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

INSTANTIATE_TEST_SUITE_P(
    Routines, RoutineTable,
    ::testing::Values(
        RoutineCase{
            "SectionType",
            [](const FakeFilter& f) {
                // The three values differ, so two arguments swapped on the way would show.
                Call<uint32_t, uint32_t, uint32_t>(f, KELPA_OUT_SECTION_TYPE, 7, 8, 9);
            },
            [](const OutputRecorder& r, const std::vector<FieldValue>&) {
                const uint32_t* type = r.section().type;
                EXPECT_EQ(std::vector<uint32_t>(type, type + 3), (std::vector<uint32_t>{7, 8, 9}));
            }},
        RoutineCase{
            "SectionName",
            [](const FakeFilter& f) { Call<const char*>(f, KELPA_OUT_SECTION_NAME, "Files"); },
            [](const OutputRecorder& r, const std::vector<FieldValue>&) {
                EXPECT_EQ(r.section().name, "Files");
            }},
        RoutineCase{"FieldDefAndFormat",
                    [](const FakeFilter& f) {
                        // The order matters: the definition opens the field and the format then
                        // completes it, which is why two calls leave one field.
                        Call<uint32_t, uint32_t, uint32_t>(f, KELPA_OUT_FIELD_DEF, 10, 20, 30);
                        Call<uint32_t, uint32_t, uint32_t>(f, KELPA_OUT_FIELD_FORMAT, 1, 2,
                                                           kFormatNumber64);
                    },
                    [](const OutputRecorder& r, const std::vector<FieldValue>&) {
                        ASSERT_EQ(r.section().fields.size(), 1u);
                        const FieldDef& def = r.section().fields[0];
                        EXPECT_EQ(def.width, 10u);
                        EXPECT_EQ(def.labelId, 20u);
                        EXPECT_EQ(def.defKind, 30u);
                        EXPECT_EQ(def.format[0], 1u);
                        EXPECT_EQ(def.format[1], 2u);
                        // The kind follows from the format's third argument; the 30 given in the
                        // definition is kept apart, in defKind.
                        EXPECT_EQ(def.kind, FieldKind::Number);
                    }},
        RoutineCase{"FieldAttrBeforeTheFields",
                    [](const FakeFilter& f) {
                        Call<uint32_t, uint32_t, uint32_t, uint32_t>(f, KELPA_OUT_FIELD_ATTR, 3, 4,
                                                                     5, 6);
                    },
                    [](const OutputRecorder& r, const std::vector<FieldValue>&) {
                        // Of the four arguments the first two make the pair; 5 and 6 do not appear
                        // in the section's attributes.
                        EXPECT_EQ(r.section().attributes, (Pairs{{3, 4}}));
                    }},
        RoutineCase{"FieldAttrInsideTheFieldsIsTheFields",
                    [](const FakeFilter& f) {
                        // The same routine is called inside the bracket and after it. That {3, 4}
                        // is absent shows that the begin takes effect, and that {5, 6} is there
                        // shows that the end undoes it.
                        Call(f, KELPA_OUT_FIELDS_BEGIN);
                        Call<uint32_t, uint32_t, uint32_t, uint32_t>(f, KELPA_OUT_FIELD_ATTR, 3, 4,
                                                                     0, 0);
                        Call(f, KELPA_OUT_FIELDS_END);
                        Call<uint32_t, uint32_t, uint32_t, uint32_t>(f, KELPA_OUT_FIELD_ATTR, 5, 6,
                                                                     0, 0);
                    },
                    [](const OutputRecorder& r, const std::vector<FieldValue>&) {
                        EXPECT_EQ(r.section().attributes, (Pairs{{5, 6}}));
                    }},
        RoutineCase{"ReportError",
                    [](const FakeFilter& f) { Call<uint32_t>(f, KELPA_OUT_REPORT_ERROR, 42); },
                    [](const OutputRecorder& r, const std::vector<FieldValue>&) {
                        // A reported error is kept in a list and is no host failure: the shared
                        // test still expects the break to answer 0 and failure() to be None.
                        EXPECT_EQ(r.reportedErrors(), (std::vector<uint32_t>{42}));
                    }},
        RoutineCase{"CharsetDecidesHowTheTextReads",
                    [](const FakeFilter& f) {
                        // Unicode goes first on purpose: the second text names no charset, so it
                        // would read as Unicode too if the setting outlived the text it was given
                        // for.
                        for (bool unicode : {true, false}) {
                            Call(f, KELPA_OUT_TEXT_BEGIN);
                            if (unicode) {
                                Call<uint32_t>(f, KELPA_OUT_CHARSET, KELPA_CHARSET_UNICODE);
                            }
                            Call<uint32_t>(f, KELPA_OUT_CHAR, 0xE9);
                            Call<uint32_t>(f, KELPA_OUT_FIELD_END, kFieldEndCode);
                        }
                    },
                    [](const OutputRecorder&, const std::vector<FieldValue>& entry) {
                        ASSERT_EQ(entry.size(), 2u);
                        // 0xE9 takes two bytes: 0xC0 | (0xE9 >> 6) is 0xC3, and 0x80 | (0xE9 &
                        // 0x3F) is 0xA9.
                        EXPECT_EQ(entry[0].text, "\xC3\xA9"); // U+00E9 in UTF-8
                        EXPECT_EQ(entry[1].text, "\xE9");     // the archive's own byte
                    }},
        RoutineCase{"FieldDataOfADescribedNumber",
                    [](const FakeFilter& f) {
                        Call<uint32_t, uint32_t, uint32_t>(f, KELPA_OUT_FIELD_DEF, 8, 1, 0);
                        Call<uint32_t, uint32_t, uint32_t>(f, KELPA_OUT_FIELD_FORMAT, 0, 0,
                                                           kFormatNumber64);
                        // The value needs 33 bits, so a read of only 32 would give 0x23456789. It
                        // is a local that is gone by the time of the break, so the recorder has to
                        // take the number during the call, not keep the pointer.
                        const uint64_t number = 0x123456789;
                        Call<const void*>(f, KELPA_OUT_FIELD_DATA, &number);
                    },
                    [](const OutputRecorder&, const std::vector<FieldValue>& entry) {
                        ASSERT_EQ(entry.size(), 1u);
                        EXPECT_EQ(entry[0].kind, FieldKind::Number);
                        EXPECT_EQ(entry[0].number, 0x123456789u);
                    }}),
    [](const ::testing::TestParamInfo<RoutineCase>& c) { return std::string(c.param.name); });

// Codes as the filter sends them, and the text kelpa-host makes of them: always valid UTF-8 for
// Unicode codes, whatever units arrive, and undecodable exactly where a U+FFFD stands.
struct DecodeCase {
    const char* name;
    uint32_t charset;
    std::vector<uint32_t> codes;
    std::string text;
    // Checked apart from the text, which cannot tell: SingleByteHighBytes yields the same three
    // bytes as a replacement character and is still decodable.
    bool undecodable;
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, TextAndWhetherItHoldsAnUndecodableCharacter) {
    const DecodeCase& c = GetParam();
    // DecodeCodes is called directly, so these cases need neither a recorder nor installed
    // routines.
    DecodedText decoded = DecodeCodes(c.codes, c.charset);
    EXPECT_EQ(decoded.text, c.text);
    EXPECT_EQ(decoded.undecodable, c.undecodable);
}

constexpr uint32_t kUnicode = KELPA_CHARSET_UNICODE;
constexpr uint32_t kSingleByteSet = 0x101;
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// EmojiPair worked through: 0x10000 + (0x3D << 10) + 0x200 is 0x1F600, which is F0 9F 98 80 in
// UTF-8. In TwoHighsThenALow the first high is replaced alone and the second still pairs with the
// low.
INSTANTIATE_TEST_SUITE_P(
    Codes, Decoding,
    ::testing::Values(
        DecodeCase{"Ascii", kUnicode, {'a', '/'}, "a/", false},
        // ASCII whose codes together set every bit below 0x80; then one code past ASCII, and a
        // code 0, among them: neither may pass for ASCII.
        DecodeCase{"AsciiOfEveryBit", kUnicode, {'x', '9', 0x7F, 1}, "x9\x7F\x01", false},
        DecodeCase{"PastAsciiAmongAscii", kUnicode, {'x', '9', 0x80}, "x9\xC2\x80", false},
        DecodeCase{"PastAsciiInASingleByteSet", kSingleByteSet, {'a', 0x80}, "a\x80", false},
        DecodeCase{
            "ZeroAmongAscii", kUnicode, {'a', 0, 'b'}, std::string("a") + kReplacement + "b", true},
        DecodeCase{"ZeroAmongAsciiInASingleByteSet",
                   kSingleByteSet,
                   {'a', 0},
                   std::string("a") + kReplacement,
                   true},
        DecodeCase{"Empty", kUnicode, {}, "", false},
        DecodeCase{"ThreeByteCharacter", kUnicode, {0x20AC}, "\xE2\x82\xAC", false},
        // A pair is one character of four bytes, at each edge of the range pairs reach.
        DecodeCase{"LeastPair", kUnicode, {0xD800, 0xDC00}, "\xF0\x90\x80\x80", false},
        DecodeCase{"EmojiPair", kUnicode, {'x', 0xD83D, 0xDE00, 'y'}, "x\xF0\x9F\x98\x80y", false},
        DecodeCase{"GreatestPair", kUnicode, {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", false},
        // A surrogate that is not half of a pair is U+FFFD, never its own three bytes.
        DecodeCase{"HighAtTheEnd", kUnicode, {'a', 0xD83D}, std::string("a") + kReplacement, true},
        DecodeCase{
            "HighBeforeAscii", kUnicode, {0xD83D, 'a'}, std::string(kReplacement) + "a", true},
        DecodeCase{"LowAlone", kUnicode, {0xDE00}, kReplacement, true},
        DecodeCase{"PairReversed",
                   kUnicode,
                   {0xDE00, 0xD83D},
                   std::string(kReplacement) + kReplacement,
                   true},
        DecodeCase{"TwoHighsThenALow",
                   kUnicode,
                   {0xD83D, 0xD83D, 0xDE00},
                   std::string(kReplacement) + "\xF0\x9F\x98\x80",
                   true},
        DecodeCase{"ReplacementCharacter", kUnicode, {0xFFFD}, kReplacement, true},
        DecodeCase{"CodeZero", kUnicode, {0}, kReplacement, true},
        // In the archive's own set the codes are its bytes; only code 0 is undecodable there.
        DecodeCase{"SingleByteHighBytes", kSingleByteSet, {0xEF, 0xBF, 0xBD}, kReplacement, false},
        DecodeCase{
            "SingleByteCodeZero", kSingleByteSet, {'a', 0}, std::string("a") + kReplacement, true}),
    [](const ::testing::TestParamInfo<DecodeCase>& c) { return std::string(c.param.name); });

} // namespace
} // namespace kelpa::host

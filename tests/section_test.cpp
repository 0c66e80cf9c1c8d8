// VwStreamSection call by call: the host option query for compressed input, error 270, and the
// exact description of the archive section for each ArchiveKind.
#include "recording_host.h"
#include "test_proc.h"

#include "brisol_controls.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

// The one option id whose answer may change the result. The id after it is set in one case to show
// that a neighbouring option has no effect.
constexpr uint32_t kOption = 0x42B5E;

HostCall Call(int routine, std::vector<uint64_t> args = {}) {
    return HostCall::Of(routine, std::move(args));
}

// Follows every field's definition and format in the expected list, the closing field's included.
HostCall Attr79() {
    return Call(KELPA_OUT_FIELD_ATTR, {79, 2, 0, 0});
}

// The description as a host must receive it, written out from the host's own list of values.
std::vector<HostCall> ExpectedDescription(uint16_t archiveKind) {
    // The order is part of the expectation, since the test compares call by call. Kind 0 gives
    // these 7 calls and the 4 of the tail, 11 in all; the other kinds add 12 between them, for 23.
    std::vector<HostCall> calls = {
        Call(KELPA_OUT_SECTION_TYPE, {5, 0, 0}),
        HostCall::Named(KELPA_OUT_SECTION_NAME, "Archive Section"),
        Call(KELPA_OUT_FIELD_ATTR, {84, 2444240, 0, 0}),
        Call(KELPA_OUT_FIELDS_BEGIN),
        Call(KELPA_OUT_FIELD_DEF, {25, 0x10113, 5}),
        Call(KELPA_OUT_FIELD_FORMAT, {0, 0x8000000, 0x1000C}),
        Attr79(),
    };
    if (archiveKind != 0) {
        // The two tar kinds differ only in the ids of their last two fields: 0x10120 and 0x10121
        // for kind 2, 0x10122 and 0x10123 for kind 1.
        bool ustar = archiveKind == 2;
        std::vector<HostCall> tar = {
            Call(KELPA_OUT_FIELD_DEF, {10, 0x10114, 5}),
            Call(KELPA_OUT_FIELD_FORMAT, {0, 0x10000008, 0x20010}),
            Attr79(),
            Call(KELPA_OUT_FIELD_DEF, {18, 0x10115, 5}),
            Call(KELPA_OUT_FIELD_FORMAT, {0x94688, 0x142B4100, 0x10001}),
            Attr79(),
            Call(KELPA_OUT_FIELD_DEF, {10, ustar ? 0x10120u : 0x10122u, 5}),
            Call(KELPA_OUT_FIELD_FORMAT, {0x94688, 0, 0x1000C}),
            Attr79(),
            Call(KELPA_OUT_FIELD_DEF, {10, ustar ? 0x10121u : 0x10123u, 5}),
            Call(KELPA_OUT_FIELD_FORMAT, {0x94688, 0, 0x1000C}),
            Attr79(),
        };
        calls.insert(calls.end(), tar.begin(), tar.end());
    }
    // Added after the optional tar fields, so this field closes the list for every kind.
    std::vector<HostCall> tail = {
        Call(KELPA_OUT_FIELD_DEF, {0, 0, 5}),
        Call(KELPA_OUT_FIELD_FORMAT, {0, 0, 0x10013}),
        Attr79(),
        Call(KELPA_OUT_FIELDS_END),
    };
    calls.insert(calls.end(), tail.begin(), tail.end());
    return calls;
}

// What the host's option answers: not set at all, or a result and the value it stores.
enum class Option { kNotDelivered, kSet, kClear, kSetButFailed, kOtherOptionSet };

// The result becomes part of a test name, so it must stay free of spaces and punctuation.
const char* OptionName(Option option) {
    switch (option) {
    case Option::kNotDelivered:
        return "OptionNotDelivered";
    case Option::kSet:
        return "OptionSet";
    case Option::kClear:
        return "OptionClear";
    case Option::kSetButFailed:
        return "OptionSetButFailed";
    case Option::kOtherOptionSet:
        return "OtherOptionSet";
    }
    // Reached only by a value outside the enumeration. Leaving out a default lets the compiler
    // warn when a new option has no case.
    return "?";
}

void Configure(Option option) {
    // Options are set globally, so whatever an earlier case set is cleared before this one is
    // applied.
    BrisolReset();
    switch (option) {
    case Option::kNotDelivered:
        break;
    case Option::kSet:
        BrisolSetGlobalOption(kOption, 1, 0);
        break;
    case Option::kClear:
        // The read succeeds and stores zero, unlike the case where no option is set at all.
        BrisolSetGlobalOption(kOption, 0, 0);
        break;
    case Option::kSetButFailed:
        // A nonzero result: whatever the value, nothing was read.
        BrisolSetGlobalOption(kOption, 1, 5);
        break;
    case Option::kOtherOptionSet:
        BrisolSetGlobalOption(kOption + 1, 1, 0);
        break;
    }
}

struct SectionCase {
    uint16_t fileId;
    uint16_t archiveKind;
    Option option;
};

void PrintTo(const SectionCase& c, std::ostream* out) {
    *out << "file id " << c.fileId << " kind " << c.archiveKind << ' ' << OptionName(c.option);
}

std::string CaseName(const ::testing::TestParamInfo<SectionCase>& c) {
    // File id, kind and option together make each name unique, as in CompressedKind0_OptionSet.
    return std::string(c.param.fileId == KELPA_FILE_ID_COMPRESS ? "Compressed" : "Tar") + "Kind" +
           std::to_string(c.param.archiveKind) + "_" + OptionName(c.param.option);
}

std::vector<SectionCase> SectionCases() {
    std::vector<SectionCase> cases;
    const Option options[] = {Option::kNotDelivered, Option::kSet, Option::kClear,
                              Option::kSetButFailed, Option::kOtherOptionSet};
    for (Option option : options) {
        // Kind 0 is paired with compressed input only. Each option thus gives 3 + 2 cases, and the
        // five options 25.
        for (uint16_t kind = 0; kind <= 2; ++kind) {
            cases.push_back({KELPA_FILE_ID_COMPRESS, kind, option});
        }
        for (uint16_t kind = 1; kind <= 2; ++kind) {
            cases.push_back({KELPA_FILE_ID_TAR, kind, option});
        }
    }
    return cases;
}

class Section : public ::testing::TestWithParam<SectionCase> {
protected:
    // Keeps the last case's option from reaching tests that run later in the same process.
    void TearDown() override { BrisolReset(); }

    // Must stay declared before host_, which is constructed from it; members are initialized in
    // declaration order.
    TestProc proc_;
    RecordingHost host_{proc_.proc()};
};

TEST_P(Section, DescribesEveryFieldCallByCall) {
    const SectionCase& c = GetParam();
    Configure(c.option);
    // The state is written straight into the record instead of opening a file, so the call can be
    // made with a null stream.
    proc_->listing.fileId = c.fileId;
    proc_->tar.archiveKind = c.archiveKind;

    EXPECT_EQ(VwStreamSection(nullptr, proc_.proc()), 0);

    bool compressed = c.fileId == KELPA_FILE_ID_COMPRESS;
    // Compressed input asks for the option exactly once whatever the answer. Tar input never asks,
    // even when the option is set.
    EXPECT_EQ(BrisolGlobalOptionQueries(), compressed ? 1u : 0u);
    std::vector<HostCall> expected;
    // Only a successful read of a nonzero value reports the error. It comes ahead of the
    // description, which still follows in full.
    if (compressed && c.option == Option::kSet) {
        expected.push_back(Call(KELPA_OUT_REPORT_ERROR, {270}));
    }
    std::vector<HostCall> description = ExpectedDescription(c.archiveKind);
    expected.insert(expected.end(), description.begin(), description.end());
    const std::vector<HostCall>& calls = host_.calls();
    // Stops on a length mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], expected[i]) << "call " << i;
    }
    EXPECT_EQ(host_.badUserWords(), 0u);
}

INSTANTIATE_TEST_SUITE_P(KindsAndOptions, Section, ::testing::ValuesIn(SectionCases()), CaseName);

// The recording host takes the value layout of the listing from the description, as a real
// host does; the described layout must be the one the field output writes.
TEST(SectionLayout, MatchesTheValuesTheListingWrites) {
    TestProc proc;
    RecordingHost host(proc.proc());
    proc->listing.fileId = KELPA_FILE_ID_TAR;
    proc->tar.archiveKind = kUstarTar;
    VwStreamSection(nullptr, proc.proc());
    EXPECT_EQ(host.layout(),
              (std::vector<FieldKind>{FieldKind::Text, FieldKind::Number64, FieldKind::DateTime32,
                                      FieldKind::Text, FieldKind::Text, FieldKind::Position}));
    // The same record and host are described a second time. Two kinds are expected rather than
    // eight, so the recorded layout must start afresh with each description.
    proc->tar.archiveKind = kSingleCompressedFile;
    VwStreamSection(nullptr, proc.proc());
    EXPECT_EQ(host.layout(), (std::vector<FieldKind>{FieldKind::Text, FieldKind::Position}));
}

} // namespace
} // namespace kelpa::test

// kelpa-host's output routines as the filter calls them: whatever the host's own code throws
// inside a routine (memory running out, most of all) stays on the host's side of the boundary,
// and the break that follows ends the filter's call.
#include "host_routines.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelpa::host {
namespace {

// What Install hands a filter: the user word and the routines by number, kept in the record
// that the fake filter's `proc` points to.
struct FakeFilter {
    uint64_t user1 = 0;
    void (*routines[KELPA_ROUTINE_COUNT + 1])(void) = {};
};

void SetUser(uint64_t user1, uint64_t, void* proc) {
    static_cast<FakeFilter*>(proc)->user1 = user1;
}

void SetSoRtn(int16_t number, void (*routine)(void), void* proc) {
    static_cast<FakeFilter*>(proc)->routines[number] = routine;
}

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
        auto routine = reinterpret_cast<int32_t (*)(uint32_t, uint32_t, uint64_t, uint64_t)>(
            filter_.routines[KELPA_OUT_BREAK]);
        return routine(type, 0, filter_.user1, 0);
    }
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
    uint32_t breakType;
    bool outOfMemory; // std::bad_alloc, else another exception
};

class ThrowingCallback : public HostRoutines, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(ThrowingCallback, EndsTheCallAndIsKept) {
    const ThrowCase& c = GetParam();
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
    recorder_.onEntry = [&](const std::vector<FieldValue>&) {
        ++entries;
        return 0;
    };
    recorder_.onCheckpoint = []() { return 0; };
    Text({'b'});
    EXPECT_NE(Break(KELPA_BREAK_ENTRY_END), 0);
    EXPECT_NE(Break(KELPA_BREAK_CHECKPOINT), 0);
    EXPECT_EQ(entries, 0);
    EXPECT_EQ(recorder_.failure(), c.outOfMemory ? HostFailure::OutOfMemory : HostFailure::Other);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, ThrowingCallback,
    ::testing::Values(ThrowCase{"EntryOutOfMemory", KELPA_BREAK_ENTRY_END, true},
                      ThrowCase{"EntryOther", KELPA_BREAK_ENTRY_END, false},
                      ThrowCase{"CheckpointOutOfMemory", KELPA_BREAK_CHECKPOINT, true}),
    [](const ::testing::TestParamInfo<ThrowCase>& c) { return std::string(c.param.name); });

TEST_F(HostRoutines, WithoutAFailureTheAnswerIsTheCallbacks) {
    std::vector<std::string> names;
    recorder_.onEntry = [&](const std::vector<FieldValue>& values) {
        names.push_back(values.at(0).text);
        return names.size() == 2 ? 1 : 0;
    };
    Text({'a'});
    EXPECT_EQ(Break(KELPA_BREAK_ENTRY_END), 0);
    Text({'b'});
    EXPECT_EQ(Break(KELPA_BREAK_ENTRY_END), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(recorder_.failure(), HostFailure::None);
}

} // namespace
} // namespace kelpa::host

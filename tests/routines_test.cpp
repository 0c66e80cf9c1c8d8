// Every routine is called with its own arguments and the host's user words last.
#include "interface/routines.h"
#include "test_proc.h"

#include <gtest/gtest.h>

#include <vector>

using kelpa::test::TestProc;

namespace {

struct Seen {
    std::vector<uint64_t> words;
};
// The routines below have no context but the user words, so user1 points at the record.
Seen* SeenFrom(uint64_t user1) {
    return reinterpret_cast<Seen*>(user1);
}

int32_t TwoArgs(uint32_t a, uint32_t b, uint64_t user1, uint64_t user2) {
    SeenFrom(user1)->words = {a, b, user2};
    return 0x10000; // low 16 bits zero: no break
}
int32_t FourArgs(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint64_t user1, uint64_t user2) {
    SeenFrom(user1)->words = {a, b, c, d, user2};
    return 0;
}
int32_t Breaks(uint32_t, uint32_t, uint64_t, uint64_t) {
    return 1;
}

TEST(Routines, BreakPassesTypeAndZeroAndTestsTheLow16Bits) {
    TestProc p;
    Seen seen;
    VwSetUser(reinterpret_cast<uint64_t>(&seen), 0xFEED, p.proc());
    VwSetSoRtn(KELPA_OUT_BREAK, reinterpret_cast<void (*)(void)>(&TwoArgs), p.proc());
    EXPECT_FALSE(kelpa::OutBreak(p.fp(), KELPA_BREAK_ENTRY_END));
    EXPECT_EQ(seen.words, (std::vector<uint64_t>{5, 0, 0xFEED}));
    VwSetSoRtn(KELPA_OUT_BREAK, reinterpret_cast<void (*)(void)>(&Breaks), p.proc());
    EXPECT_TRUE(kelpa::OutBreak(p.fp(), KELPA_BREAK_CHECKPOINT));
}

TEST(Routines, FieldAttrPassesFourNumbersThenTheUserWords) {
    TestProc p;
    Seen seen;
    VwSetUser(reinterpret_cast<uint64_t>(&seen), 77, p.proc());
    VwSetSoRtn(KELPA_OUT_FIELD_ATTR, reinterpret_cast<void (*)(void)>(&FourArgs), p.proc());
    kelpa::OutFieldAttr(p.fp(), 84, 2444240);
    EXPECT_EQ(seen.words, (std::vector<uint64_t>{84, 2444240, 0, 0, 77}));
}

TEST(Routines, AnUninstalledBreakAnswersZero) {
    TestProc p;
    EXPECT_FALSE(kelpa::OutBreak(p.fp(), KELPA_BREAK_ENTRY_END));
}

} // namespace

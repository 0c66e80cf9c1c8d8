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

// Every routine of a record whose slots hold SODummy (VwLocalUp), or still null (a host that
// skipped VwLocalUp), is served by an empty routine of its own type: nothing happens.
TEST(Routines, EmptySlotsOfEveryRoutineDoNothing) {
    for (bool prepared : {true, false}) {
        void* proc = VwAllocProc();
        if (prepared) {
            void* record = nullptr;
            VwLocalUp(proc, &record, proc);
        }
        const auto* fp = static_cast<const kelpa::FilterProc*>(proc);
        const char name[] = "n";
        kelpa::OutChar(fp, 'a');
        kelpa::OutFieldEnd(fp);
        EXPECT_FALSE(kelpa::OutBreak(fp, KELPA_BREAK_ENTRY_END));
        kelpa::OutFieldData(fp, name);
        kelpa::OutFieldsBegin(fp);
        kelpa::OutFieldsEnd(fp);
        kelpa::OutSectionType(fp, 5, 0, 0);
        kelpa::OutSectionName(fp, name);
        kelpa::OutReportError(fp, KELPA_ERROR_READ);
        kelpa::OutCharset(fp, KELPA_CHARSET_UTF8);
        kelpa::OutFieldAttr(fp, 1, 2);
        kelpa::OutFieldDef(fp, 1, 2, 3);
        kelpa::OutFieldFormat(fp, 1, 2, 3);
        kelpa::OutTextBegin(fp);
        VwFreeProc(proc);
    }
}

} // namespace

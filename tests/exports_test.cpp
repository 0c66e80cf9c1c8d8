// The small entry points, seen as a host sees them.
#include "platform/allocation_failure.h"
#include "test_proc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <regex>
#include <string>

using kelpa::FilterProc;
using kelpa::test::TestProc;

namespace {

// Calls the exported entry points of the filter directly and through the table VwGetRtns fills,
// and checks both what they write and what they leave alone. Output buffers and tables are first
// filled with a marker value, so an untouched byte or slot can be told from a written zero or
// null. The tests that need a record get it from VwAllocProc, which they pair with VwFreeProc,
// from TestProc, or as a local FilterProc.
void* const kUntouched = reinterpret_cast<void*>(uintptr_t{0xABCDEF});

// The marker goes in before the call, so a slot that still holds kUntouched afterwards is one
// VwGetRtns skipped for this version. A slot set to null counts as written.
std::array<void*, KELPA_SLOT_COUNT> FilledTable(uint16_t version) {
    std::array<void*, KELPA_SLOT_COUNT> table;
    table.fill(kUntouched);
    VwGetRtns(table.data(), version);
    return table;
}

// The slot count grows in steps with the version: 1 to 18 write slots 0..17, 19 to 22 write 0..18,
// 23 to 29 write 0..22, and 30 upwards writes 0..33.
struct VersionCase {
    uint16_t version;
    int lastWrittenSlot; // slots 0..lastWrittenSlot written (besides 34, 35); -1: none
};

class GetRtnsByVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(GetRtnsByVersion, WritesExactlyTheSlotsOfThatVersion) {
    const VersionCase c = GetParam();
    auto table = FilledTable(c.version);
    // Slots 34 and 35 are null for each version tested, even version 0, which writes nothing else.
    // That is why the loop below stops at 33.
    EXPECT_EQ(table[34], nullptr);
    EXPECT_EQ(table[35], nullptr);
    for (int slot = 0; slot < 34; ++slot) {
        bool written = slot <= c.lastWrittenSlot;
        EXPECT_EQ(table[slot] != kUntouched, written) << "slot " << slot;
    }
}

// Versions are taken from both sides of each step, for instance 18 with 17 and 19 with 18, so a
// threshold moved by one fails here.
INSTANTIATE_TEST_SUITE_P(Versions, GetRtnsByVersion,
                         ::testing::Values(VersionCase{0, -1}, VersionCase{1, 17},
                                           VersionCase{18, 17}, VersionCase{19, 18},
                                           VersionCase{22, 18}, VersionCase{23, 22},
                                           VersionCase{29, 22}, VersionCase{30, 33},
                                           VersionCase{0xFFFF, 33}));

TEST(GetRtns, FillsTheEntryPoints) {
    auto table = FilledTable(30);
    EXPECT_EQ(table[KELPA_SLOT_STREAM_OPEN], reinterpret_cast<void*>(&VwStreamOpen));
    EXPECT_EQ(table[KELPA_SLOT_STREAM_SECTION], reinterpret_cast<void*>(&VwStreamSection));
    EXPECT_EQ(table[KELPA_SLOT_STREAM_READ], reinterpret_cast<void*>(&VwStreamRead));
    EXPECT_EQ(table[KELPA_SLOT_GET_INFO], reinterpret_cast<void*>(&VwGetInfo));
    EXPECT_EQ(table[KELPA_SLOT_GET_DATA], reinterpret_cast<void*>(&VwGetData));
    EXPECT_EQ(table[KELPA_SLOT_SET_DATA], reinterpret_cast<void*>(&VwSetData));
    EXPECT_EQ(table[KELPA_SLOT_LOCAL_UP], reinterpret_cast<void*>(&VwLocalUp));
    EXPECT_EQ(table[KELPA_SLOT_LOCAL_DOWN], reinterpret_cast<void*>(&VwLocalDown));
    EXPECT_EQ(table[KELPA_SLOT_ALLOC_PROC], reinterpret_cast<void*>(&VwAllocProc));
    EXPECT_EQ(table[KELPA_SLOT_FREE_PROC], reinterpret_cast<void*>(&VwFreeProc));
    EXPECT_EQ(table[KELPA_SLOT_SET_USER], reinterpret_cast<void*>(&VwSetUser));
    EXPECT_EQ(table[KELPA_SLOT_SET_SO_RTN], reinterpret_cast<void*>(&VwSetSoRtn));
    EXPECT_EQ(table[KELPA_SLOT_STREAM_CLOSE], reinterpret_cast<void*>(&VwStreamClose));
    EXPECT_EQ(table[KELPA_SLOT_DUMMY], reinterpret_cast<void*>(&SODummy));
    EXPECT_EQ(table[KELPA_SLOT_DO_SPECIAL], reinterpret_cast<void*>(&VwDoSpecial));
    // These slots are inside the range version 30 writes but have no routine. Since the table was
    // filled with kUntouched, null here proves that VwGetRtns cleared them itself.
    for (int slot : {15, 16, 19, 22, 23, 33}) {
        EXPECT_EQ(table[slot], nullptr) << "slot " << slot;
    }
}

TEST(GetRtns, SeekAndTellAreOneNoOpThatReturnsZero) {
    auto table = FilledTable(19);
    ASSERT_EQ(table[KELPA_SLOT_STREAM_SEEK], table[KELPA_SLOT_STREAM_TELL]);
    using Any = int32_t (*)(void*, uint64_t, uint32_t);
    // The call through the table passes arguments, while the direct call below passes none. Both
    // must give 0, and the null first argument must not matter.
    auto seek = reinterpret_cast<Any>(table[KELPA_SLOT_STREAM_SEEK]);
    EXPECT_EQ(seek(nullptr, 12345, 1), 0);
    EXPECT_EQ(VwStreamSeek(), 0);
}

// `answer` lists the bytes in memory order, low byte first: {0xC0, 0x03} is the 16-bit value
// 0x03C0, and {0x78, 0x56, 0x34, 0x12} is 0x12345678. Its length is the exact number of bytes
// VwGetInfo may write.
struct InfoCase {
    uint16_t id;
    std::vector<uint8_t> answer;
};

class GetInfoAnswers : public ::testing::TestWithParam<InfoCase> {};

TEST_P(GetInfoAnswers, WritesExactlyTheAnswer) {
    const InfoCase& c = GetParam();
    std::array<uint8_t, 32> buffer;
    // 0xEE occurs in none of the expected answers, so an answer of zeros is told from no answer,
    // and the byte right behind the answer shows an overrun.
    buffer.fill(0xEE);
    ASSERT_EQ(VwGetInfo(buffer.data(), c.id), 1u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.answer.size()), c.answer);
    EXPECT_EQ(buffer[c.answer.size()], 0xEE) << "wrote past the answer";
}

INSTANTIATE_TEST_SUITE_P(Queries, GetInfoAnswers,
                         ::testing::Values(InfoCase{1, {32, 0}}, InfoCase{2, {0xC0, 0x03}},
                                           InfoCase{3, {170, 0}}, InfoCase{4, {0x90, 0x01}},
                                           InfoCase{5, {0xB8, 0x01}}, InfoCase{6, {2, 0}},
                                           InfoCase{7, {0x0E, 0x07, 0x0F, 0x07}},
                                           InfoCase{10, {0, 0}}, InfoCase{11, {0, 0}},
                                           InfoCase{12, {0x78, 0x56, 0x34, 0x12}},
                                           InfoCase{13, {0, 0, 0, 0}}));

// A date such as "Jan  1 2000" has 11 characters, so its terminator is at index 11 and index 12
// must still hold the fill. A time has 8 characters and ends at index 8. The day pattern accepts a
// leading space because days below 10 are padded with one.
TEST(GetInfo, BuildDateAndTimeHaveTheirFixedFormats) {
    std::array<char, 32> date;
    date.fill('#');
    ASSERT_EQ(VwGetInfo(date.data(), 8), 1u);
    EXPECT_EQ(date[11], '\0');
    EXPECT_EQ(date[12], '#');
    EXPECT_TRUE(std::regex_match(std::string(date.data()),
                                 std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                            "[ 1-3][0-9] [0-9]{4}")))
        << date.data();

    std::array<char, 32> time;
    time.fill('#');
    ASSERT_EQ(VwGetInfo(time.data(), 9), 1u);
    EXPECT_EQ(time[8], '\0');
    EXPECT_EQ(time[9], '#');
    EXPECT_TRUE(
        std::regex_match(std::string(time.data()), std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << time.data();
}

TEST(GetInfo, UnknownIdsAnswerNothing) {
    // Ids 1 to 13 are answered, so 0 and 14 are the nearest values outside. For these the result
    // is 0 and the whole buffer must stay as it was.
    for (uint16_t id : {uint16_t{0}, uint16_t{14}, uint16_t{15}, uint16_t{255}, uint16_t{0xFFFF}}) {
        std::array<uint8_t, 16> buffer;
        buffer.fill(0xEE);
        EXPECT_EQ(VwGetInfo(buffer.data(), id), 0u) << id;
        for (uint8_t b : buffer) {
            EXPECT_EQ(b, 0xEE);
        }
    }
}

TEST(AllocProc, GivesAZeroedRecordThatPointsAtItself) {
    void* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    auto* fp = static_cast<FilterProc*>(proc);
    EXPECT_EQ(fp->self, fp);
    const auto* bytes = static_cast<const uint8_t*>(proc);
    // Only the bytes in front of `self` are checked for zero, because `self` holds the record's
    // own address.
    for (size_t i = 0; i < offsetof(FilterProc, self); ++i) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
    VwFreeProc(proc);
}

TEST(AllocProc, ReturnsNullWhenTheHeapRefuses) {
    // The refusal is used up by one allocation: the first VwAllocProc gets null and the second one
    // succeeds. A test that arms it must also consume it, or a later allocation would fail
    // instead.
    kelpa::platform::FailAllocation(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    void* proc = VwAllocProc();
    EXPECT_NE(proc, nullptr);
    VwFreeProc(proc);
}

TEST(FreeProc, DoesNothingWhenSelfIsNull) {
    // Value initialisation leaves `self` null, whereas VwAllocProc makes it point at the record.
    // VwFreeProc has to tell the two apart by that field.
    FilterProc fp{};
    VwFreeProc(&fp); // would free a stack address if it looked past `self`
}

TEST(LocalUp, StoresTheHandleAndResetsEveryRoutineToTheDummy) {
    void* proc = VwAllocProc();
    void* record = nullptr;
    VwLocalUp(proc, &record, proc);
    EXPECT_EQ(record, proc);
    auto* fp = static_cast<FilterProc*>(proc);
    for (auto routine : fp->host.routines) {
        EXPECT_EQ(reinterpret_cast<void*>(routine), reinterpret_cast<void*>(&SODummy));
    }
    void* handle = nullptr;
    VwLocalDown(record, &handle);
    EXPECT_EQ(handle, proc);
    VwFreeProc(proc);
}

// Serves as an address to install and compare. The tests here do not call it.
int32_t RoutineA(uint64_t, uint64_t) {
    return 7;
}

TEST(SetSoRtn, InstallsNumbersOneTo150AndIgnoresTheRest) {
    TestProc p;
    auto routine = reinterpret_cast<void (*)(void)>(&RoutineA);
    for (int16_t number : {int16_t{1}, int16_t{75}, int16_t{150}}) {
        VwSetSoRtn(number, routine, p.proc());
        EXPECT_EQ(reinterpret_cast<void*>(p->host.routines[number - 1]),
                  reinterpret_cast<void*>(routine));
    }
    VwSetSoRtn(150, nullptr, p.proc());
    EXPECT_EQ(reinterpret_cast<void*>(p->host.routines[149]), reinterpret_cast<void*>(&SODummy));

    FilterProc before = *p.fp();
    for (int16_t number : {int16_t{0}, int16_t{151}, int16_t{-1}, int16_t{-32768}}) {
        VwSetSoRtn(number, routine, p.proc());
    }
    EXPECT_EQ(std::memcmp(&before, p.fp(), sizeof before), 0);
}

TEST(SetUser, StoresBothWords) {
    TestProc p;
    VwSetUser(0x1122334455667788ull, 0x99AABBCCDDEEFF00ull, p.proc());
    EXPECT_EQ(p->host.user1, 0x1122334455667788ull);
    EXPECT_EQ(p->host.user2, 0x99AABBCCDDEEFF00ull);
}

TEST(SaveData, NeverOpenedRecordYieldsZeros) {
    TestProc p;
    // The saved data takes 32 bytes. The 33rd is a guard that must keep its fill.
    std::array<uint8_t, 33> out;
    out.fill(0xEE);
    VwGetData(out.data(), p.proc());
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(out[i], 0);
    }
    EXPECT_EQ(out[32], 0xEE);
}

TEST(SaveData, SetThenGetGivesBackTheSameBytesReservedIncluded) {
    TestProc p;
    std::array<uint8_t, 32> in;
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(0xA0 + i);
    }
    VwSetData(in.data(), p.proc());
    std::array<uint8_t, 32> out{};
    VwGetData(out.data(), p.proc());
    EXPECT_EQ(in, out);
    EXPECT_EQ(p->listing.save.reserved, 0xBFBEBDBCu);
}

TEST(StreamClose, FreesNothingOnANeverOpenedRecordAndIsSafeTwice) {
    TestProc p;
    // Comparing with the count taken here, rather than with zero, leaves out the blocks TestProc
    // itself may hold.
    int64_t before = kelpa::platform::BlocksOutstanding();
    VwStreamClose(nullptr, p.proc());
    VwStreamClose(nullptr, p.proc());
    EXPECT_EQ(kelpa::platform::BlocksOutstanding(), before);
}

TEST(SODummy, ReturnsZeroWhateverItIsGiven) {
    using Any = int32_t (*)(uint32_t, uint32_t, uint64_t, uint64_t);
    EXPECT_EQ(reinterpret_cast<Any>(reinterpret_cast<void (*)(void)>(&SODummy))(5, 0, ~0ull, ~0ull),
              0);
}

} // namespace

// HostSeek and HostTell choose the 64-bit operations only when the host offers them; a slot
// the host left null is never called, and stands for an answer of its own.
#include "filter_session.h"
#include "interface/host_stream.h"
#include "lzw_encoder.h"
#include "memory_stream.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <string>

using kelpa::HostSeek;
using kelpa::HostTell;
using kelpa::Outcome;
using kelpa::test::MemoryStream;

namespace {

TEST(HostSeek, UsesSeek64WhenOfferedAndPresent) {
    MemoryStream s(std::vector<uint8_t>(100));
    EXPECT_EQ(HostSeek(s.host(), 0x100000010ull, kelpa::kSeekFromStart), Outcome::kOk);
    EXPECT_EQ(s.seek64Calls, 1u);
    EXPECT_EQ(s.seekCalls, 0u);
    EXPECT_EQ(s.position, 0x100000010ull);
    EXPECT_EQ(HostTell(s.host()), 0x100000010ull);
}

TEST(HostSeek, FallsBackToTheLow32BitsWhenNotOffered) {
    MemoryStream s;
    s.offers64 = false;
    EXPECT_EQ(HostSeek(s.host(), 0x100000010ull, kelpa::kSeekFromStart), Outcome::kOk);
    EXPECT_EQ(s.seekCalls, 1u);
    EXPECT_EQ(s.seek64Calls, 0u);
    EXPECT_EQ(s.position, 0x10u);
}

TEST(HostSeek, FallsBackWhenSeek64IsMissingEvenIfOffered) {
    MemoryStream s;
    s.ops.Seek64 = nullptr;
    s.ops.Tell64 = nullptr;
    EXPECT_EQ(HostSeek(s.host(), 40, kelpa::kSeekFromStart), Outcome::kOk);
    EXPECT_EQ(HostSeek(s.host(), 2, kelpa::kSeekFromCurrent), Outcome::kOk);
    EXPECT_EQ(s.seekCalls, 2u);
    EXPECT_EQ(HostTell(s.host()), 42u);
}

TEST(HostSeek, ReportsAFailingSeekAsMinusOne) {
    for (bool offers64 : {true, false}) {
        MemoryStream s;
        s.offers64 = offers64;
        s.failSeeks = true;
        EXPECT_EQ(HostSeek(s.host(), 5, kelpa::kSeekFromStart), Outcome::kReadError);
    }
}

TEST(HostTell, ZeroExtendsA32BitPositionAndGivesAllOnesOnFailure) {
    MemoryStream s;
    s.offers64 = false;
    // The top bit is set, so sign extension would turn this into 0xFFFFFFFFFFFFFFF0.
    s.position = 0xFFFFFFF0u;
    EXPECT_EQ(HostTell(s.host()), 0xFFFFFFF0ull);
    s.failTells = true;
    EXPECT_EQ(HostTell(s.host()), kelpa::kTellFailed);
    s.offers64 = true;
    EXPECT_EQ(HostTell(s.host()), kelpa::kTellFailed);
}

TEST(HostReaches, OffsetsPast32BitsNeedThe64BitOperations) {
    MemoryStream s;
    EXPECT_TRUE(kelpa::HostReaches(s.host(), 0x100000000ull));
    s.offers64 = false;
    // The largest offset that fits 32 bits is still reachable; one more is not.
    EXPECT_TRUE(kelpa::HostReaches(s.host(), 0xFFFFFFFFull));
    EXPECT_FALSE(kelpa::HostReaches(s.host(), 0x100000000ull));
    s.offers64 = true;
    // Seek64 stays in place here: a missing Tell64 alone rules out the larger offsets.
    s.ops.Tell64 = nullptr;
    EXPECT_FALSE(kelpa::HostReaches(s.host(), 0x100000000ull));
}

// What each call answers with some slots null, on a stream at offset 0 of 100 bytes named
// "in.tar": a seek to 5, then a tell, a read and a write of 4 bytes, whether 2^32 is reachable,
// the file name.
struct NullSlotCase {
    const char* what;
    uint32_t slots;
    Outcome seek;
    uint64_t tell;
    uint32_t read;
    uint32_t written;
    bool reaches;
    const char* name;
};

constexpr uint64_t kFailed = kelpa::kTellFailed;
const NullSlotCase kNullSlotCases[] = {
    {"none", 0, Outcome::kOk, 5, 4, 4, true, "in.tar"},
    {"Read: nothing is read, the end of input", MemoryStream::kReadSlot, Outcome::kOk, 5, 0, 4,
     true, "in.tar"},
    {"Write: nothing is written", MemoryStream::kWriteSlot, Outcome::kOk, 5, 4, 0, true, "in.tar"},
    {"Seek: Seek64 serves", MemoryStream::kSeekSlot, Outcome::kOk, 5, 4, 4, true, "in.tar"},
    {"Tell: Tell64 serves", MemoryStream::kTellSlot, Outcome::kOk, 5, 4, 4, true, "in.tar"},
    {"GetInfo: no 64-bit operations, no name", MemoryStream::kGetInfoSlot, Outcome::kOk, 5, 4, 4,
     false, ""},
    {"Seek64: Seek serves", MemoryStream::kSeek64Slot, Outcome::kOk, 5, 4, 4, false, "in.tar"},
    {"Tell64: Tell serves", MemoryStream::kTell64Slot, Outcome::kOk, 5, 4, 4, false, "in.tar"},
    {"GetInfo and Seek: the 32-bit seek is the only one, and missing",
     MemoryStream::kGetInfoSlot | MemoryStream::kSeekSlot, Outcome::kReadError, 0, 4, 4, false, ""},
    {"GetInfo and Tell: the tell fails", MemoryStream::kGetInfoSlot | MemoryStream::kTellSlot,
     Outcome::kOk, kFailed, 4, 4, false, ""},
    {"both seeks: refused", MemoryStream::kSeekSlot | MemoryStream::kSeek64Slot,
     Outcome::kReadError, 0, 4, 4, false, "in.tar"},
    {"both tells: failed", MemoryStream::kTellSlot | MemoryStream::kTell64Slot, Outcome::kOk,
     kFailed, 4, 4, false, "in.tar"},
    {"every slot", 0x7F, Outcome::kReadError, kFailed, 0, 0, false, ""},
};

TEST(NullSlots, AreNeverCalledAndEachStandsForItsAnswer) {
    for (const NullSlotCase& c : kNullSlotCases) {
        MemoryStream s(std::vector<uint8_t>(100, 'x'));
        s.fileName = "in.tar";
        s.ClearSlots(c.slots);
        // A null slot that were called would end the test here.
        EXPECT_EQ(HostSeek(s.host(), 5, kelpa::kSeekFromStart), c.seek) << c.what;
        EXPECT_EQ(HostTell(s.host()), c.tell) << c.what;
        uint8_t bytes[4] = {1, 2, 3, 4};
        EXPECT_EQ(kelpa::HostRead(s.host(), bytes, 4), c.read) << c.what;
        EXPECT_EQ(kelpa::HostWrite(s.host(), bytes, 4), c.written) << c.what;
        EXPECT_EQ(kelpa::HostReaches(s.host(), 0x100000000ull), c.reaches) << c.what;
        char name[KELPA_FILE_NAME_SIZE];
        std::fill(std::begin(name), std::end(name), 'z');
        kelpa::HostFileName(s.host(), name);
        name[KELPA_FILE_NAME_SIZE - 1] = '\0';
        EXPECT_STREQ(name, c.name) << c.what;
        EXPECT_FALSE(kelpa::HostNameIsWide(s.host())) << c.what;
    }
}

// Through the filter: an input stream with each slot null in turn, raw and compressed, is
// opened, listed and extracted from as the stream whose call answers no: without Read or any
// seek nothing can be opened; without any tell a raw input has no positions and cannot be
// opened, and a compressed one is listed but cannot be sought back into for an extraction;
// every other missing slot is made up for.
struct InputSlotCase {
    uint32_t slots;
    int32_t rawOpen;
    int32_t compressedOpen;
    int32_t compressedExtract; // when opened
};

TEST(NullSlots, InputStreamsWithASlotMissingAreListedOrRefusedWithoutACall) {
    using namespace kelpa::test;
    constexpr uint32_t kNoSeek = MemoryStream::kSeekSlot | MemoryStream::kSeek64Slot;
    constexpr uint32_t kNoTell = MemoryStream::kTellSlot | MemoryStream::kTell64Slot;
    const InputSlotCase cases[] = {
        {0, 0, 0, 0},
        {MemoryStream::kReadSlot, 9, 9, 0},
        {MemoryStream::kWriteSlot, 0, 0, 0},
        {MemoryStream::kSeekSlot, 0, 0, 0},
        {MemoryStream::kTellSlot, 0, 0, 0},
        {MemoryStream::kGetInfoSlot, 0, 0, 0},
        {MemoryStream::kSeek64Slot, 0, 0, 0},
        {MemoryStream::kTell64Slot, 0, 0, 0},
        {MemoryStream::kGetInfoSlot | MemoryStream::kSeekSlot, 9, 9, 0},
        {kNoSeek, 9, 9, 0},
        {kNoTell, 9, 0, 9},
        {0x7F, 9, 9, 0},
    };
    const std::vector<uint8_t> raw = TarBuilder()
                                         .Entry(TarHeader("a.txt"), "first file")
                                         .Entry(TarHeader("b.txt"), std::string(3000, 'b'))
                                         .End()
                                         .Bytes();
    const std::vector<uint8_t> compressed = LzwCompress(raw, LzwEncoderOptions{});
    for (const InputSlotCase& c : cases) {
        for (bool isCompressed : {false, true}) {
            const std::string what = std::string(isCompressed ? "compressed" : "raw") + ", slots " +
                                     std::to_string(c.slots);
            MemoryStream input(isCompressed ? compressed : raw);
            input.ClearSlots(c.slots);
            FilterSession session(input);
            const int32_t opened =
                session.Open(isCompressed ? KELPA_FILE_ID_COMPRESS : KELPA_FILE_ID_TAR);
            ASSERT_EQ(opened, isCompressed ? c.compressedOpen : c.rawOpen) << what;
            if (opened != KELPA_OPEN_OK) {
                continue;
            }
            ASSERT_EQ(session.ListToEnd(), 0) << what;
            const Extraction got = session.ExtractIndex(1);
            const int32_t expected = isCompressed ? c.compressedExtract : 0;
            EXPECT_EQ(got.result, expected) << what;
            if (expected == 0) {
                EXPECT_EQ(got.word, 0) << what;
                EXPECT_EQ(got.bytes, std::vector<uint8_t>(3000, 'b')) << what;
            }
        }
    }
}

} // namespace

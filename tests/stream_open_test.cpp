// VwStreamOpen as a host sees it: which inputs open with which ArchiveKind and type name, what
// each failure result leaves allocated in the record, and that a close after any open frees
// every block exactly once.
#include "decode/lzw_decoder.h"
#include "decode/lzw_workspace.h"
#include "logical_stream.h"
#include "lzw_encoder.h"
#include "memory_stream.h"
#include "platform/allocation_failure.h"
#include "recording_host.h"
#include "tar/archive_kind.h"
#include "tar_builder.h"
#include "test_proc.h"

#include "brisol_controls.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

// The two file ids the open accepts in these tests; 0 and 1805 serve as ids it must refuse.
constexpr uint16_t kCompress = KELPA_FILE_ID_COMPRESS;
constexpr uint16_t kTar = KELPA_FILE_ID_TAR;
// Fills the open info before an open, so a byte that still reads 0xCC afterwards was not written.
constexpr uint8_t kUntouched = 0xCC;
// Passed only in the word at offset 4, so a record whose charset equals it shows that the fallback
// word was taken.
constexpr uint32_t kSingleByteSet = 0x1B5;

using Bytes = std::vector<uint8_t>;

// What an open leaves allocated in the record.
enum class Left {
    kNothing,
    kBuffers,           // entry table and block buffer
    kCompressedBuffers, // those and the seven decoder blocks
};

// Counts allocator blocks, not buffers by purpose, so the whole decoder workspace adds one. The
// name block and the records block are not included; ExpectLeft adds them.
int64_t BlocksOf(Left left) {
    switch (left) {
    case Left::kNothing:
        return 0;
    case Left::kBuffers:
        return 2;
    case Left::kCompressedBuffers:
        return 3; // the block buffer, the entry table and the decoder's workspace
    }
    // Reached only by a value outside the enum.
    return -1;
}

const char* LeftName(Left left) {
    switch (left) {
    case Left::kNothing:
        return "nothing";
    case Left::kBuffers:
        return "buffers";
    case Left::kCompressedBuffers:
        return "compressed buffers";
    }
    return "?";
}

// The two magic bytes and the flag byte. The low five bits of the flags are the largest code width
// and 0x80 is block mode, so 0x90 means 16 bits with block mode and 0x09 means 9 bits without it.
Bytes CompressHeader(uint8_t flags) {
    return {0x1F, 0x9D, flags};
}

// Codes of 9 bits behind a header with the given flag byte.
Bytes NineBitCodes(uint8_t flags, const std::vector<uint32_t>& codes) {
    // The width limit and the block mode are taken from the same flag byte that the open will
    // read: 0x8C gives 12 and true. SetWidth is not called, so the codes keep the starting width
    // and must stay below 512.
    CodeStream stream(flags & 0x1F, (flags & 0x80) != 0);
    for (uint32_t code : codes) {
        stream.Put(code);
    }
    return stream.Finish();
}

Bytes UstarArchive() {
    TarBuilder archive;
    archive.Entry(TarHeader("hello.txt").Owner("alice").Group("staff").Mtime(1623760496),
                  "hello\n");
    archive.End();
    return archive.Bytes();
}

// The GNU magic makes the open report kOldStyleTar where UstarArchive gives kUstarTar. The 700
// data bytes run past a single 512-byte block.
Bytes OldGnuArchive() {
    TarBuilder archive;
    archive.Entry(TarHeader("old.txt").Magic(TarMagic::kGnu), std::string(700, 'o'));
    archive.End();
    return archive.Bytes();
}

// 256 literals fill the 9-bit table; the first 10-bit code then names an entry that cannot
// exist yet. The pre-scan sees only valid literals, so the failure comes while the first 512
// decoded bytes are read.
Bytes InvalidCodeAfterPrescan() {
    // In block mode the first free entry is 257 and the first code adds none, so 256 literals add
    // 255 entries, 257 to 511. The next code is therefore 10 bits wide, and 1000 lies far above
    // the next free entry, 512.
    CodeStream stream(16, true);
    for (int i = 0; i < 256; ++i) {
        stream.Put('A');
    }
    stream.SetWidth(10);
    stream.Put(1000);
    // One more code follows, so that the invalid one is not simply the end of the input.
    stream.Put('B');
    return stream.Finish();
}

// The parentheses choose the count-and-value constructor; braces would be taken as a list of two
// bytes.
Bytes Repeat(uint8_t byte, size_t count) {
    return Bytes(count, byte);
}

class StreamOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrisolReset();
        // The fill has to come before SetCharsets, which it would otherwise overwrite.
        info_.fill(kUntouched);
        SetCharsets(0, KELPA_CHARSET_UTF8);
        baseline_ = platform::BlocksOutstanding();
    }
    // Takes back a refusal that a test may have left armed, so that it cannot hit an allocation of
    // the next test.
    void TearDown() override { platform::FailAllocation(0); }

    // The two words cover bytes 4 to 11 of the open info. That is why the tests look for untouched
    // bytes below 4 and from 12 on, and not in between.
    void SetCharsets(uint32_t at4, uint32_t at8) {
        std::memcpy(info_.data() + KELPA_OPEN_INFO_CHARSET_FALLBACK, &at4, sizeof at4);
        std::memcpy(info_.data() + KELPA_OPEN_INFO_CHARSET, &at8, sizeof at8);
    }

    int32_t Open(MemoryStream& in, uint16_t fileId) {
        // The counter runs on across opens, so the difference gives the requests of this open
        // alone, refused ones included. The next call overwrites allocationsAsked_; a test that
        // needs the number longer must copy it.
        uint64_t before = platform::AllocationsRequested();
        int32_t result = VwStreamOpen(in.host(), fileId, 0xDEADBEEF, info_.data(), proc_.proc());
        allocationsAsked_ = platform::AllocationsRequested() - before;
        return result;
    }

    // Signed, so that one free too many shows as -1 and not as a huge count.
    int64_t Outstanding() const { return platform::BlocksOutstanding() - baseline_; }
    uint32_t InfoWord(size_t offset) const {
        uint32_t value;
        // Copied byte by byte because the array promises no alignment for a 32-bit read.
        std::memcpy(&value, info_.data() + offset, sizeof value);
        return value;
    }
    // Call this only after an open that wrote the type name. The string is read up to its NUL, and
    // the 0xCC fill holds none, so on an untouched record the read would run past the array. Tests
    // of failed opens compare the first byte instead.
    std::string TypeName() const {
        return std::string(reinterpret_cast<const char*>(info_.data() + KELPA_OPEN_INFO_TYPE_NAME));
    }

    // What a host relies on after every open, whatever its result.
    void ExpectWorkingPointersCleared() const {
        const FilterProc* fp = proc_.fp();
        EXPECT_EQ(fp->reader.block, nullptr);
        EXPECT_EQ(fp->reader.lzw, nullptr);
    }

    void ExpectLeft(Left left, bool nameBlock) const {
        const FilterProc* fp = proc_.fp();
        // The name block comes with the entry's records block.
        EXPECT_EQ(Outstanding(), BlocksOf(left) + (nameBlock ? 2 : 0)) << LeftName(left);
        bool buffers = left != Left::kNothing;
        EXPECT_EQ(fp->listing.entryTable != nullptr, buffers);
        EXPECT_EQ(fp->reader.blockStorage != nullptr, buffers);
        EXPECT_EQ(fp->reader.lzwWorkspace != nullptr, left == Left::kCompressedBuffers);
        EXPECT_EQ(fp->tar.entry.nameStorage != nullptr, nameBlock);
        EXPECT_EQ(fp->tar.entry.records != nullptr, nameBlock);
    }

    // A close frees what the open left, and a second close finds nothing left to free.
    void ExpectCloseFreesEverything() {
        VwStreamClose(nullptr, proc_.proc());
        EXPECT_EQ(Outstanding(), 0);
        // Besides the count, the pointers must read null after the first close, because a pointer
        // left behind would be freed again by the second.
        ExpectLeft(Left::kNothing, false);
        VwStreamClose(nullptr, proc_.proc());
        EXPECT_EQ(Outstanding(), 0);
    }

    // Must be declared before host_, whose initialiser uses it: members are built in the order of
    // their declaration.
    TestProc proc_;
    RecordingHost host_{proc_.proc()};
    std::array<uint8_t, 64> info_{};
    int64_t baseline_ = 0;
    uint64_t allocationsAsked_ = 0;
};

// --- The failure table, row by row -----------------------------------------------------------

struct FailureRow {
    const char* name;
    uint16_t fileId;
    Bytes input;
    uint32_t maxReadSize; // 0: reads deliver all they can
    int32_t result;
    // What the record still owns when the open returns, before the close.
    Left left;
};

std::vector<FailureRow> FailureRows() {
    Bytes shortTar = UstarArchive();
    shortTar.resize(100);
    Bytes notAHeader = Repeat('x', 1024);
    return {
        {"FileIdZero", 0, UstarArchive(), 0, KELPA_OPEN_UNKNOWN_TYPE, Left::kNothing},
        {"FileIdBetween", 1805, UstarArchive(), 0, KELPA_OPEN_UNKNOWN_TYPE, Left::kNothing},
        {"EmptyCompressed", kCompress, {}, 0, KELPA_OPEN_MISMATCH, Left::kNothing},
        {"TwoHeaderBytes", kCompress, {0x1F, 0x9D}, 0, KELPA_OPEN_MISMATCH, Left::kNothing},
        {"GzipMagic",
         kCompress,
         {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0},
         0,
         KELPA_OPEN_MISMATCH,
         Left::kNothing},
        {"MaxBits8", kCompress, CompressHeader(0x88), 0, KELPA_OPEN_MISMATCH, Left::kNothing},
        {"MaxBits17", kCompress, CompressHeader(0x91), 0, KELPA_OPEN_MISMATCH, Left::kNothing},
        {"FlagBit0x20", kCompress, CompressHeader(0x30), 0, KELPA_OPEN_MISMATCH, Left::kNothing},
        {"FlagBit0x40", kCompress, CompressHeader(0x50), 0, KELPA_OPEN_MISMATCH, Left::kNothing},
        // The magic arrives in reads of one byte: the two-byte read comes up short.
        {"OneByteReads", kCompress, CompressHeader(0x90), 1, KELPA_OPEN_MISMATCH, Left::kNothing},
        // Codes no compressor writes are looked past for an archive before the open refuses.
        {"PrescanCodeAboveLimit", kCompress, NineBitCodes(0x10, {257}), 0, KELPA_OPEN_MISMATCH,
         Left::kCompressedBuffers},
        {"DecodeFailsInFirstBlock", kCompress, InvalidCodeAfterPrescan(), 0, KELPA_OPEN_MISMATCH,
         Left::kCompressedBuffers},
        {"EmptyTar", kTar, {}, 0, KELPA_OPEN_MISMATCH, Left::kBuffers},
        {"TarOf100Bytes", kTar, shortTar, 0, KELPA_OPEN_MISMATCH, Left::kBuffers},
        {"TarFirstBlockNoHeader", kTar, notAHeader, 0, KELPA_OPEN_MISMATCH, Left::kBuffers},
        {"TarShortReads", kTar, UstarArchive(), 100, KELPA_OPEN_MISMATCH, Left::kBuffers},
        {"UstarAsCompressed", kCompress, UstarArchive(), 0, KELPA_OPEN_MISMATCH, Left::kNothing},
        {"CompressedAsTar", kTar, NineBitCodes(0x90, {'A', 'B'}), 0, KELPA_OPEN_MISMATCH,
         Left::kBuffers},
    };
}

// GoogleTest finds this overload through the namespace of the type and prints the row's name in a
// failure message instead of dumping its bytes.
void PrintTo(const FailureRow& row, std::ostream* out) {
    *out << row.name;
}

class OpenFailure : public StreamOpenTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(OpenFailure, LeavesExactlyItsBuffersAndCloseFreesThem) {
    const FailureRow& row = GetParam();
    MemoryStream in(row.input);
    in.maxReadSize = row.maxReadSize;
    ASSERT_EQ(Open(in, row.fileId), row.result);
    // No failing row gets as far as the entry's name and records blocks.
    ExpectLeft(row.left, false);
    ExpectWorkingPointersCleared();
    // A failed open tells the host nothing but its result, and writes nothing into OpenInfo.
    EXPECT_EQ(host_.calls(),
              std::vector<HostCall>{HostCall::Of(KELPA_OUT_CHARSET, {KELPA_CHARSET_UTF8})});
    // The first word would hold 5 after a successful recognition; here its four bytes must still
    // be the fill.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(info_[i], kUntouched) << i;
    }
    EXPECT_EQ(info_[KELPA_OPEN_INFO_TYPE_NAME], kUntouched);
    ExpectCloseFreesEverything();
}

INSTANTIATE_TEST_SUITE_P(EveryRow, OpenFailure, ::testing::ValuesIn(FailureRows()),
                         [](const ::testing::TestParamInfo<FailureRow>& row) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the suite. A new row's name
                             // has to keep to that.
                             return std::string(row.param.name);
                         });

TEST_F(StreamOpenTest, UnknownFileIdStillAnnouncesCharsetAndSeeksToStart) {
    MemoryStream in(UstarArchive());
    in.position = 77;
    EXPECT_EQ(Open(in, 0), KELPA_OPEN_UNKNOWN_TYPE);
    EXPECT_EQ(in.position, 0u);
    EXPECT_EQ(in.seekTargets, std::vector<uint64_t>{0});
    EXPECT_EQ(in.readCalls, 0u);
    EXPECT_EQ(proc_->listing.fileId, 0);
    EXPECT_EQ(CallsOf(host_.calls(), KELPA_OUT_CHARSET).size(), 1u);
}

TEST_F(StreamOpenTest, OpenClearsTheStateOfThePreviousStream) {
    MemoryStream first(UstarArchive());
    ASSERT_EQ(Open(first, kTar), KELPA_OPEN_OK);
    VwStreamClose(nullptr, proc_.proc());
    proc_->tar.archiveKind = 7;
    proc_->reader.failed = 1;
    proc_->listing.save.entryCount = 99;
    MemoryStream second(UstarArchive());
    ASSERT_EQ(Open(second, 0), KELPA_OPEN_UNKNOWN_TYPE);
    EXPECT_EQ(proc_->tar.archiveKind, 0);
    EXPECT_EQ(proc_->reader.failed, 0);
    EXPECT_EQ(proc_->listing.save.entryCount, 0u);
    EXPECT_EQ(proc_->reader.inStream, second.host());
}

// --- Every allocation of the open refused in turn --------------------------------------------

struct AllocationCase {
    const char* name;
    uint16_t fileId;
    Bytes input;
    // What a successful open allocates for the stream, and also what stays when only the name
    // block or the records block is refused.
    Left buffers;
    const char* typeName;
};

// One row for each combination of buffers and type name: raw TAR, compressed TAR, and compressed
// data that is no archive.
std::vector<AllocationCase> AllocationCases() {
    return {
        {"Tar", kTar, UstarArchive(), Left::kBuffers, "Tar"},
        {"CompressedTar", kCompress, LzwCompress(UstarArchive(), {}), Left::kCompressedBuffers,
         "Tar"},
        {"CompressedFile", kCompress, LzwCompress(Repeat('z', 3000), {}), Left::kCompressedBuffers,
         "UNIX Compress"},
    };
}

void PrintTo(const AllocationCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenAllocationFailure : public StreamOpenTest,
                              public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(OpenAllocationFailure, EachRefusedAllocationGives13AndCloseFreesTheRest) {
    const AllocationCase& c = GetParam();
    // Measured by a successful open first, so the loop below follows the real number of
    // allocations; the equality after it then ties that number to the blocks kept.
    uint64_t needed = 0;
    {
        MemoryStream in(c.input);
        ASSERT_EQ(Open(in, c.fileId), KELPA_OPEN_OK);
        // Copied now, because each open in the loop overwrites allocationsAsked_.
        needed = allocationsAsked_;
        ExpectLeft(c.buffers, true);
        ExpectCloseFreesEverything();
    }
    // The buffers, then the name block and the entry's records block.
    ASSERT_EQ(needed, static_cast<uint64_t>(BlocksOf(c.buffers) + 2));
    // For a compressed input needed is 5: allocations 1 to 3 are the stream's buffers, 4 and 5 the
    // name and records blocks. For a raw TAR it is 4, split 2 and 2.
    for (uint64_t nth = 1; nth <= needed; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(needed));
        // The last rounds write into the open info, so each round starts from a fresh fill;
        // otherwise the untouched checks would see an earlier open's bytes.
        info_.fill(kUntouched);
        SetCharsets(0, KELPA_CHARSET_UTF8);
        MemoryStream in(c.input);
        // The count starts at this call, so nth names the nth request of the open that follows.
        platform::FailAllocation(static_cast<uint32_t>(nth));
        EXPECT_EQ(Open(in, c.fileId), KELPA_OPEN_NO_MEMORY);
        platform::FailAllocation(0);
        ExpectWorkingPointersCleared();
        if (nth < needed - 1) {
            // The open itself gives back what it had already obtained. If the third allocation of
            // a compressed open is refused, the first two are freed before it returns, not left
            // for the close.
            ExpectLeft(Left::kNothing, false);
            EXPECT_EQ(info_[0], kUntouched);
        } else {
            // Only the name block or the records block failed (neither is kept): the stream's
            // buffers stay for the close, and the host has already been given 5 and the type
            // name.
            ExpectLeft(c.buffers, false);
            EXPECT_EQ(InfoWord(0), 5u);
            EXPECT_EQ(TypeName(), c.typeName);
        }
        ExpectCloseFreesEverything();
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, OpenAllocationFailure, ::testing::ValuesIn(AllocationCases()),
                         [](const ::testing::TestParamInfo<AllocationCase>& c) {
                             return std::string(c.param.name);
                         });

// --- Recognition ------------------------------------------------------------------------------

struct Recognition {
    // May hold characters that are not allowed in test names, as the tools' file names do;
    // RecognitionName replaces them.
    std::string name;
    uint16_t fileId;
    Bytes input;
    uint16_t archiveKind;
    std::string typeName;
};

void PrintTo(const Recognition& r, std::ostream* out) {
    *out << r.name;
}

class OpenRecognises : public StreamOpenTest, public ::testing::WithParamInterface<Recognition> {
protected:
    void ExpectOpenedAs(const Recognition& r, MemoryStream& in) {
        ASSERT_EQ(Open(in, r.fileId), KELPA_OPEN_OK);
        const FilterProc* fp = proc_.fp();
        EXPECT_EQ(fp->tar.archiveKind, r.archiveKind);
        EXPECT_EQ(TypeName(), r.typeName);
        EXPECT_EQ(InfoWord(0), 5u);
        // The open reads the character sets and writes only +0 and the type name.
        for (size_t i = 12; i < KELPA_OPEN_INFO_TYPE_NAME; ++i) {
            EXPECT_EQ(info_[i], kUntouched) << i;
        }
        EXPECT_EQ(fp->listing.fileId, r.fileId);
        EXPECT_EQ(fp->reader.inStream, in.host());
        bool compressed = r.fileId == kCompress;
        EXPECT_EQ(fp->reader.compressed, compressed ? 1u : 0u);
        EXPECT_EQ(fp->listing.save.nextRestart, compressed ? 3u : 0u);
        EXPECT_EQ(fp->listing.save.nextLogical, 0u);
        EXPECT_EQ(fp->listing.save.entryIndex, 0u);
        EXPECT_EQ(fp->listing.save.entryCapacity, 64u);
        EXPECT_EQ(fp->listing.save.entryCount, 0u);
        if (compressed) {
            uint8_t flags = r.input.at(2);
            EXPECT_EQ(fp->reader.compressFlags, flags);
            // What the decoder's reset took from them.
            const LzwHot& hot =
                static_cast<const LzwWorkspace*>(fp->reader.lzwWorkspace)->state.hot;
            EXPECT_EQ(hot.maxBits, flags & 0x1Fu);
            EXPECT_EQ(hot.blockMode, (flags & 0x80) != 0);
            EXPECT_EQ(hot.firstFree, (flags & 0x80) != 0 ? 257u : 256u);
        }
        // The walk stands at the archive's first byte, where the SavePoint says the listing
        // begins, with no entry read.
        EXPECT_EQ(fp->tar.walk.placeRestart, fp->listing.save.nextRestart);
        EXPECT_EQ(fp->tar.walk.placeLogical, 0u);
        EXPECT_EQ(fp->tar.walk.headerRestart, 0u);
        EXPECT_EQ(fp->tar.walk.headerLogical, 0u);
        EXPECT_EQ(fp->tar.walk.dataSkipped, 0u);
        ASSERT_NE(fp->tar.entry.nameStorage, nullptr);
        EXPECT_EQ(fp->tar.entry.name, fp->tar.entry.nameStorage);
        EXPECT_EQ(fp->tar.entry.nameCapacity, kMinNameCapacity);
        EXPECT_EQ(std::string(fp->tar.entry.nameStorage, kMinNameCapacity),
                  std::string(kMinNameCapacity, '\0'));
        ExpectLeft(compressed ? Left::kCompressedBuffers : Left::kBuffers, true);
        ExpectWorkingPointersCleared();
        // Nothing goes to the host but the character set.
        EXPECT_EQ(host_.calls(),
                  std::vector<HostCall>{HostCall::Of(KELPA_OUT_CHARSET, {KELPA_CHARSET_UTF8})});
        ExpectCloseFreesEverything();
    }
};

TEST_P(OpenRecognises, KindAndTypeName) {
    MemoryStream in(GetParam().input);
    ExpectOpenedAs(GetParam(), in);
}

// Compressed input read through a host that delivers two bytes per read: the header still
// arrives whole and the code groups are filled read by read. (A raw read of 512 bytes that gets
// fewer is a failure, so TAR input has no such case.)
class OpenRecognisesShortReads : public OpenRecognises {};

TEST_P(OpenRecognisesShortReads, KindAndTypeNameWithReadsOfTwoBytes) {
    MemoryStream in(GetParam().input);
    // Two is the smallest size that works: the magic is fetched in one two-byte read, and the
    // OneByteReads row shows that reads of one byte end in a mismatch.
    in.maxReadSize = 2;
    ExpectOpenedAs(GetParam(), in);
}

std::vector<Recognition> CompressedOnly(const std::vector<Recognition>& inputs) {
    std::vector<Recognition> compressed;
    for (const Recognition& r : inputs) {
        if (r.fileId == kCompress) {
            compressed.push_back(r);
        }
    }
    return compressed;
}

// Turns "python-gnu.tar" into "python_gnu_tar". Two inputs whose names differ only in punctuation
// would end up with the same test name, which GoogleTest refuses.
std::string RecognitionName(const ::testing::TestParamInfo<Recognition>& r) {
    std::string name;
    for (char c : r.param.name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have.
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
    }
    return name;
}

std::vector<Recognition> CraftedInputs() {
    TarBuilder spaced;
    spaced.Entry(TarHeader("gnu-magic").Magic(TarMagic::kGnu)).End();
    TarBuilder v7;
    v7.Entry(TarHeader("v7").Magic(TarMagic::kNone)).End();
    // Decodes to fewer than the 512 bytes of a header block, so it can only be a single compressed
    // file.
    Bytes shortText(300, 'q');
    // 513 bytes in all: a zero block, then one byte that is not zero.
    Bytes zeroBlockThenData = Repeat(0, 512);
    zeroBlockThenData.push_back('C');
    // 10240 bytes with the nonzero one last, so the check for an empty archive has to look at the
    // record to its very end.
    Bytes zerosThenLateByte = Repeat(0, 10239);
    zerosThenLateByte.push_back(1);
    // The encoder options are the largest code width, block mode, and the number of codes between
    // CLEARs. The header-only rows decode to nothing at all and must still open as a single file,
    // not fail as a mismatch. The rows of zeros pin the limit from both sides: 10240 zeros are an
    // empty archive, 10241 are a file.
    return {
        {"Ustar", kTar, UstarArchive(), kUstarTar, "Tar"},
        {"UstarTwoSpaces", kTar, spaced.Bytes(), kOldStyleTar, "Tar"},
        {"Version7", kTar, v7.Bytes(), kOldStyleTar, "Tar"},
        {"TarOfZeroBlock", kTar, Repeat(0, 512), kOldStyleTar, "Tar"},
        {"HeaderOnlyBlockMode16", kCompress, CompressHeader(0x90), kSingleCompressedFile,
         "UNIX Compress"},
        {"HeaderOnlyFlags0x10", kCompress, CompressHeader(0x10), kSingleCompressedFile,
         "UNIX Compress"},
        {"HeaderOnlyFlags0x09", kCompress, CompressHeader(0x09), kSingleCompressedFile,
         "UNIX Compress"},
        {"EncoderBits9Tar", kCompress, LzwCompress(UstarArchive(), {9, true, 0}), kUstarTar, "Tar"},
        {"EncoderBits9OldTar", kCompress, LzwCompress(OldGnuArchive(), {9, true, 0}), kOldStyleTar,
         "Tar"},
        {"EncoderNonBlockTar", kCompress, LzwCompress(UstarArchive(), {16, false, 0}), kUstarTar,
         "Tar"},
        {"EncoderNonBlockBits9Tar", kCompress, LzwCompress(UstarArchive(), {9, false, 0}),
         kUstarTar, "Tar"},
        {"EncoderNonBlockText", kCompress, LzwCompress(Repeat('t', 5000), {16, false, 0}),
         kSingleCompressedFile, "UNIX Compress"},
        {"EncoderClearsOftenTar", kCompress, LzwCompress(UstarArchive(), {12, true, 40}), kUstarTar,
         "Tar"},
        {"DecodedShorterThanBlock", kCompress, LzwCompress(shortText, {}), kSingleCompressedFile,
         "UNIX Compress"},
        {"DecodedZeroBlock", kCompress, LzwCompress(Repeat(0, 512), {}), kOldStyleTar, "Tar"},
        // A decoded all-zero first block is an empty archive only when zeros follow to the end
        // within the first 10240-byte record; a disk image that starts with zeros is one file.
        {"DecodedEmptyTarRecord", kCompress, LzwCompress(Repeat(0, 10240), {}), kOldStyleTar,
         "Tar"},
        {"DecodedZerosEndingInsideTheRecord", kCompress, LzwCompress(Repeat(0, 7000), {}),
         kOldStyleTar, "Tar"},
        {"DecodedZerosPastOneRecord", kCompress, LzwCompress(Repeat(0, 10241), {}),
         kSingleCompressedFile, "UNIX Compress"},
        {"DecodedZeroBlockThenData", kCompress, LzwCompress(zeroBlockThenData, {}),
         kSingleCompressedFile, "UNIX Compress"},
        {"DecodedZerosThenDataLateInTheRecord", kCompress, LzwCompress(zerosThenLateByte, {}),
         kSingleCompressedFile, "UNIX Compress"},
    };
}

INSTANTIATE_TEST_SUITE_P(Crafted, OpenRecognises, ::testing::ValuesIn(CraftedInputs()),
                         RecognitionName);
INSTANTIATE_TEST_SUITE_P(Crafted, OpenRecognisesShortReads,
                         ::testing::ValuesIn(CompressedOnly(CraftedInputs())), RecognitionName);

#ifdef KELPA_OPEN_INPUTS_DIR
// Each call reads the files again from the directory given at build time.
std::vector<Recognition> ToolInputs() {
    const std::string dir = KELPA_OPEN_INPUTS_DIR;
    auto file = [&](const std::string& name) { return ReadFileBytes(dir + "/" + name); };
    std::vector<Recognition> inputs = {
        {"gnu.tar", kTar, file("gnu.tar"), kOldStyleTar, "Tar"},
        {"oldgnu.tar", kTar, file("oldgnu.tar"), kOldStyleTar, "Tar"},
        {"v7.tar", kTar, file("v7.tar"), kOldStyleTar, "Tar"},
        {"ustar.tar", kTar, file("ustar.tar"), kUstarTar, "Tar"},
        {"posix.tar", kTar, file("posix.tar"), kUstarTar, "Tar"},
        {"bsdtar.tar", kTar, file("bsdtar.tar"), kUstarTar, "Tar"},
        {"python-gnu.tar", kTar, file("python-gnu.tar"), kOldStyleTar, "Tar"},
        {"python-ustar.tar", kTar, file("python-ustar.tar"), kUstarTar, "Tar"},
        {"python-pax.tar", kTar, file("python-pax.tar"), kUstarTar, "Tar"},
        {"empty.Z", kCompress, file("empty.Z"), kSingleCompressedFile, "UNIX Compress"},
    };
    // Eight widths with three files each give 24 rows on top of the ten above; width 9 of the
    // first file is "ustar.tar.b9.Z".
    for (int bits = 9; bits <= 16; ++bits) {
        std::string suffix = ".b" + std::to_string(bits) + ".Z";
        inputs.push_back(
            {"ustar.tar" + suffix, kCompress, file("ustar.tar" + suffix), kUstarTar, "Tar"});
        inputs.push_back(
            {"gnu.tar" + suffix, kCompress, file("gnu.tar" + suffix), kOldStyleTar, "Tar"});
        inputs.push_back({"plain.txt" + suffix, kCompress, file("plain.txt" + suffix),
                          kSingleCompressedFile, "UNIX Compress"});
    }
    return inputs;
}

INSTANTIATE_TEST_SUITE_P(MadeByTools, OpenRecognises, ::testing::ValuesIn(ToolInputs()),
                         RecognitionName);
INSTANTIATE_TEST_SUITE_P(MadeByTools, OpenRecognisesShortReads,
                         ::testing::ValuesIn(CompressedOnly(ToolInputs())), RecognitionName);

// The tools' files really are what the table says: a .Z at -b N carries N in its flag byte.
TEST(ToolInputs, CompressOutputsCarryTheirCodeWidth) {
    for (const Recognition& r : ToolInputs()) {
        // Stops on an empty file, where at(2) below would throw instead of naming the input.
        ASSERT_FALSE(r.input.empty()) << r.name;
        if (r.fileId == kCompress && r.name != "empty.Z") {
            size_t at = r.name.find(".b");
            // stoi stops at the first character that is not a digit: for "ustar.tar.b9.Z" it gets
            // "9.Z" and returns 9, so the flag byte must be 0x80 | 9 = 0x89. The name "empty.Z"
            // has no such part and is left out above.
            int bits = std::stoi(r.name.substr(at + 2));
            EXPECT_EQ(r.input.at(2), 0x80 | bits) << r.name;
        }
    }
}
#endif

// --- The compress header and the pre-scan -----------------------------------------------------

struct PrescanCase {
    const char* name;
    uint8_t flags;
    std::vector<uint32_t> codes;
    // True means that the pre-scan lets the codes through, not that the open succeeds.
    bool accepted;
};

std::vector<PrescanCase> PrescanCases() {
    // Counting codes from 0, the hundred literals are codes 0 to 99 and the last one is code 100.
    // Without block mode its limit is 256 + 100 = 356, so 356 passes and 357 does not.
    std::vector<uint32_t> literalsThen357(100, 'a');
    literalsThen357.push_back(357);
    std::vector<uint32_t> literalsThen356(100, 'a');
    literalsThen356.push_back(356);
    // The limit of code k is 256 + k without block mode and 257 + k with it. In {'a', 256, 259}
    // the 259 is code 2, whose limit is 257 + 2 = 259. Had the 256 started the count again, 259
    // would be too high.
    return {
        {"PlainFirstCode256", 0x10, {256}, true},
        {"PlainFirstCode257", 0x10, {257}, false},
        {"BlockFirstCode257", 0x90, {257}, true},
        {"BlockFirstCode258", 0x90, {258}, false},
        // Code k may be firstFree + k: the second code one above the first code's limit.
        {"PlainSecondCode257", 0x10, {'a', 257}, true},
        {"PlainSecondCode258", 0x10, {'a', 258}, false},
        {"BlockSecondCode258", 0x90, {'a', 258}, true},
        {"BlockSecondCode259", 0x90, {'a', 259}, false},
        {"PlainCode100At356", 0x10, literalsThen356, true},
        {"PlainCode100At357", 0x10, literalsThen357, false},
        // 256 is a plain number to the pre-scan, not a CLEAR that would start the limits anew.
        {"BlockClearDoesNotResetLimit", 0x90, {'a', 256, 259}, true},
        {"BlockClearThenAboveLimit", 0x90, {'a', 256, 260}, false},
        // A stream that ends after a few codes is accepted however few it held.
        {"SingleCode", 0x90, {'a'}, true},
        {"BlockMaxBits12SecondCode258", 0x8C, {'a', 258}, true},
    };
}

void PrintTo(const PrescanCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenPrescan : public StreamOpenTest, public ::testing::WithParamInterface<PrescanCase> {};

TEST_P(OpenPrescan, FirstCodesWithinTheirLimits) {
    const PrescanCase& c = GetParam();
    {
        // The pre-scan itself, where the open calls it: just after the compress header.
        LogicalStream codes(NineBitCodes(c.flags, c.codes), true);
        codes.stream().position = kCompressHeaderSize;
        EXPECT_EQ(FirstCodesPlausible(codes.fp()), c.accepted);
    }
    baseline_ = platform::BlocksOutstanding();
    MemoryStream in(NineBitCodes(c.flags, c.codes));
    int32_t result = Open(in, kCompress);
    // What the decoder makes of codes the pre-scan let through is the block reader's affair.
    if (!c.accepted) {
        // No archive follows the codes the pre-scan refused: the open does not take the input.
        EXPECT_EQ(result, KELPA_OPEN_MISMATCH);
        ExpectLeft(Left::kCompressedBuffers, false);
    }
    ExpectCloseFreesEverything();
}

INSTANTIATE_TEST_SUITE_P(Codes, OpenPrescan, ::testing::ValuesIn(PrescanCases()),
                         [](const ::testing::TestParamInfo<PrescanCase>& c) {
                             return std::string(c.param.name);
                         });

// An accepted flag byte has a width of 9 to 16 in its low five bits and neither 0x20 nor 0x40 set;
// 0x80 may be either. So 0x89 opens, 0x1F fails with width 31, and 0xF0 fails for its extra bits
// although its width is 16.
struct FlagCase {
    uint8_t flags;
    int32_t result;
};

// The conversion to int prints a number; a uint8_t would go to the stream as a character.
void PrintTo(const FlagCase& c, std::ostream* out) {
    *out << "flags " << int{c.flags};
}

class OpenFlagByte : public StreamOpenTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(OpenFlagByte, HeaderAloneOpensOrMismatches) {
    MemoryStream in(CompressHeader(GetParam().flags));
    EXPECT_EQ(Open(in, kCompress), GetParam().result);
    if (GetParam().result == KELPA_OPEN_OK) {
        EXPECT_EQ(proc_->tar.archiveKind, kSingleCompressedFile);
        EXPECT_EQ(TypeName(), "UNIX Compress");
    }
    ExpectCloseFreesEverything();
}

INSTANTIATE_TEST_SUITE_P(
    Flags, OpenFlagByte,
    ::testing::Values(FlagCase{0x10, KELPA_OPEN_OK}, FlagCase{0x90, KELPA_OPEN_OK},
                      FlagCase{0x09, KELPA_OPEN_OK}, FlagCase{0x89, KELPA_OPEN_OK},
                      FlagCase{0x08, KELPA_OPEN_MISMATCH}, FlagCase{0x11, KELPA_OPEN_MISMATCH},
                      FlagCase{0x1F, KELPA_OPEN_MISMATCH}, FlagCase{0x30, KELPA_OPEN_MISMATCH},
                      FlagCase{0x50, KELPA_OPEN_MISMATCH}, FlagCase{0xF0, KELPA_OPEN_MISMATCH},
                      FlagCase{0x00, KELPA_OPEN_MISMATCH}),
    [](const ::testing::TestParamInfo<FlagCase>& c) {
        char name[16];
        std::snprintf(name, sizeof name, "Flags%02X", c.param.flags);
        return std::string(name);
    });

// --- Seeking, character set and file name -----------------------------------------------------

struct SeekCase {
    const char* name;
    // What the stream answers when asked about 64-bit seeking. It is separate from
    // hasOperations64, which says whether the operations exist: a host can claim support and still
    // lack them, and then the 32-bit seek must be used.
    bool offers64;
    bool hasOperations64;
    bool expect64;
};

void PrintTo(const SeekCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenSeeks : public StreamOpenTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(OpenSeeks, ThroughSeek64OnlyWhenOfferedAndPresent) {
    const SeekCase& c = GetParam();
    MemoryStream in(LzwCompress(UstarArchive(), {}));
    in.offers64 = c.offers64;
    if (!c.hasOperations64) {
        in.DropSixtyFourBitOperations();
    }
    in.position = 5;
    ASSERT_EQ(Open(in, kCompress), KELPA_OPEN_OK);
    // The seek to the start, then the seek back to the codes after the pre-scan.
    EXPECT_EQ(in.seekTargets, (std::vector<uint64_t>{0, 3}));
    EXPECT_EQ(in.seek64Calls, c.expect64 ? 2u : 0u);
    EXPECT_EQ(in.seekCalls, c.expect64 ? 0u : 2u);
    EXPECT_EQ(proc_->listing.save.nextRestart, 3u);
    EXPECT_EQ(proc_->tar.archiveKind, kUstarTar);
}

INSTANTIATE_TEST_SUITE_P(Streams, OpenSeeks,
                         ::testing::Values(SeekCase{"Offers64", true, true, true},
                                           SeekCase{"Refuses64", false, true, false},
                                           SeekCase{"Offers64ButNoOperations", true, false, false},
                                           SeekCase{"NoOperationsAtAll", false, false, false}),
                         [](const ::testing::TestParamInfo<SeekCase>& c) {
                             return std::string(c.param.name);
                         });

TEST_F(StreamOpenTest, TarIsReadFromWhereTheSeekToStartLeftIt) {
    MemoryStream in(UstarArchive());
    in.position = 1024;
    ASSERT_EQ(Open(in, kTar), KELPA_OPEN_OK);
    EXPECT_EQ(in.seekTargets, std::vector<uint64_t>{0});
    EXPECT_EQ(proc_->tar.archiveKind, kUstarTar);
}

// The word at offset 8 is taken when it is not zero, otherwise the one at offset 4. If both are
// zero the charset is 0, and the host is still told.
struct CharsetCase {
    uint32_t at4;
    uint32_t at8;
    uint32_t charset;
};

void PrintTo(const CharsetCase& c, std::ostream* out) {
    *out << "at4 " << c.at4 << " at8 " << c.at8;
}

class OpenCharset : public StreamOpenTest, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(OpenCharset, OffsetEightWinsUnlessZero) {
    SetCharsets(GetParam().at4, GetParam().at8);
    MemoryStream in(UstarArchive());
    ASSERT_EQ(Open(in, kTar), KELPA_OPEN_OK);
    EXPECT_EQ(proc_->listing.charset, GetParam().charset);
    EXPECT_EQ(host_.calls(),
              std::vector<HostCall>{HostCall::Of(KELPA_OUT_CHARSET, {GetParam().charset})});
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, OpenCharset,
    ::testing::Values(CharsetCase{kSingleByteSet, 0, kSingleByteSet},
                      CharsetCase{kSingleByteSet, KELPA_CHARSET_UTF8, KELPA_CHARSET_UTF8},
                      CharsetCase{0, KELPA_CHARSET_UNICODE, KELPA_CHARSET_UNICODE},
                      CharsetCase{0, 0, 0}),
    [](const ::testing::TestParamInfo<CharsetCase>& c) {
        // The longest name is 4 + 8 + 5 + 8 = 25 characters and a NUL, so 40 bytes are enough for
        // any two words.
        char name[40];
        std::snprintf(name, sizeof name, "At4_%X_At8_%X", c.param.at4, c.param.at8);
        return std::string(name);
    });

struct NameCase {
    const char* name;
    // What the stream has as its name. With unterminated set, the expected result is this text
    // repeated up to the end of the field.
    std::string hostName;
    bool wide;
    bool unterminated;
    std::string fileName;
};

std::vector<NameCase> NameCases() {
    std::string unit = "abcdefghij";
    std::string narrowFull;
    // Adds ten characters at a time and so can pass the wanted length; the resize below cuts it
    // back to leave one byte for the NUL.
    while (narrowFull.size() < KELPA_FILE_NAME_SIZE - 1) {
        narrowFull += unit;
    }
    // The field's size is in bytes and a wide character takes two, so half as many fit, less one
    // for the terminator. Were the field 256 bytes, the narrow name would keep 255 characters and
    // the wide one 127.
    std::string wideFull = narrowFull.substr(0, KELPA_FILE_NAME_SIZE / 2 - 1);
    narrowFull.resize(KELPA_FILE_NAME_SIZE - 1);
    return {
        {"Narrow", "archive.tar.Z", false, false, "archive.tar.Z"},
        {"Wide", "archive.tar.Z", true, false, "archive.tar.Z"},
        {"NoName", "", false, false, ""},
        {"NoWideName", "", true, false, ""},
        {"NarrowWithoutNul", unit, false, true, narrowFull},
        {"WideWithoutNul", unit, true, true, wideFull},
    };
}

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenFileName : public StreamOpenTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OpenFileName, NarrowAndEndedInsideItsField) {
    const NameCase& c = GetParam();
    MemoryStream in(UstarArchive());
    in.fileName = c.hostName;
    in.wideName = c.wide;
    in.unterminatedName = c.unterminated;
    ASSERT_EQ(Open(in, kTar), KELPA_OPEN_OK);
    EXPECT_EQ(std::string(proc_->listing.fileName), c.fileName);
    EXPECT_EQ(proc_->listing.fileName[KELPA_FILE_NAME_SIZE - 1], '\0');
    // The name is asked for, then its kind, after the seek query of the open's first steps.
    std::vector<uint32_t> afterSeek(in.infoIds.end() - 2, in.infoIds.end());
    EXPECT_EQ(afterSeek, (std::vector<uint32_t>{KELPA_INFO_FILE_NAME, KELPA_INFO_NAME_KIND}));
}

INSTANTIATE_TEST_SUITE_P(Names, OpenFileName, ::testing::ValuesIn(NameCases()),
                         [](const ::testing::TestParamInfo<NameCase>& c) {
                             return std::string(c.param.name);
                         });

TEST_F(StreamOpenTest, FileNameIsFetchedAlsoForSingleCompressedFile) {
    MemoryStream in(LzwCompress(Repeat('n', 100), {}));
    in.fileName = "notes.txt.Z";
    ASSERT_EQ(Open(in, kCompress), KELPA_OPEN_OK);
    EXPECT_EQ(proc_->tar.archiveKind, kSingleCompressedFile);
    EXPECT_STREQ(proc_->listing.fileName, "notes.txt.Z");
}

// The decoder reads compressed input in pieces larger than a code group, but an open still
// looks at no more than 64 KiB of a large input.
TEST_F(StreamOpenTest, OpenOfALargeCompressedInputReadsAtMost64KiB) {
    Bytes noise(1 << 20);
    uint32_t state = 12345;
    for (uint8_t& b : noise) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 24);
    }
    MemoryStream in(LzwCompress(noise, {}));
    ASSERT_GT(in.data.size(), 4u * 65536u);
    ASSERT_EQ(Open(in, kCompress), KELPA_OPEN_OK);
    EXPECT_EQ(proc_->tar.archiveKind, kSingleCompressedFile);
    EXPECT_LE(in.bytesRead, 65536u);
}

// --- DetectArchiveKind on its own ---------------------------------------------------------------

class DetectKind : public ::testing::Test {
protected:
    void SetUp() override {
        proc_->reader.inStream = input_.host();
        proc_->reader.block = block_.data();
    }
    void TearDown() override { proc_->reader.block = nullptr; }

    TestProc proc_;
    MemoryStream input_{UstarArchive()};
    std::array<uint8_t, kBlockBufferSize> block_{};
};

// The one way a raw positioning can fail: an offset past 32 bits on a host without 64-bit
// operations. The kind the record held stays as it was.
TEST_F(DetectKind, PositioningFailureIsBeyondReachAndKeepsTheKind) {
    input_.data.resize(600);
    input_.offers64 = false;
    proc_->tar.archiveKind = kOldStyleTar;
    EXPECT_EQ(DetectArchiveKind(0, 1, proc_.fp()), Outcome::kBeyondReach);
    EXPECT_EQ(proc_->tar.archiveKind, kOldStyleTar);
    EXPECT_NE(proc_->reader.failed, 0);
}

// The result reports the sticky flag at the end, also when the block itself was a header.
TEST_F(DetectKind, FlagSetBeforeIsReportedAfterAGoodHeader) {
    proc_->reader.failed = 1;
    EXPECT_EQ(DetectArchiveKind(0, 0, proc_.fp()), Outcome::kReadError);
    EXPECT_EQ(proc_->tar.archiveKind, kUstarTar);
}

TEST_F(DetectKind, ReadsFromTheGivenPosition) {
    TarBuilder archive;
    archive.Data(std::string(512, 'x'));
    archive.Entry(TarHeader("second").Magic(TarMagic::kGnu)).End();
    input_.data = archive.Bytes();
    EXPECT_EQ(DetectArchiveKind(512, 0, proc_.fp()), Outcome::kOk);
    EXPECT_EQ(proc_->tar.archiveKind, kOldStyleTar);
    EXPECT_EQ(input_.seekTargets, std::vector<uint64_t>{512});
}

// A stream that cannot be put at its start is not read at all: every later read relies on the
// stream standing where the reader says it does, so the open fails as for input that is not what
// the host says it is.
TEST_F(StreamOpenTest, AFailingSeekToTheStartFailsTheOpenWithoutReading) {
    for (const uint16_t fileId : {kTar, kCompress}) {
        // Both inputs would open if the seek worked (a bare compress header does), so the mismatch
        // can come only from the refused seek.
        MemoryStream in(fileId == kTar ? UstarArchive() : CompressHeader(0x90));
        in.failSeeks = true;
        EXPECT_EQ(Open(in, fileId), KELPA_OPEN_MISMATCH) << fileId;
        // The seek is tried once and not repeated.
        EXPECT_EQ(in.seekTargets, std::vector<uint64_t>{0}) << fileId;
        EXPECT_EQ(in.readCalls, 0u) << fileId;
        VwStreamClose(nullptr, proc_.proc());
    }
}

} // namespace
} // namespace kelpa::test

// Whole archives made by the real tools, listed and extracted through the entry-point table as a
// host does: every regular file with the fields the tool itself lists, every entry extracted by
// index and by its position record, byte-identical to the file that was archived.
#include "filter_session.h"
#include "lzw_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

using namespace kelpa::test;

namespace {

const std::string kArchives = KELPA_ARCHIVES_DIR;

struct ExpectedEntry {
    std::string name;
    uint64_t size;
    uint32_t mtime;
    std::string owner;
    std::string group;
    std::string source; // the archived file, under the archives folder
};

// A file that cannot be opened gives an empty list rather than an error; the fixture's check on
// its expected entries is what reports it.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Each line of the .entries file holds six tab-separated columns in the order of ExpectedEntry's
// members, because the braces below fill the struct by position. The listing tests compare by
// index, so the lines must also stand in archive order.
std::vector<ExpectedEntry> ExpectedEntries(const std::string& archive) {
    std::vector<ExpectedEntry> entries;
    for (const std::string& line : Lines(kArchives + "/" + archive + ".entries")) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) {
            f.push_back(field);
        }
        // getline yields no field after a trailing tab, so a line whose last column is empty would
        // give only five. The padding keeps f[5] in bounds. It does not help the two numeric
        // columns: stoull and stoul throw on an empty text.
        f.resize(6);
        entries.push_back(
            {f[0], std::stoull(f[1]), static_cast<uint32_t>(std::stoul(f[2])), f[3], f[4], f[5]});
    }
    return entries;
}

// The MS-DOS date and time of a UTC time before 2100, from the C library's calendar.
uint32_t DosDateTime(uint32_t mtime) {
    std::time_t t = mtime;
    std::tm tm{};
#ifdef _WIN32
    // The two calls take their arguments in opposite orders. Both fill the caller's tm in UTC, so
    // the expected values do not depend on the time zone of the machine running the tests.
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    // tm_year counts from 1900 and the DOS year from 1980, hence the 80; tm_mon counts from 0 and
    // the DOS month from 1. For 2001-02-03 this gives 21 << 9 | 2 << 5 | 3 = 0x2A43.
    uint32_t date =
        static_cast<uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    // Seconds are stored in units of two, so an odd second is lost: 04:05:06 and 04:05:07 both
    // give 4 << 11 | 5 << 5 | 3 = 0x20A3.
    uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return date << 16 | time;
}

// How one archive reaches the filter.
struct Variant {
    std::string suffix; // file suffix, or the encoder's setting
    uint16_t fileId;
    int encoderBits; // nonzero: compress the raw archive with the test encoder
    // Read only when encoderBits is nonzero; for the archives compressed beforehand it has no
    // effect.
    bool encoderBlockMode;
};

// Later suites pick entries from this table by index (0, 2, 4 and 5), so a new variant belongs at
// the end unless those indices are changed with it.
const Variant kVariants[] = {
    {".tar", KELPA_FILE_ID_TAR, 0, true},
    {".tar.b10.Z", KELPA_FILE_ID_COMPRESS, 0, true},
    {".tar.b12.Z", KELPA_FILE_ID_COMPRESS, 0, true},
    {".tar.b16.Z", KELPA_FILE_ID_COMPRESS, 0, true},
    {".tar (encoder -b 9)", KELPA_FILE_ID_COMPRESS, 9, true},
    {".tar (encoder, no block mode)", KELPA_FILE_ID_COMPRESS, 16, false},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the suffix for a failing
// parameter instead of a dump of the struct's bytes.
void PrintTo(const Variant& v, std::ostream* out) {
    *out << v.suffix;
}

// With encoderBits 0 the suffix is part of a file name, so "gnu" and ".tar.b10.Z" read
// gnu.tar.b10.Z. Otherwise the suffix is only a label: the raw gnu.tar is read and compressed here
// with the variant's settings.
std::vector<uint8_t> InputBytes(const std::string& archive, const Variant& v) {
    if (v.encoderBits == 0) {
        return ReadFileBytes(kArchives + "/" + archive + v.suffix);
    }
    LzwEncoderOptions options;
    options.maxBits = v.encoderBits;
    options.blockMode = v.encoderBlockMode;
    return LzwCompress(ReadFileBytes(kArchives + "/" + archive + ".tar"), options);
}

struct Listing {
    std::vector<ListedEntry> entries;
    int32_t result;
};

// The host's log is cleared first, so the entries returned come from this listing alone and not
// from calls made earlier in the session.
Listing ListWhole(FilterSession& session) {
    session.host().Clear();
    int32_t result = session.ListToEnd();
    return {ReportedEntries(session.host().calls()), result};
}

std::string Describe(const std::string& archive, const Variant& v) {
    return archive + v.suffix;
}

// Runs each test once per pair of archive and variant. SetUp loads the input and the expected
// entries; the tests then open their own session on input_. A fatal failure in SetUp keeps the
// test body from running.
class ArchiveFromTools : public ::testing::TestWithParam<std::tuple<std::string, Variant>> {
protected:
    void SetUp() override {
        std::tie(archive_, variant_) = GetParam();
        input_.data = InputBytes(archive_, variant_);
        ASSERT_FALSE(input_.data.empty()) << "missing fixture " << Describe(archive_, variant_);
        // The same name is given for every variant, the raw one included; the variants differ in
        // their bytes and in the file id passed to Open.
        input_.fileName = archive_ + ".tar.Z";
        expected_ = ExpectedEntries(archive_);
        // An empty list must stop here: the listing test would have nothing to compare, and the
        // extraction test's size() - 1 would wrap.
        ASSERT_FALSE(expected_.empty());
    }

    std::string archive_;
    Variant variant_;
    MemoryStream input_;
    std::vector<ExpectedEntry> expected_;
};

// Compares field by field in archive order. The position is checked only for its kind here; the
// extraction test below proves its value by extracting through it.
TEST_P(ArchiveFromTools, ListsEveryRegularFileWithTheToolsFields) {
    FilterSession session(input_);
    ASSERT_EQ(session.Open(variant_.fileId), 0);
    EXPECT_EQ(session.typeName(), "Tar");
    session.Section();
    Listing listing = ListWhole(session);
    EXPECT_EQ(listing.result, 0);
    EXPECT_TRUE(session.ListingEnded());
    ASSERT_EQ(listing.entries.size(), expected_.size());
    for (size_t i = 0; i < expected_.size(); ++i) {
        const ExpectedEntry& e = expected_[i];
        const std::vector<FieldValue>& f = listing.entries[i].fields;
        // Fatal, because the lines below index all six fields.
        ASSERT_EQ(f.size(), 6u) << e.name;
        EXPECT_EQ(f[0].Utf8(), e.name);
        EXPECT_EQ(f[1].number, e.size) << e.name;
        // The listing carries a DOS time, so the expected mtime goes through the same conversion,
        // and a difference within one two-second unit does not show.
        EXPECT_EQ(f[2].number, DosDateTime(e.mtime)) << e.name;
        EXPECT_EQ(f[3].Utf8(), e.owner) << e.name;
        EXPECT_EQ(f[4].Utf8(), e.group) << e.name;
        EXPECT_EQ(f[5].kind, FieldKind::Position) << e.name;
    }
    EXPECT_EQ(session.host().badUserWords(), 0u);
}

TEST_P(ArchiveFromTools, ExtractsEveryEntryByIndexAndByPositionRecord) {
    FilterSession session(input_);
    ASSERT_EQ(session.Open(variant_.fileId), 0);
    Listing listing = ListWhole(session);
    // The picks below index both lists with the same number, so their sizes must agree before any
    // extraction.
    ASSERT_EQ(listing.entries.size(), expected_.size());
    // A few thousand entries: extract a spread of them, the first and the last included.
    std::vector<size_t> picked;
    // Up to 50 entries are all taken. Above that the step is at least 2: 3000 entries give 3000 /
    // 23 = 130, so indices 0, 130, ... 2990 are picked, 24 in all.
    const size_t step = expected_.size() > 50 ? expected_.size() / 23 : 1;
    for (size_t i = 0; i < expected_.size(); i += step) {
        picked.push_back(i);
    }
    // The step seldom lands on the last entry, so it is added by hand. Where the loop already took
    // it, it is merely extracted twice.
    picked.push_back(expected_.size() - 1);
    for (size_t i : picked) {
        const std::vector<uint8_t> original = ReadFileBytes(kArchives + "/" + expected_[i].source);
        Extraction byIndex = session.ExtractIndex(static_cast<uint32_t>(i));
        EXPECT_EQ(byIndex.result, 0) << expected_[i].name;
        EXPECT_EQ(byIndex.word, 0) << expected_[i].name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the entry's name and not the two
        // byte vectors.
        EXPECT_TRUE(byIndex.bytes == original) << expected_[i].name;
        // back() on an empty vector is undefined, so this must be fatal. It also requires that
        // every picked entry reports progress at least once, whatever its size.
        ASSERT_FALSE(byIndex.progress.empty());
        EXPECT_EQ(byIndex.progress.back(), 100u);

        // The pair comes straight from the listing's sixth field, as a host would hand it back,
        // and no index is passed, so the record alone has to lead to the entry's data.
        const kelpa::EntryPosition at = listing.entries[i].fields[5].position;
        Extraction byPosition = session.ExtractAt(at.restart, at.logical);
        EXPECT_EQ(byPosition.word, 0) << expected_[i].name;
        EXPECT_TRUE(byPosition.bytes == original) << expected_[i].name;
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name: "gnu_.tar.b10.Z"
// becomes "gnu__tar_b10_Z". Names within a suite must also stay unique, so two suffixes may not
// differ only in punctuation.
std::string Identifier(std::string text) {
    for (char& c : text) {
        // The cast matters for bytes of 0x80 and up: where char is signed they would reach isalnum
        // as negative values, which is undefined.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return text;
}

std::string ParamName(const ::testing::TestParamInfo<std::tuple<std::string, Variant>>& param) {
    return Identifier(std::get<0>(param.param) + "_" + std::get<1>(param.param).suffix);
}

// For the suites whose fixture or test body fixes the archive, so that the variant alone tells the
// cases apart.
std::string VariantName(const ::testing::TestParamInfo<Variant>& param) {
    return Identifier(param.param.suffix);
}

// Eight archives times six variants. An archive added here needs its .tar, the three .Z files
// named in kVariants and an .entries list in the archives folder, besides the source files the
// list points to.
INSTANTIATE_TEST_SUITE_P(Tools, ArchiveFromTools,
                         ::testing::Combine(::testing::Values("gnu", "oldgnu", "ustar", "posix",
                                                              "bsdtar", "python-gnu",
                                                              "python-ustar", "many"),
                                            ::testing::ValuesIn(kVariants)),
                         ParamName);

// Long names of every kind (512 and 1024 characters among them), names that are not ASCII,
// owner names longer than a header holds, sparse files in every form the tools write, and a
// global header whose owner name holds for every entry after it.
INSTANTIATE_TEST_SUITE_P(
    Modern, ArchiveFromTools,
    ::testing::Combine(::testing::Values("bsdtar-ustar", "modern-gnu", "modern-oldgnu",
                                         "modern-posix-0.0", "modern-posix-0.1", "modern-posix-1.0",
                                         "modern-bsdtar", "modern-bsdtar-pax", "modern-python-pax",
                                         "modern-python-gnu", "global-posix", "global-python-pax"),
                       ::testing::ValuesIn(kVariants)),
    ParamName);

// --- Files past 8 GiB: sparse inputs, so the archives stay small ---

std::vector<uint8_t> FileStart(const std::string& path, size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    // A file shorter than count leaves the rest of the buffer unread; cutting to gcount keeps
    // those zero bytes out of the comparison. A file that cannot be opened gives an empty vector.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// A suite of its own, so that the tests of ArchiveFromTools, which load a picked entry's source
// file whole, are not run on files of more than 8 GiB.
class HugeSparseFile : public ArchiveFromTools {};

// Listed with the whole size; the copy of such a file is cancelled at its third progress report
// (after its first data segment, which the tool rounds to the file system's blocks, and two
// blocks of its hole), and the file after it is copied whole.
TEST_P(HugeSparseFile, IsListedWithItsSizeAndCopiedFromItsMap) {
    FilterSession session(input_);
    session.SeekableOutput(false); // holes written as zeros, so that the copy can be cancelled
    ASSERT_EQ(session.Open(variant_.fileId), 0);
    Listing listing = ListWhole(session);
    EXPECT_EQ(listing.result, 0);
    ASSERT_EQ(listing.entries.size(), expected_.size());
    for (size_t i = 0; i < expected_.size(); ++i) {
        const ExpectedEntry& e = expected_[i];
        EXPECT_EQ(listing.entries[i].fields[0].Utf8(), e.name);
        EXPECT_EQ(listing.entries[i].fields[1].number, e.size) << e.name;
        const std::string source = kArchives + "/" + e.source;
        // 8 GiB is 8589934592, past what an int holds, hence the ull. Smaller entries take the
        // other branch and are compared whole.
        if (e.size > (8ull << 30)) {
            Extraction start = session.ExtractIndex(static_cast<uint32_t>(i), 3);
            EXPECT_EQ(start.word, 1) << e.name;
            // The three reports before the cancel all show 0, since some 20 KB of more than 8 GiB
            // is far below one percent. The closing 100 is expected although the copy was
            // cancelled.
            EXPECT_EQ(start.progress, (std::vector<uint32_t>{0, 0, 0, 100})) << e.name;
            // A lower bound, as the first segment may be rounded up: 5000 bytes of data and two
            // 8192-byte blocks of the hole make 21384.
            EXPECT_GE(start.bytes.size(), 5000u + 2 * 8192) << e.name;
            // Only as much of the source is read as the copy produced, so the huge file is never
            // loaded whole.
            EXPECT_TRUE(start.bytes == FileStart(source, start.bytes.size())) << e.name;
        } else {
            Extraction whole = session.ExtractIndex(static_cast<uint32_t>(i));
            EXPECT_EQ(whole.word, 0) << e.name;
            EXPECT_TRUE(whole.bytes == ReadFileBytes(source)) << e.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, HugeSparseFile,
                         ::testing::Combine(::testing::Values("huge-posix", "huge-gnu"),
                                            ::testing::ValuesIn(kVariants)),
                         ParamName);

// --- Interrupted listings give the same entries and positions as one uninterrupted call ---

class InterruptedListing : public ::testing::TestWithParam<Variant> {
protected:
    // Takes the reference listing in a session of its own, with no break answers set. Each test
    // then opens a second session on the same input and compares with whole_.
    void SetUp() override {
        input_.data = InputBytes("many", GetParam());
        FilterSession session(input_);
        ASSERT_EQ(session.Open(GetParam().fileId), 0);
        whole_ = ListWhole(session).entries;
        // The tests below count on this number, in the 3001 calls and in the entries 100 to 149.
        ASSERT_EQ(whole_.size(), 3000u);
    }
    MemoryStream input_;
    std::vector<ListedEntry> whole_;
};

TEST_P(InterruptedListing, OneEntryPerCallListsTheSame) {
    FilterSession session(input_);
    ASSERT_EQ(session.Open(GetParam().fileId), 0);
    // Answering 1 at each entry's end makes Read return there, so the next call has to resume
    // between two entries.
    session.host().breakAnswer = [](uint32_t type) {
        return type == KELPA_BREAK_ENTRY_END ? 1 : 0;
    };
    int calls = 0;
    // The bound of 4000 turns a listing that never ends into a failed comparison instead of a
    // hang.
    while (!session.ListingEnded() && calls < 4000) {
        ASSERT_EQ(session.Read(), 0);
        ++calls;
    }
    // The log is not cleared between calls, so it holds the entries of all of them in order.
    EXPECT_EQ(ReportedEntries(session.host().calls()), whole_);
    // 3000 calls that each stop after one entry, and one more that finds the end of the archive.
    EXPECT_EQ(calls, 3001);
}

TEST_P(InterruptedListing, AnsweredCheckpointsListTheSame) {
    FilterSession session(input_);
    ASSERT_EQ(session.Open(GetParam().fileId), 0);
    session.host().breakAnswer = [](uint32_t type) {
        return type == KELPA_BREAK_CHECKPOINT ? 1 : 0;
    };
    int calls = 0;
    while (!session.ListingEnded() && calls < 4000) {
        ASSERT_EQ(session.Read(), 0);
        ++calls;
    }
    EXPECT_EQ(ReportedEntries(session.host().calls()), whole_);
    auto checkpoints = CallsOf(session.host().calls(), KELPA_OUT_BREAK);
    const bool compressed = GetParam().fileId == KELPA_FILE_ID_COMPRESS;
    // Works in both directions: a raw archive must be listed in one call, and a compressed one
    // must have been interrupted at least once, or the comparison above would have proved nothing
    // about resuming.
    EXPECT_EQ(calls > 1, compressed) << "only a compressed listing offers checkpoints";
}

TEST_P(InterruptedListing, RestoredSavePointListsTheSameEntriesAgain) {
    FilterSession session(input_);
    ASSERT_EQ(session.Open(GetParam().fileId), 0);
    session.host().breakAnswer = [](uint32_t type) {
        return type == KELPA_BREAK_ENTRY_END ? 1 : 0;
    };
    // Each call stops after one entry, so entries 0 to 99 are listed and the save point falls just
    // before entry 100.
    for (int i = 0; i < 100; ++i) {
        session.Read();
    }
    const auto save = session.GetSavePoint();
    session.host().Clear();
    session.host().breakAnswer = nullptr;
    // 49 answers of 0 let the listing run on and the 1 queued next stops it at the 50th entry's
    // end, so a single Read covers entries 100 to 149.
    session.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, std::vector<int32_t>(49, 0));
    session.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, {1});
    session.Read(); // entries 100..149
    const auto first = ReportedEntries(session.host().calls());
    session.SetSavePoint(save);
    // Without this the second list would hold the first pass's entries as well.
    session.host().Clear();
    // The first pass used up all 50 queued answers, so the same sequence is queued again.
    session.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, std::vector<int32_t>(49, 0));
    session.host().QueueBreakAnswers(KELPA_BREAK_ENTRY_END, {1});
    session.Read();
    const auto again = ReportedEntries(session.host().calls());
    // Two empty lists would compare equal, so the count is checked first.
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first, again);
    EXPECT_EQ(std::vector<ListedEntry>(whole_.begin() + 100, whole_.begin() + 150), first);
}

TEST_P(InterruptedListing, ExtractionsBetweenCallsDoNotDisturbTheListing) {
    FilterSession session(input_);
    ASSERT_EQ(session.Open(GetParam().fileId), 0);
    session.host().breakAnswer = [](uint32_t type) {
        return type == KELPA_BREAK_ENTRY_END ? 1 : 0;
    };
    std::vector<ListedEntry> listed;
    for (uint32_t call = 0; !session.ListingEnded() && call < 4000; ++call) {
        session.Read();
        // True for calls 5, 102, 199 and so on. After call n the listing has reported n + 1
        // entries, so index n / 2 (2, 51, 99) is always one already listed.
        if (call % 97 == 5) {
            Extraction e = session.ExtractIndex(call / 2);
            EXPECT_EQ(e.word, 0);
        }
    }
    // Had an extraction moved the listing's place in the stream, entries would be missing,
    // repeated or damaged from that call on.
    EXPECT_EQ(ReportedEntries(session.host().calls()), whole_);
}

INSTANTIATE_TEST_SUITE_P(Inputs, InterruptedListing,
                         ::testing::Values(kVariants[0], kVariants[2], kVariants[5]), VariantName);

// --- Random access into compressed input ---

TEST(CompressedArchive, ExtractionDeepInsideRestartsAtTheNearestRestartPoint) {
    // Fewer codes between CLEARs make restart points dense.
    LzwEncoderOptions options;
    options.maxBits = 12;
    options.clearEveryCodes = 20000;
    MemoryStream input(LzwCompress(ReadFileBytes(kArchives + "/many.tar"), options));
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_COMPRESS), 0);
    Listing listing = ListWhole(session);
    ASSERT_EQ(listing.entries.size(), 3000u);
    const kelpa::EntryPosition last = listing.entries.back().fields[5].position;
    // A .Z file's header takes 3 bytes, so a restart offset of 3 is just the beginning of the
    // codes, and the checks below would say nothing about random access.
    ASSERT_GT(last.restart, 3u) << "the listing recorded no restart point";

    // The listing has already read the input, so the count starts anew and covers the extraction
    // alone.
    input.bytesRead = 0;
    Extraction e = session.ExtractIndex(2999);
    EXPECT_EQ(e.word, 0);
    const uint64_t fromRestart = input.data.size() - last.restart;
    EXPECT_LE(input.bytesRead, fromRestart) << "read input before the restart point";
    // The bound above would hold even for a restart point near the start of the file. This one
    // requires it to be close to the last entry: less than a tenth of the input may be read.
    EXPECT_LT(input.bytesRead, input.data.size() / 10);
}

// --- Damaged archives ---

struct Damage {
    std::string archive;
    Variant variant;
};

// Lists a damaged input and extracts what it lists; nothing may crash or hang, and every
// extraction that reports success must hand out exactly the original bytes.
void ListAndExtractDamaged(std::vector<uint8_t> bytes, uint16_t fileId,
                           const std::vector<ExpectedEntry>& expected,
                           const std::vector<uint8_t>& wholeArchive, bool dataIntact,
                           const std::string& what) {
    MemoryStream input(std::move(bytes));
    FilterSession session(input);
    int32_t opened = session.Open(fileId);
    // A fatal failure in this helper returns only from the helper, so the callers' loops go on
    // with the next cut or round; the text in what tells which one failed.
    ASSERT_TRUE(opened == 0 || opened == 9) << what;
    if (opened != 0) {
        return;
    }
    session.host().Clear();
    int32_t result = session.ListToEnd(10);
    ASSERT_TRUE(result == 0 || result == 1) << what;
    const auto entries = ReportedEntries(session.host().calls());
    // Damage can make the listing report more entries than the archive held. A few of the surplus
    // ones are extracted too, and the bound keeps the work small.
    for (size_t i = 0; i < entries.size() && i < expected.size() + 5; ++i) {
        Extraction e = session.ExtractIndex(static_cast<uint32_t>(i));
        ASSERT_TRUE(e.result == 0 || e.result == 9) << what;
        // The extraction has run and its result is checked in every case; the bytes are compared
        // only when the input was merely cut and both codes report success.
        if (!dataIntact || e.result != 0 || e.word != 0) {
            continue;
        }
        if (session.typeName() != "Tar") {
            // Cut before the first header was complete, the input is one compressed file. A
            // code stream has no length of its own: what it yields must be a prefix of the
            // archive that was compressed.
            ASSERT_LE(e.bytes.size(), wholeArchive.size()) << what;
            // This form of std::equal takes its length from the first range, so it relies on the
            // size check above to stay inside wholeArchive.
            EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), wholeArchive.begin())) << what;
            continue;
        }
        // Looked up by name rather than by index. A cut archive may list fewer entries, but not a
        // name the whole archive lacks.
        auto match = std::find_if(expected.begin(), expected.end(), [&](const ExpectedEntry& x) {
            return x.name == entries[i].fields[0].Narrow();
        });
        ASSERT_NE(match, expected.end()) << what;
        EXPECT_TRUE(e.bytes == ReadFileBytes(kArchives + "/" + match->source))
            << what << ": result word 0 for bytes that differ, entry " << match->name;
    }
}

class DamagedArchive : public ::testing::TestWithParam<Variant> {};

// The bytes before a cut are unchanged, so dataIntact is true and any extraction that reports
// success must match its source file.
TEST_P(DamagedArchive, TruncatedAtManyOffsets) {
    const std::vector<uint8_t> whole = InputBytes("bsdtar", GetParam());
    const auto expected = ExpectedEntries("bsdtar");
    const std::vector<uint8_t> archive = ReadFileBytes(kArchives + "/bsdtar.tar");
    // The step grows with the offset: every length up to 9 is tried, then steps of 2, of 11 at 90
    // and of 1001 at 9000. The first headers are cut densely while a long input still takes few
    // rounds.
    for (size_t cut = 0; cut < whole.size(); cut += 1 + cut / 9) {
        ListAndExtractDamaged(std::vector<uint8_t>(whole.begin(), whole.begin() + cut),
                              GetParam().fileId, expected, archive, true,
                              "cut at " + std::to_string(cut));
    }
}

TEST_P(DamagedArchive, FlippedBytesNeverCrashOrHang) {
    const std::vector<uint8_t> whole = InputBytes("gnu", GetParam());
    const auto expected = ExpectedEntries("gnu");
    // A fixed seed gives the same damage on every run, so a failing round can be repeated. The
    // generator relies on unsigned arithmetic wrapping at 32 bits.
    uint32_t seed = 12345;
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> bytes = whole;
        // One to four flips per round, each on top of the ones before.
        for (int flip = 0; flip < 1 + round % 4; ++flip) {
            seed = seed * 1103515245u + 12345u;
            // The lowest bits of such a generator repeat after short periods, so they are shifted
            // out before the offset is taken.
            size_t at = (seed >> 8) % bytes.size();
            // Raw archives: damage headers only, since data bytes carry no check at all.
            if (GetParam().fileId == KELPA_FILE_ID_TAR) {
                // Moves to the start of the 512-byte block and then 0 to 159 bytes into it: offset
                // 1300 becomes 1024 plus that amount. This range spans the fields from the name to
                // the type flag.
                at -= at % 512;
                at += (seed >> 3) % 160;
                // Keeps the index valid if the input ends less than 160 bytes into its last block.
                at = std::min(at, bytes.size() - 1);
            }
            bytes[at] ^= static_cast<uint8_t>(1u << (seed % 8));
        }
        // With dataIntact false no bytes are compared, so the empty wholeArchive is never read.
        ListAndExtractDamaged(std::move(bytes), GetParam().fileId, expected, {}, false,
                              "round " + std::to_string(round));
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, DamagedArchive,
                         ::testing::Values(kVariants[0], kVariants[2], kVariants[4], kVariants[5]),
                         VariantName);

} // namespace

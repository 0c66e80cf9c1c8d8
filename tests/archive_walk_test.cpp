// The walk over an archive with pax 'g' headers, as a host sees it. What the listing hands out
// holds however the host comes back to it: every entry it lists intact past damage in a
// compressed stream extracts with its own bytes, by index and by its position record, in the
// listing's session and in one that never listed; and a host that ends every call at a break,
// then restores the SavePoint it took before that call and lists it again, gets what one
// uninterrupted listing gives, entry for entry, value for value, position for position.
#include "filter_session.h"
#include "lzw_encoder.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

// The bit a position record's halves carry when 'g' values hold at the entry. Taken off the
// restart half, it leaves the input offset where the entry's decoding begins.
constexpr uint32_t kPositionMark = 0x80000000u;

TarHeader Global() {
    return TarHeader("pax_global_header").Type('g');
}

std::string Content(size_t index, size_t size) {
    std::mt19937 rng(static_cast<uint32_t>(index));
    static const char* const kWords[] = {"header ", "block ", "name ", "data\n", "0755 "};
    std::string text;
    while (text.size() < size) {
        text += kWords[rng() % 5];
    }
    return text.substr(0, size);
}

std::string AsText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A whole copy of the entry: success, and exactly its bytes.
::testing::AssertionResult Extracted(const Extraction& got, const std::string& want) {
    const std::string bytes = AsText(got.bytes);
    if (got.result == 0 && got.word == 0 && bytes == want) {
        return ::testing::AssertionSuccess();
    }
    size_t same = 0;
    while (same < bytes.size() && same < want.size() && bytes[same] == want[same]) {
        ++same;
    }
    return ::testing::AssertionFailure()
           << "result " << got.result << ", word " << got.word << ", " << bytes.size()
           << " bytes of " << want.size() << ", the first " << same << " of them right";
}

// Entry names are "file<index>"; the index tells the entry's content.
size_t IndexOfName(const std::string& name) {
    return std::stoul(name.substr(4));
}

// What a listing must show of an entry.
struct Expected {
    std::string name;
    std::string content;
    std::string owner;
    std::string group;
    uint64_t mtime;
};

// An archive of named entries and what each must list and extract with. The 'g' values in force
// are followed as the archive is made, so that a listing can be checked against them.
struct Archive {
    TarBuilder tar;
    std::vector<Expected> entries;
    std::string owner = "header-owner";
    std::string group = "header-group";
    uint64_t mtime = kHeaderTime;

    static constexpr uint64_t kHeaderTime = 1000000000;

    // An entry whose header gives its size.
    void Sized(size_t size) { Add(size, false); }
    // An entry whose header says size 0: a global size in force gives it its data.
    void SizedByGlobal(size_t size) { Add(size, true); }
    // A 'g' header; the values it sets for the entries after it are noted by the caller.
    void Globals(const std::string& records) { tar.Entry(Global(), records); }
    // A header that fails its check, and its data: never listed, scanned over up to the next
    // header.
    void DamagedHeader(size_t size) {
        tar.Entry(TarHeader("damaged").Checksum(TarChecksum::kWrongSum),
                  Content(1000 + entries.size(), size));
    }

private:
    void Add(size_t size, bool sizedByGlobal) {
        const size_t index = entries.size();
        entries.push_back(
            {"file" + std::to_string(index), Content(index, size), owner, group, mtime});
        const TarHeader header = TarHeader(entries.back().name)
                                     .Owner("header-owner")
                                     .Group("header-group")
                                     .Mtime(kHeaderTime);
        if (sizedByGlobal) {
            tar.Header(header).Data(entries.back().content);
        } else {
            tar.Entry(header, entries.back().content);
        }
    }
};

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& raw, size_t clearEveryCodes) {
    LzwEncoderOptions options;
    options.clearEveryCodes = clearEveryCodes;
    return LzwCompress(raw, options);
}

uint16_t FileId(bool compressed) {
    return compressed ? KELPA_FILE_ID_COMPRESS : KELPA_FILE_ID_TAR;
}

// The fields an entry is listed with, against what the archive holds for it. Times are told
// apart by the 'g' value they come from: entries under the same time list the same value.
::testing::AssertionResult ListedAs(const ListedEntry& listed, const Expected& want) {
    if (listed.fields.size() != 6) {
        return ::testing::AssertionFailure() << listed << ": not the six fields of an entry";
    }
    const std::string name = listed.fields[0].Narrow();
    const uint64_t size = listed.fields[1].number;
    const std::string owner = listed.fields[3].Narrow();
    const std::string group = listed.fields[4].Narrow();
    if (name != want.name || size != want.content.size() || owner != want.owner ||
        group != want.group) {
        return ::testing::AssertionFailure()
               << "listed " << listed << ", in the archive \"" << want.name << "\", size "
               << want.content.size() << ", owner \"" << want.owner << "\", group \"" << want.group
               << "\"";
    }
    return ::testing::AssertionSuccess();
}

// Entries of the same time in the archive list the same date and time, entries of another time
// another one.
void ExpectTimesFollowTheArchive(const std::vector<ListedEntry>& listed,
                                 const std::vector<Expected>& archive) {
    std::map<uint64_t, uint64_t> shown; // archive time -> listed value
    std::map<uint64_t, uint64_t> of;    // listed value -> archive time
    for (const ListedEntry& entry : listed) {
        const size_t index = IndexOfName(entry.fields[0].Narrow());
        const uint64_t time = archive.at(index).mtime;
        const uint64_t value = entry.fields[2].number;
        const auto first = shown.emplace(time, value).first;
        EXPECT_EQ(first->second, value) << entry << ": another value for the same time";
        const auto owner = of.emplace(value, time).first;
        EXPECT_EQ(owner->second, time) << entry << ": the value of another time";
    }
}

// --- Entries listed past damage in a compressed stream ---

constexpr size_t kDamagedEntries = 40;

// 40 entries, with or without 'g' values before them and among them.
Archive DamagedArchive(bool globals, bool laterTime, bool globalSize) {
    Archive archive;
    if (globals) {
        std::string records = PaxRecord("uname", "global-owner") +
                              PaxRecord("gname", "global-group") +
                              PaxRecord("mtime", "1300000000") + PaxRecord("comment", "a commit");
        if (globalSize) {
            records += PaxRecord("size", "3000");
        }
        archive.Globals(records);
        archive.owner = "global-owner";
        archive.group = "global-group";
        archive.mtime = 1300000000;
    }
    for (size_t i = 0; i < kDamagedEntries; ++i) {
        if (laterTime && i == kDamagedEntries / 2) {
            archive.Globals(PaxRecord("mtime", "1400000000"));
            archive.mtime = 1400000000;
        }
        if (globalSize) {
            archive.SizedByGlobal(3000);
        } else {
            archive.Sized(1500 + (i * 977) % 4000);
        }
    }
    archive.tar.End();
    return archive;
}

struct StreamDamageCase {
    const char* what;
    bool globals;    // a 'g' header before the first entry sets owner, group, time
    bool laterTime;  // a second 'g' header after the 20th entry sets another time
    bool globalSize; // the entries' headers say size 0; the first 'g' header gives 3000
    double where;    // of the compressed file's length
    size_t count;    // bytes overwritten (or cut out) there
    bool cut;        // cut the bytes out rather than overwrite them
};

void PrintTo(const StreamDamageCase& c, std::ostream* out) {
    *out << c.what;
}

const StreamDamageCase kStreamDamageCases[] = {
    {"NoGlobalsOverwrittenEarly", false, false, false, 0.25, 16, false},
    {"NoGlobalsOverwrittenLate", false, false, false, 0.6, 4, false},
    {"GlobalsOverwrittenEarly", true, false, false, 0.25, 16, false},
    {"GlobalsOverwrittenLate", true, false, false, 0.6, 4, false},
    {"GlobalsCut", true, false, false, 0.4, 40, true},
    {"GlobalsAndLaterTimeOverwrittenEarly", true, true, false, 0.25, 16, false},
    {"GlobalsAndLaterTimeOverwrittenLate", true, true, false, 0.7, 16, false},
    {"GlobalSizeOverwrittenEarly", true, false, true, 0.25, 16, false},
};

class EntriesPastStreamDamage : public ::testing::TestWithParam<StreamDamageCase> {};

// Every entry listed past the damage has its restart point past it: none of its bytes comes
// from the damaged stretch, and nothing but the headers before it decides what it holds.
TEST_P(EntriesPastStreamDamage, ExtractByIndexAndByPositionInAnySession) {
    const StreamDamageCase& c = GetParam();
    const Archive archive = DamagedArchive(c.globals, c.laterTime, c.globalSize);
    // A restart point every few entries, so that there are many past the damage.
    std::vector<uint8_t> file = Compressed(archive.tar.Bytes(), 2000);
    const size_t damageAt = static_cast<size_t>(c.where * static_cast<double>(file.size()));
    if (c.cut) {
        file.erase(file.begin() + static_cast<long>(damageAt),
                   file.begin() + static_cast<long>(damageAt + c.count));
    } else {
        // All ones: a code above any the table holds at that point, so that the decoder finds
        // the damage where it lies rather than in a header decoded from it.
        std::fill(file.begin() + static_cast<long>(damageAt),
                  file.begin() + static_cast<long>(damageAt + c.count), uint8_t{0xFF});
    }
    MemoryStream input(file);
    input.fileName = "walk.tar.Z";
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_COMPRESS), 0);
    ASSERT_EQ(session.typeName(), "Tar");
    session.Section();
    session.host().Clear();
    EXPECT_EQ(session.ListToEnd(), 1);
    ASSERT_TRUE(session.ListingEnded());
    const auto& calls = session.host().calls();
    ASSERT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR),
              std::vector<uint64_t>{KELPA_ERROR_DAMAGED_STREAM})
        << "the damage is passed over, once";
    const std::vector<ListedEntry> entries = ReportedEntries(calls);
    const std::vector<Position> positions = ReportedPositions(calls);
    ASSERT_EQ(entries.size(), positions.size());

    size_t pastDamage = 0;
    std::vector<std::string> failed[3]; // by index, by position, by position in a fresh session
    size_t failedBeforeDamage = 0;
    size_t next = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const std::string name = entries[k].fields[0].Narrow();
        const size_t index = IndexOfName(name);
        ASSERT_GE(index, next) << name << ": names in the archive's order, none twice";
        next = index + 1;
        EXPECT_TRUE(ListedAs(entries[k], archive.entries.at(index)));
        const std::string& want = archive.entries.at(index).content;
        const Position position = positions[k];
        const uint32_t restart = position.first & ~kPositionMark;
        const Extraction byIndex = session.ExtractIndex(static_cast<uint32_t>(k));
        if (restart <= damageAt) {
            // Before the damage: only the entry the damage falls in may fail, and never as a
            // success with other bytes.
            if (byIndex.result == 0 && byIndex.word != 0) {
                ++failedBeforeDamage;
                EXPECT_LT(byIndex.bytes.size(), want.size()) << name;
            } else {
                EXPECT_TRUE(Extracted(byIndex, want)) << name << " by index";
            }
            continue;
        }
        ++pastDamage;
        // A session that never listed, as a host's other thread has.
        MemoryStream again(file);
        again.fileName = input.fileName;
        FilterSession fresh(again);
        ASSERT_EQ(fresh.Open(KELPA_FILE_ID_COMPRESS), 0);
        const Extraction ways[] = {byIndex, session.ExtractAt(position.first, position.second),
                                   fresh.ExtractAt(position.first, position.second)};
        for (size_t way = 0; way < 3; ++way) {
            const ::testing::AssertionResult got = Extracted(ways[way], want);
            if (!got) {
                failed[way].push_back(name + " at (" + std::to_string(position.first) + ", " +
                                      std::to_string(position.second) + "): " + got.message());
            }
        }
    }
    const char* const kWays[] = {"by index", "by position", "by position in a fresh session"};
    for (size_t way = 0; way < 3; ++way) {
        std::string all;
        for (const std::string& one : failed[way]) {
            all += "\n  " + one;
        }
        EXPECT_TRUE(failed[way].empty())
            << failed[way].size() << " of the " << pastDamage
            << " entries listed past the damage fail " << kWays[way] << ":" << all;
    }
    ExpectTimesFollowTheArchive(entries, archive.entries);
    EXPECT_LE(failedBeforeDamage, 1u) << "one entry holds the damage";
    EXPECT_GE(pastDamage, 5u) << "entries listed past the damage";
}

INSTANTIATE_TEST_SUITE_P(Cases, EntriesPastStreamDamage, ::testing::ValuesIn(kStreamDamageCases),
                         [](const ::testing::TestParamInfo<StreamDamageCase>& test) {
                             return std::string(test.param.what);
                         });

// --- A host that lists every call twice ---

// One pass of a call that the host ended at a break: where in the whole listing its entries
// begin, and what it listed.
struct FirstPass {
    size_t from = 0;
    std::vector<ListedEntry> entries;
    int32_t result = -1;
    bool stopped = false; // the host ended it at a break; else it ended by itself
};

// What a host gathered over a whole listing: the entries ended by OutBreak(5) in order, the
// errors reported, and the last call's result.
struct WholeListing {
    std::vector<ListedEntry> entries;
    std::vector<uint64_t> errors;
    int32_t result = -1;
    bool ended = false;
    std::vector<FirstPass> firstPasses; // of every call listed twice
    std::vector<int32_t> results;       // of every call's second pass
    std::vector<uint32_t> endedAt;      // the type of every break at which the host ended a call
};

// One listing from the start, every break answered "go on".
WholeListing ListUninterrupted(FilterSession& session) {
    WholeListing whole;
    session.host().Clear();
    session.host().breakAnswer = nullptr;
    whole.result = session.ListToEnd();
    whole.ended = session.ListingEnded();
    whole.entries = ReportedEntries(session.host().calls());
    whole.errors = FirstArgumentsOf(session.host().calls(), KELPA_OUT_REPORT_ERROR);
    return whole;
}

// A host that ends every call at its first break of the types it stops at, restores the
// SavePoint it took before that call, and makes the call again, now going on at that break and
// ending the call at the next one: every stretch of the listing is listed twice. What the
// second pass of each call lists makes the whole listing; the first pass lists a beginning of
// it.
WholeListing ListEveryCallTwice(FilterSession& session, const std::vector<uint32_t>& stopAt,
                                int maxCalls = 10000) {
    WholeListing whole;
    size_t seen = 0;
    size_t endAt = 0;
    session.host().breakAnswer = [&](uint32_t type) {
        for (uint32_t stop : stopAt) {
            if (stop == type) {
                if (++seen != endAt) {
                    return 0;
                }
                whole.endedAt.push_back(type);
                return 1;
            }
        }
        return 0;
    };
    for (int call = 0; call < maxCalls; ++call) {
        const auto save = session.GetSavePoint();
        session.host().Clear();
        seen = 0;
        endAt = 1;
        FirstPass first;
        first.from = whole.entries.size();
        first.result = session.Read();
        first.entries = ReportedEntries(session.host().calls());
        first.stopped = seen >= endAt;
        whole.firstPasses.push_back(first);

        session.SetSavePoint(save);
        session.host().Clear();
        seen = 0;
        endAt = 2;
        whole.result = session.Read();
        whole.results.push_back(whole.result);
        const auto& calls = session.host().calls();
        const std::vector<ListedEntry> again = ReportedEntries(calls);
        whole.entries.insert(whole.entries.end(), again.begin(), again.end());
        const std::vector<uint64_t> errors = FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR);
        whole.errors.insert(whole.errors.end(), errors.begin(), errors.end());
        whole.ended = session.ListingEnded();
        if (whole.result != 0 || whole.ended) {
            break;
        }
    }
    return whole;
}

// Whether `listed`, laid over the whole listing from entry `from` on, lists the same; the
// first few differences when not.
::testing::AssertionResult ListsTheSame(const std::vector<ListedEntry>& listed, size_t from,
                                        const std::vector<ListedEntry>& whole) {
    size_t differing = 0;
    std::string shown;
    for (size_t i = 0; i < listed.size(); ++i) {
        const size_t at = from + i;
        if (at < whole.size() && listed[i] == whole[at]) {
            continue;
        }
        if (++differing <= 3) {
            std::ostringstream one;
            one << "\n  entry " << at << ": " << listed[i] << "\n    uninterrupted: ";
            if (at < whole.size()) {
                one << whole[at];
            } else {
                one << "none";
            }
            shown += one.str();
        }
    }
    if (differing == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << differing << " of " << listed.size() << " entries differ" << shown;
}

struct RelistCase {
    const char* what;
    std::function<Archive()> archive;
    bool compressed;
    std::vector<uint32_t> stopAt;
    // Calls the host must have ended at a break, and at a checkpoint among them, for the case to
    // show anything.
    size_t minStops;
    size_t minCheckpointStops;
    // What the uninterrupted listing ends with.
    int32_t result;
    std::vector<uint64_t> errors;
};

void PrintTo(const RelistCase& c, std::ostream* out) {
    *out << c.what;
}

// g1(size, uname, gname, mtime) 30 entries of header size 0, g2(size, mtime) 30 more: every
// entry's size, owner, group and time come from the 'g' headers before it.
Archive EverythingGlobal() {
    Archive archive;
    archive.Globals(PaxRecord("size", "2000") + PaxRecord("uname", "global-owner") +
                    PaxRecord("gname", "global-group") + PaxRecord("mtime", "1300000000"));
    archive.owner = "global-owner";
    archive.group = "global-group";
    archive.mtime = 1300000000;
    for (int i = 0; i < 30; ++i) {
        archive.SizedByGlobal(2000);
    }
    archive.Globals(PaxRecord("size", "1100") + PaxRecord("mtime", "1400000000"));
    archive.mtime = 1400000000;
    for (int i = 0; i < 30; ++i) {
        archive.SizedByGlobal(1100);
    }
    archive.tar.End();
    return archive;
}

// Sizes from the headers; owner, group and time from a 'g' header, and a later one that sets the
// time anew and a key the listing does not use.
Archive OwnerAndTimeGlobal() {
    Archive archive;
    archive.Globals(PaxRecord("uname", "global-owner") + PaxRecord("gname", "global-group") +
                    PaxRecord("mtime", "1300000000"));
    archive.owner = "global-owner";
    archive.group = "global-group";
    archive.mtime = 1300000000;
    for (size_t i = 0; i < 30; ++i) {
        archive.Sized(700 + (i * 613) % 3000);
    }
    archive.Globals(PaxRecord("mtime", "1400000000") + PaxRecord("comment", "a commit id"));
    archive.mtime = 1400000000;
    for (size_t i = 0; i < 30; ++i) {
        archive.Sized(900 + (i * 419) % 2500);
    }
    archive.tar.End();
    return archive;
}

// No 'g' header at all.
Archive NoGlobal() {
    Archive archive;
    for (size_t i = 0; i < 60; ++i) {
        archive.Sized(700 + (i * 613) % 3000);
    }
    archive.tar.End();
    return archive;
}

// A header that fails its check among the entries, with a long stretch of data after it: a
// compressed listing's scan over it offers checkpoints.
Archive DamagedHeaderAmong(bool globals) {
    Archive archive;
    if (globals) {
        archive.Globals(PaxRecord("uname", "global-owner") + PaxRecord("gname", "global-group") +
                        PaxRecord("mtime", "1300000000"));
        archive.owner = "global-owner";
        archive.group = "global-group";
        archive.mtime = 1300000000;
    }
    for (size_t i = 0; i < 10; ++i) {
        archive.Sized(700 + (i * 613) % 3000);
    }
    archive.DamagedHeader(400 * 512);
    for (size_t i = 0; i < 10; ++i) {
        archive.Sized(900 + (i * 419) % 2500);
    }
    archive.tar.End();
    return archive;
}

Archive DamagedHeaderGlobal() {
    return DamagedHeaderAmong(true);
}

Archive DamagedHeaderNoGlobal() {
    return DamagedHeaderAmong(false);
}

const std::vector<uint32_t> kEveryBreak = {KELPA_BREAK_ENTRY_END, KELPA_BREAK_CHECKPOINT};
const std::vector<uint32_t> kCheckpoints = {KELPA_BREAK_CHECKPOINT};
const std::vector<uint64_t> kNoErrors = {};
const std::vector<uint64_t> kDamagedHeader = {KELPA_ERROR_DAMAGED_HEADER};

// A host ending every call at every break never lets a compressed call reach the entries after
// which a checkpoint is offered; the host that ends calls only at checkpoints does, and so does a
// scan over a long stretch of blocks that are no headers.
const RelistCase kRelistCases[] = {
    {"RawEverythingGlobal", EverythingGlobal, false, kEveryBreak, 30, 0, 0, kNoErrors},
    {"RawOwnerAndTimeGlobal", OwnerAndTimeGlobal, false, kEveryBreak, 30, 0, 0, kNoErrors},
    {"RawDamagedHeaderGlobal", DamagedHeaderGlobal, false, kEveryBreak, 10, 0, 1, kDamagedHeader},
    {"RawNoGlobal", NoGlobal, false, kEveryBreak, 30, 0, 0, kNoErrors},
    {"RawDamagedHeaderNoGlobal", DamagedHeaderNoGlobal, false, kEveryBreak, 10, 0, 1,
     kDamagedHeader},
    {"CompressedEverythingGlobal", EverythingGlobal, true, kEveryBreak, 30, 0, 0, kNoErrors},
    {"CompressedOwnerAndTimeGlobal", OwnerAndTimeGlobal, true, kEveryBreak, 30, 0, 0, kNoErrors},
    {"CompressedDamagedHeaderGlobal", DamagedHeaderGlobal, true, kEveryBreak, 10, 1, 1,
     kDamagedHeader},
    {"CompressedNoGlobal", NoGlobal, true, kEveryBreak, 30, 0, 0, kNoErrors},
    {"CompressedDamagedHeaderNoGlobal", DamagedHeaderNoGlobal, true, kEveryBreak, 10, 1, 1,
     kDamagedHeader},
    {"CompressedEverythingGlobalAtCheckpoints", EverythingGlobal, true, kCheckpoints, 1, 1, 0,
     kNoErrors},
    {"CompressedOwnerAndTimeGlobalAtCheckpoints", OwnerAndTimeGlobal, true, kCheckpoints, 1, 1, 0,
     kNoErrors},
    {"CompressedNoGlobalAtCheckpoints", NoGlobal, true, kCheckpoints, 1, 1, 0, kNoErrors},
};

class RelistedCalls : public ::testing::TestWithParam<RelistCase> {};

TEST_P(RelistedCalls, ListTheSameAsOneUninterruptedListing) {
    const RelistCase& c = GetParam();
    const Archive archive = c.archive();
    const std::vector<uint8_t> bytes =
        c.compressed ? Compressed(archive.tar.Bytes(), 0) : archive.tar.Bytes();

    MemoryStream wholeInput(bytes);
    FilterSession wholeSession(wholeInput);
    ASSERT_EQ(wholeSession.Open(FileId(c.compressed)), 0);
    ASSERT_EQ(wholeSession.typeName(), "Tar");
    wholeSession.Section();
    const WholeListing whole = ListUninterrupted(wholeSession);
    ASSERT_EQ(whole.result, c.result);
    ASSERT_TRUE(whole.ended);
    EXPECT_EQ(whole.errors, c.errors);
    ASSERT_EQ(whole.entries.size(), archive.entries.size());
    for (size_t i = 0; i < whole.entries.size(); ++i) {
        ASSERT_TRUE(ListedAs(whole.entries[i], archive.entries[i])) << "uninterrupted";
    }
    ExpectTimesFollowTheArchive(whole.entries, archive.entries);

    MemoryStream twiceInput(bytes);
    FilterSession twiceSession(twiceInput);
    ASSERT_EQ(twiceSession.Open(FileId(c.compressed)), 0);
    twiceSession.Section();
    const WholeListing twice = ListEveryCallTwice(twiceSession, c.stopAt);
    size_t stops = 0;
    size_t differing = 0;
    std::string shown;
    for (size_t call = 0; call < twice.firstPasses.size(); ++call) {
        const FirstPass& first = twice.firstPasses[call];
        stops += first.stopped ? 1 : 0;
        const ::testing::AssertionResult same =
            ListsTheSame(first.entries, first.from, whole.entries);
        if (!same && ++differing <= 3) {
            shown += "\ncall " + std::to_string(call) + ": " + same.message();
        }
        if (!first.stopped) {
            EXPECT_EQ(first.result, twice.results[call]) << "call " << call << ", ended by itself";
        }
    }
    EXPECT_EQ(differing, 0u) << "calls whose first pass, before the host restored its SavePoint, "
                                "lists otherwise than the uninterrupted listing"
                             << shown;
    EXPECT_GE(stops, c.minStops) << "calls the host ended at a break";
    EXPECT_GE(std::count(twice.endedAt.begin(), twice.endedAt.end(), KELPA_BREAK_CHECKPOINT),
              static_cast<std::ptrdiff_t>(c.minCheckpointStops))
        << "calls the host ended at a checkpoint";
    EXPECT_EQ(twice.result, whole.result);
    EXPECT_EQ(twice.ended, whole.ended);
    // A scan past a damaged header that is listed again from a SavePoint inside it goes on
    // scanning there: the damage is reported once, as in the uninterrupted listing.
    EXPECT_EQ(twice.errors, whole.errors);
    EXPECT_EQ(twice.entries.size(), whole.entries.size());
    EXPECT_TRUE(ListsTheSame(twice.entries, 0, whole.entries))
        << "the calls listed again after each restore";
}

INSTANTIATE_TEST_SUITE_P(Cases, RelistedCalls, ::testing::ValuesIn(kRelistCases),
                         [](const ::testing::TestParamInfo<RelistCase>& test) {
                             return std::string(test.param.what);
                         });

} // namespace
} // namespace kelpa::test

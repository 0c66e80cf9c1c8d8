// Faults of one entry's own, raw and compressed, through the entry points: none of them ends the
// listing. A sparse map that ends short of the size leaves a hole up to it; an entry whose map
// cannot place its data, or whose pax value is past its bound, is listed with what was usable and
// told once (error 273), and the entries after it are listed and extracted as ever; an empty 'g'
// value deletes the field for the entries after it; a pax time takes its leading number.
#include "filter_session.h"
#include "listing/entry_fields.h"
#include "lzw_encoder.h"
#include "tar/pax_records.h"
#include "tar/sparse_map.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace kelpa::test {
namespace {

constexpr uint32_t kHeaderTime = 1000000000;

TarHeader File(const std::string& name) {
    return TarHeader(name).Mtime(kHeaderTime).Owner("alice").Group("staff");
}

TarHeader Pax(char type = 'x') {
    return TarHeader("PaxHeader/entry").Type(type);
}

// The two entries after the faulty one, listed and extracted whatever came before.
TarBuilder& Tail(TarBuilder& tar) {
    return tar.Entry(File("two"), "22").Entry(File("three"), "333").End();
}

// An old GNU sparse header of one segment, (0, 5) of a 10-byte file: the map ends at the
// segment, with no empty one at the size.
TarHeader OldGnuSparse() {
    return File("old-sparse")
        .Magic(TarMagic::kGnu)
        .Type('S')
        .Octal(HeaderField{386, 12}, 0)
        .Octal(HeaderField{398, 12}, 5)
        .Octal(HeaderField{483, 12}, 10);
}

struct Listed {
    std::string name;
    uint64_t size;
    std::string owner;
    uint32_t mtime;
    std::optional<std::string> bytes; // what its extraction gives; none when it fails
};

struct FaultCase {
    const char* what;
    std::vector<uint8_t> archive;
    std::vector<Listed> listed;
    bool damaged; // error 273 reported once, and the listing ends with result 1
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.what;
}

const Listed kTwo{"two", 2, "alice", kHeaderTime, "22"};
const Listed kThree{"three", 3, "alice", kHeaderTime, "333"};

std::vector<FaultCase> FaultCases() {
    const std::string hole(5, '\0');
    std::vector<FaultCase> cases;
    {
        TarBuilder tar;
        tar.Entry(Pax(), SparseMapRecords("0,5", 10))
            .Entry(File("GNUSparseFile.0/sparse"), "hello");
        cases.push_back({"MapEndingShortOfTheSizeEndsInAHole",
                         Tail(tar).Bytes(),
                         {{"sparse", 10, "alice", kHeaderTime, "hello" + hole}, kTwo, kThree},
                         false});
    }
    {
        TarBuilder tar;
        tar.Entry(Pax(), PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                             PaxRecord("GNU.sparse.realsize", "10") +
                             PaxRecord("GNU.sparse.name", "sparse"))
            .Header(File("GNUSparseFile.0/sparse").Size(512 + 5))
            .Data(std::string("1\n0\n5\n") + std::string(506, '\0') + "hello");
        cases.push_back({"MapInTheDataEndingShortOfTheSizeEndsInAHole",
                         Tail(tar).Bytes(),
                         {{"sparse", 10, "alice", kHeaderTime, "hello" + hole}, kTwo, kThree},
                         false});
    }
    {
        TarBuilder tar;
        tar.Header(OldGnuSparse().Size(5)).Data("hello");
        tar.Entry(File("two").Magic(TarMagic::kGnu), "22")
            .Entry(File("three").Magic(TarMagic::kGnu), "333")
            .End();
        cases.push_back({"OldGnuMapEndingShortOfTheSizeEndsInAHole",
                         tar.Bytes(),
                         {{"old-sparse", 10, "0000000", kHeaderTime, "hello" + hole},
                          {"two", 2, "0000000", kHeaderTime, "22"},
                          {"three", 3, "0000000", kHeaderTime, "333"}},
                         false});
    }
    {
        // Four segments in the header, the fifth in an extension block after it: the real size
        // is the header's, however the block after it reads.
        TarHeader header = File("old-sparse").Magic(TarMagic::kGnu).Type('S').Size(5);
        for (uint32_t i = 0; i < 4; ++i) {
            header.Octal(HeaderField{386 + 24 * i, 12}, 10 * i)
                .Octal(HeaderField{398 + 24 * i, 12}, 1);
        }
        header.Byte(482, 1).Octal(HeaderField{483, 12}, 50);
        std::string extension(512, '\0');
        extension.replace(0, 11, "00000000050");
        extension.replace(12, 11, "00000000001");
        std::string rebuilt(50, '\0');
        for (uint32_t i = 0; i < 5; ++i) {
            rebuilt[10 * i] = static_cast<char>('a' + i);
        }
        TarBuilder tar;
        tar.Header(header).Data(extension).Data("abcde");
        tar.Entry(File("two").Magic(TarMagic::kGnu), "22").End();
        cases.push_back({"OldGnuMapWithAnExtensionBlockKeepsTheRealSize",
                         tar.Bytes(),
                         {{"old-sparse", 50, "0000000", kHeaderTime, rebuilt},
                          {"two", 2, "0000000", kHeaderTime, "22"}},
                         false});
    }
    // Maps that cannot place the data: the entry is listed with its name and size, as the common
    // readers list it, and not handed out.
    for (const auto& [what, records, data] :
         std::vector<std::tuple<const char*, std::string, std::string>>{
             {"MapPassingTheSizeIsListedAndNotExtracted", SparseMapRecords("0,5,8,5", 10),
              "helloworld"},
             {"MapOutOfOrderIsListedAndNotExtracted", SparseMapRecords("5,5,0,5", 10),
              "helloworld"},
             {"MapOfAnOddCountIsListedAndNotExtracted", SparseMapRecords("0,5,8", 10), "hello"},
         }) {
        TarBuilder tar;
        tar.Entry(File("one"), "1").Entry(Pax(), records).Entry(File("GNUSparseFile.0/s"), data);
        cases.push_back({what,
                         Tail(tar).Bytes(),
                         {{"one", 1, "alice", kHeaderTime, "1"},
                          {"sparse", 10, "alice", kHeaderTime, std::nullopt},
                          kTwo,
                          kThree},
                         true});
    }
    {
        TarBuilder tar;
        const uint32_t segments = kMaxSparseSegments + 1;
        tar.Entry(Pax(), ManySparseSegments(segments))
            .Entry(File("GNUSparseFile.0/s"), std::string(segments, 's'));
        cases.push_back(
            {"MapPastItsBoundIsListedAndNotExtracted",
             Tail(tar).Bytes(),
             {{"sparse", 2 * uint64_t{segments}, "alice", kHeaderTime, std::nullopt}, kTwo, kThree},
             true});
    }
    // Values past their bounds are passed over: the header's own field stands.
    {
        TarBuilder tar;
        tar.Entry(File("one"), "1")
            .Entry(Pax(), PaxRecord("uname", std::string(kMaxPaxOwnerLength + 1, 'u')))
            .Entry(File("big-owner"), "b");
        cases.push_back({"OwnerOf4097BytesIsPassedOver",
                         Tail(tar).Bytes(),
                         {{"one", 1, "alice", kHeaderTime, "1"},
                          {"big-owner", 1, "alice", kHeaderTime, "b"},
                          kTwo,
                          kThree},
                         true});
    }
    {
        TarBuilder tar;
        tar.Entry(Pax(), PaxRecord("path", std::string(kMaxPaxPathLength + 1, 'p')))
            .Entry(File("header-name"), "h");
        cases.push_back({"PathOf1MiBAndOneByteIsPassedOver",
                         Tail(tar).Bytes(),
                         {{"header-name", 1, "alice", kHeaderTime, "h"}, kTwo, kThree},
                         true});
    }
    {
        TarBuilder tar;
        tar.Entry(Pax(), PaxRecord("size", "9223372036854775808")).Entry(File("sized"), "s");
        cases.push_back({"SizeOf2To63IsPassedOver",
                         Tail(tar).Bytes(),
                         {{"sized", 1, "alice", kHeaderTime, "s"}, kTwo, kThree},
                         true});
    }
    // An empty global value deletes the field, the header's own too, until given again.
    {
        TarBuilder tar;
        tar.Entry(Pax('g'), PaxRecord("uname", "a"))
            .Entry(File("one"), "1")
            .Entry(File("two"), "22")
            .Entry(Pax('g'), PaxRecord("uname", ""))
            .Entry(File("three"), "333")
            .Entry(File("four"), "4444")
            .End();
        cases.push_back({"EmptyGlobalOwnerDeletesTheOwnerOfLaterEntries",
                         tar.Bytes(),
                         {{"one", 1, "a", kHeaderTime, "1"},
                          {"two", 2, "a", kHeaderTime, "22"},
                          {"three", 3, "", kHeaderTime, "333"},
                          {"four", 4, "", kHeaderTime, "4444"}},
                         false});
    }
    // A time's leading number is taken; one that does not begin with a number is passed over.
    {
        TarBuilder tar;
        tar.Entry(Pax(), PaxRecord("mtime", "1748089464.951928467a")).Entry(File("timed"), "t");
        cases.push_back({"TimeWithALetterAfterItsNumberTakesTheNumber",
                         Tail(tar).Bytes(),
                         {{"timed", 1, "alice", 1748089464, "t"}, kTwo, kThree},
                         false});
    }
    {
        TarBuilder tar;
        tar.Entry(Pax(), PaxRecord("mtime", "yesterday")).Entry(File("timed"), "t");
        cases.push_back({"TimeThatIsNoNumberIsPassedOver",
                         Tail(tar).Bytes(),
                         {{"timed", 1, "alice", kHeaderTime, "t"}, kTwo, kThree},
                         true});
    }
    return cases;
}

void CheckListingAndExtraction(FilterSession& session, const FaultCase& c) {
    session.host().Clear();
    EXPECT_EQ(session.ListToEnd(), c.damaged ? 1 : 0);
    EXPECT_TRUE(session.ListingEnded());
    const auto& calls = session.host().calls();
    EXPECT_EQ(FirstArgumentsOf(calls, KELPA_OUT_REPORT_ERROR),
              c.damaged ? std::vector<uint64_t>{KELPA_ERROR_DAMAGED_RECORDS}
                        : std::vector<uint64_t>{});
    const std::vector<ListedEntry> listed = ReportedEntries(calls);
    ASSERT_EQ(listed.size(), c.listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const Listed& want = c.listed[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(listed[i].fields[0].Narrow(), want.name);
        EXPECT_EQ(listed[i].fields[1].number, want.size);
        EXPECT_EQ(listed[i].fields[2].number, MsDosDateTime(want.mtime));
        EXPECT_EQ(listed[i].fields[3].Narrow(), want.owner);
    }
    for (size_t i = 0; i < c.listed.size(); ++i) {
        const Listed& want = c.listed[i];
        SCOPED_TRACE(want.name);
        const Extraction got = session.ExtractIndex(static_cast<uint32_t>(i));
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.word, want.bytes ? 0 : 1);
        if (want.bytes) {
            EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), *want.bytes);
        } else {
            EXPECT_TRUE(got.bytes.empty()) << "nothing of an entry that cannot be rebuilt";
        }
    }
}

class EntryFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EntryFault, RawListingGoesOnAndEveryUsableEntryIsExtracted) {
    MemoryStream input(GetParam().archive);
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_TAR), 0);
    CheckListingAndExtraction(session, GetParam());
}

TEST_P(EntryFault, CompressedListingGoesOnAndEveryUsableEntryIsExtracted) {
    MemoryStream input(LzwCompress(GetParam().archive, LzwEncoderOptions{}));
    FilterSession session(input);
    ASSERT_EQ(session.Open(KELPA_FILE_ID_COMPRESS), 0);
    ASSERT_EQ(session.typeName(), "Tar");
    CheckListingAndExtraction(session, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryFault, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& test) {
                             return std::string(test.param.what);
                         });

} // namespace
} // namespace kelpa::test

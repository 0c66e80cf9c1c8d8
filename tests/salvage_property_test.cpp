// What survives damage in a compressed archive, as a property over many damaged copies: every
// entry that lies wholly before the damage, and every entry that lies wholly past the next
// restart point after it, is listed and extracts byte for byte; no entry extracts as a success
// with other bytes than the archive's unless it overlaps the damaged stretch; and a listing
// that lost entries never ends with success.
#include "filter_session.h"
#include "lzw_encoder.h"
#include "memory_stream.h"
#include "reference_lzw.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kelpa::test {
namespace {

// Entries are named file0 to file35. The number in the name is the one key shared by the whole
// test: it rebuilds the data through Content, indexes dataEnd and soundPositions, and is read back
// from each listed name to match an extraction to its entry.
constexpr size_t kEntries = 36;

std::string Content(size_t index) {
    // The seed depends on the index alone, so the expected bytes can be rebuilt wherever a
    // comparison needs them instead of being stored with the archive.
    std::mt19937 rng(static_cast<uint32_t>(index) * 31u + 5u);
    static const char* const kWords[] = {"alpha ", "beta ", "gamma\n", "delta ", "\x7f\x01", "0"};
    std::string text;
    // The remainder is 0 to 6999, so an entry holds 200 to 7199 bytes and is never empty.
    const size_t size = 200 + rng() % 7000;
    while (text.size() < size) {
        text += kWords[rng() % 6];
    }
    // The loop adds whole words and may run past the size; the cut makes the length exact.
    return text.substr(0, size);
}

struct Layout {
    std::vector<uint8_t> raw;
    std::vector<uint64_t> dataEnd; // the decoded offset just past each entry's padded data
};

Layout MakeArchive() {
    Layout layout;
    TarBuilder tar;
    uint64_t offset = 0;
    for (size_t i = 0; i < kEntries; ++i) {
        const std::string data = Content(i);
        tar.Entry(TarHeader("file" + std::to_string(i)), data);
        // One header block plus the data rounded up to whole blocks: 700 bytes of data take 512 +
        // 1024 = 1536.
        offset += 512 + (data.size() + 511) / 512 * 512;
        layout.dataEnd.push_back(offset);
    }
    layout.raw = tar.End().Bytes();
    return layout;
}

// How many decoded bytes of the damaged file agree with the archive, as a plain decoder reads it.
uint64_t SoundPrefix(const std::vector<uint8_t>& file, const std::vector<uint8_t>& raw) {
    MemoryStream in(file);
    // The third byte of a compress file holds its flags and code width, and the codes start at
    // byte 3. Damage begins at byte 2048 or later, so both can be relied on here.
    ReferenceLzw decoder(in.host(), file[2]);
    decoder.SeekEntryPosition(3, 0, 512);
    uint64_t same = 0;
    for (;;) {
        const uint16_t got = decoder.ReadBlock(512);
        for (uint16_t i = 0; i < got; ++i, ++same) {
            // A damaged stream can decode to more bytes than the archive has, so the length is
            // tested before raw is indexed.
            if (same >= raw.size() || decoder.block()[i] != raw[same]) {
                return same;
            }
        }
        // A short last block has been compared already, so its matching bytes are in the count.
        if (decoder.failed != 0 || decoder.atEnd != 0 || got < 512) {
            return same;
        }
    }
}

// The order matters: the value indexes spans in Damaged, and the test picks a kind with copy % 6.
// A new kind needs an entry in spans and a larger divisor.
enum class Damage { kFlip, kOverwrite, kZeros, kCut, kInsert, kSplice };

// The damaged copy; [*at, *end) is the stretch of the sound file it changed.
std::vector<uint8_t> Damaged(const std::vector<uint8_t>& sound, const std::vector<uint8_t>& other,
                             Damage kind, std::mt19937& rng, size_t* at, size_t* end) {
    std::vector<uint8_t> bytes = sound;
    *at = 2048 + rng() % (bytes.size() - 2048 - 4096);
    // With at most 200 here, the widest damage is 200 * 20 = 4000 bytes. The offset above stays
    // more than 4096 bytes short of the end, so no kind runs past the file.
    const size_t length = 1 + rng() % 200;
    const auto it = bytes.begin() + static_cast<std::ptrdiff_t>(*at);
    // Stretch lengths by Damage value, measured in the sound file. An insertion replaces nothing,
    // so its stretch is empty and *end equals *at.
    const size_t spans[] = {1, length, length * 20, length, 0, length * 10};
    *end = *at + spans[static_cast<int>(kind)];
    switch (kind) {
    case Damage::kFlip:
        // Flipping a single bit guarantees that the byte differs, which a random byte would not.
        bytes[*at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
    case Damage::kOverwrite:
        for (size_t i = 0; i < length; ++i) {
            bytes[*at + i] = static_cast<uint8_t>(rng());
        }
        break;
    case Damage::kZeros:
        std::fill(it, it + static_cast<std::ptrdiff_t>(length * 20), 0);
        break;
    case Damage::kCut:
        bytes.erase(it, it + static_cast<std::ptrdiff_t>(length));
        break;
    case Damage::kInsert:
        // The generator is called once, so the inserted run is one value repeated.
        bytes.insert(it, length, static_cast<uint8_t>(rng()));
        break;
    case Damage::kSplice: {
        // Another stream's codes from somewhere in its middle, in place of this one's.
        const size_t from = 64 + rng() % (other.size() / 2);
        // Up to 2000 bytes are read from an offset of at most other.size() / 2 + 63, so the other
        // stream must be at least 4125 bytes long.
        std::copy(other.begin() + static_cast<std::ptrdiff_t>(from),
                  other.begin() + static_cast<std::ptrdiff_t>(from + length * 10), it);
        break;
    }
    }
    return bytes;
}

// The text in what also becomes the test name, so it may hold only letters, digits and
// underscores.
struct Salvage {
    std::string what;
    int maxBits;
    size_t clearEveryCodes;
};

void PrintTo(const Salvage& c, std::ostream* out) {
    *out << c.what;
}

const Salvage kSalvages[] = {
    {"TwelveBitsFrequentRestarts", 12, 900},
    {"SixteenBitsFrequentRestarts", 16, 1500},
    {"TwelveBitsFullTables", 12, 0},
};

class DamagedCopies : public ::testing::TestWithParam<Salvage> {};

TEST_P(DamagedCopies, KeepEveryEntryBeforeTheDamageAndPastTheNextRestartPoint) {
    const Salvage& c = GetParam();
    const Layout layout = MakeArchive();
    LzwEncoderOptions options;
    options.maxBits = c.maxBits;
    options.clearEveryCodes = c.clearEveryCodes;
    const std::vector<uint8_t> sound = LzwCompress(layout.raw, options);
    LzwEncoderOptions otherOptions;
    // The same archive is compressed with a restart interval that none of the cases uses, so
    // spliced codes are plausible but belong to another code table.
    otherOptions.clearEveryCodes = 700;
    const std::vector<uint8_t> other = LzwCompress(MakeArchive().raw, otherOptions);

    // Where each entry's header decodes from, in the sound archive.
    MemoryStream soundInput(sound);
    FilterSession soundSession(soundInput);
    ASSERT_EQ(soundSession.Open(KELPA_FILE_ID_COMPRESS), 0);
    soundSession.Section();
    // Drops the calls made while opening and describing the section, leaving only the listing's
    // calls to take positions from.
    soundSession.host().Clear();
    ASSERT_EQ(soundSession.ListToEnd(), 0);
    const std::vector<Position> soundPositions = ReportedPositions(soundSession.host().calls());
    // Positions are looked up by entry number below, so the sound listing must report exactly one
    // for each entry.
    ASSERT_EQ(soundPositions.size(), kEntries);

    // The fixed seed makes every run damage the same copies. The generator is shared by the loop,
    // so a copy's damage also depends on the draws made for the copies before it.
    std::mt19937 rng(20270104);
    size_t lostBefore = 0, lostPast = 0, wrong = 0, falseSuccess = 0, copies = 0;
    std::string shown;
    const auto note = [&shown](const std::string& line) {
        // Caps the failure text only; the counters go on counting after it is full.
        if (shown.size() < 3000) {
            shown += "\n  " + line;
        }
    };
    for (int copy = 0; copy < 60; ++copy) {
        const auto kind = static_cast<Damage>(copy % 6);
        size_t at = 0;
        size_t end = 0;
        const std::vector<uint8_t> file = Damaged(sound, other, kind, rng, &at, &end);
        // Found by decoding, because an offset in the compressed file does not tell how many
        // decoded bytes are still right.
        const uint64_t prefix = SoundPrefix(file, layout.raw);
        MemoryStream input(file);
        FilterSession session(input);
        // A copy that no longer opens proves nothing either way and is left out of the count.
        if (session.Open(KELPA_FILE_ID_COMPRESS) != 0) {
            continue;
        }
        ++copies;
        session.Section();
        session.host().Clear();
        const int32_t result = session.ListToEnd();
        const auto& calls = session.host().calls();
        const std::vector<std::string> names = ReportedNames(calls);
        std::map<size_t, Extraction> extracted;
        for (size_t k = 0; k < names.size(); ++k) {
            // Once entries are lost, the place in the listing and the number in the name differ:
            // without file7, file8 is listed seventh from zero. Extraction goes by place,
            // comparison by number.
            const size_t index = std::stoul(names[k].substr(4));
            extracted.emplace(index, session.ExtractIndex(static_cast<uint32_t>(k)));
        }
        const std::string where = "copy " + std::to_string(copy) + " (damage " +
                                  std::to_string(static_cast<int>(kind)) + " at " +
                                  std::to_string(at) + ")";
        for (size_t i = 0; i < kEntries; ++i) {
            // With a sound prefix of 5000 bytes, an entry ending at 4608 must survive, while one
            // ending at 5120 is not held to it.
            const bool before = layout.dataEnd[i] <= prefix;
            // Both offsets are in the sound file, so the test holds even where a cut or an
            // insertion has moved the later bytes.
            const bool past = soundPositions[i].first >= end;
            const auto found = extracted.find(i);
            const bool whole =
                found != extracted.end() && found->second.result == 0 && found->second.word == 0 &&
                std::string(found->second.bytes.begin(), found->second.bytes.end()) == Content(i);
            // Entries that are neither before nor past the damage are not judged. One that is both
            // counts as before.
            if ((before || past) && !whole) {
                ++(before ? lostBefore : lostPast);
                note(where + ": file" + std::to_string(i) + (before ? " before" : " past") +
                     " the damage is not extracted whole");
            }
            // Counted in addition to the loss above: the entry was listed and its word reports no
            // error, yet it is not whole. An entry missing from the listing is a loss only.
            if ((before || past) && found != extracted.end() && found->second.word == 0 && !whole) {
                ++wrong;
            }
        }
        // Losing entries is allowed here, but the listing's result must then be nonzero.
        if (result == 0 && names.size() < kEntries) {
            ++falseSuccess;
            note(where + ": ends with success after " + std::to_string(names.size()) + " entries");
        }
    }
    // Keeps the zero counts below from passing merely because few of the 60 copies could be
    // opened.
    EXPECT_GE(copies, 40u);
    EXPECT_EQ(lostBefore, 0u) << shown;
    EXPECT_EQ(lostPast, 0u) << shown;
    EXPECT_EQ(wrong, 0u) << "entries outside the damaged stretch extracted with other bytes";
    EXPECT_EQ(falseSuccess, 0u) << shown;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedCopies, ::testing::ValuesIn(kSalvages),
                         [](const ::testing::TestParamInfo<Salvage>& test) {
                             return test.param.what;
                         });

} // namespace
} // namespace kelpa::test

// Whether 512 bytes can be a TAR header, begin as one damaged further on, or end the archive.
//
// Every block of an archive passes through here, so the check works a word at a time: the sum is
// one pass over the block, and a numeric field's bytes are tested eight at a time against the
// octal alphabet. The answers are those of reading each field with ReadTarNumber and summing byte
// by byte (the reference check the tests keep beside this one).
#include "tar/tar_header.h"
#include "tar/tar_layout.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelpa {
namespace {

// The header sums count the checksum field as if it held spaces.
constexpr uint32_t kChecksumFieldAsSpaces = 8 * ' ';
// The signed sum counts a byte of 0x80 or above as 256 less than the unsigned one.
constexpr uint32_t kSignedByteShift = 256;

constexpr size_t kWordSize = sizeof(uint64_t);
constexpr uint64_t kEachByte = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x80 * kEachByte;
constexpr uint64_t kLowSevenBits = 0x7F * kEachByte;
constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FF;
constexpr uint64_t kEvenHalves = 0x0000FFFF0000FFFF;
constexpr uint64_t kSpaces = ' ' * kEachByte;
constexpr uint64_t kOctalDigitBase = '0' * kEachByte;
// The bits that '0' to '7' share once '0' is taken away: none may be left.
constexpr uint64_t kAboveOctalDigit = 0xF8 * kEachByte;
constexpr uint8_t kBase256Marker = 0x80;

// Fields that must hold valid numbers for the block to be a header at all; their widths are the
// word the test reads, and for the wider ones a part of a second word.
constexpr HeaderField kCheckedNumbers[] = {tar_field::kMode, tar_field::kUid, tar_field::kGid,
                                           tar_field::kSize, tar_field::kMtime};
static_assert(tar_field::kChecksum.width == kWordSize, "the checksum field is one word");
static_assert(tar_field::kSize.width <= 2 * kWordSize && tar_field::kMtime.width <= 2 * kWordSize,
              "a checked field is at most two words");

// `count` bytes (at most a word) as one word, byte i in bits 8i to 8i+7, whatever the machine's
// order; the bytes past `count` read as spaces, which every test below passes over.
uint64_t LoadBytes(const uint8_t* bytes, size_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t word = kSpaces;
    std::memcpy(&word, bytes, count);
    return word;
#else
    uint64_t word = 0;
    for (size_t i = 0; i < kWordSize; ++i) {
        const uint64_t byte = i < count ? bytes[i] : uint64_t{' '};
        word |= byte << (8 * i);
    }
    return word;
#endif
}

// The high bit of every byte of the word that is not zero: exact, as no byte carries into the
// next.
uint64_t NonZeroBytes(uint64_t word) {
    return (((word & kLowSevenBits) + kLowSevenBits) | word) & kHighBits;
}

// Whether a word of octal text holds only digits and spaces before its first NUL, as
// ReadTarNumber reads it; *ended tells whether a NUL ends the text inside the word.
bool OctalWordValid(uint64_t word, bool* ended) {
    const uint64_t nuls = ~NonZeroBytes(word) & kHighBits;
    const uint64_t firstNul = nuls & (~nuls + 1);
    // Every bit of the bytes before the first NUL (all of them when there is none).
    const uint64_t beforeNul = firstNul == 0 ? ~uint64_t{0} : (firstNul >> 7) - 1;
    const uint64_t notDigit = NonZeroBytes((word ^ kOctalDigitBase) & kAboveOctalDigit);
    const uint64_t notSpace = NonZeroBytes(word ^ kSpaces);
    *ended = nuls != 0;
    return (notDigit & notSpace & beforeNul) == 0;
}

// A base-256 field is a number of some kind, whatever its bytes; an octal one is valid when
// nothing but digits and spaces stand before its first NUL.
bool NumberFieldValid(const uint8_t* header, HeaderField field) {
    const uint8_t* bytes = FieldAt(header, field);
    if ((bytes[0] & kBase256Marker) != 0) {
        return true;
    }
    bool ended = false;
    if (!OctalWordValid(LoadBytes(bytes, kWordSize), &ended)) {
        return false;
    }
    if (ended || field.width <= kWordSize) {
        return true;
    }
    return OctalWordValid(LoadBytes(bytes + kWordSize, field.width - kWordSize), &ended);
}

bool NumbersAreValid(const uint8_t* header) {
    // A number out of range still leaves a header; what it means is decided where it is used.
    for (const HeaderField& field : kCheckedNumbers) {
        if (!NumberFieldValid(header, field)) {
            return false;
        }
    }
    return true;
}

// The stored checksum, when the field holds one.
bool StoredChecksum(const uint8_t* header, uint32_t* stored) {
    const TarNumber number = ReadTarNumber(header, tar_field::kChecksum);
    *stored = static_cast<uint32_t>(number.value);
    return number.status == TarNumberStatus::kValid && number.value <= UINT32_MAX;
}

// The sum of the bytes of a word's 16-bit lanes, folded into one number.
uint32_t FoldLanes(uint64_t lanes) {
    const uint64_t halves = (lanes & kEvenHalves) + ((lanes >> 16) & kEvenHalves);
    return static_cast<uint32_t>((halves & 0xFFFFFFFF) + (halves >> 32));
}

// The sum of a word's bytes as 16-bit lanes: two bytes each.
uint64_t ByteLanes(uint64_t word) {
    return (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
}

// The sum of all 512 bytes, unsigned.
uint32_t BlockByteSum(const uint8_t* block) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (size_t i = 0; i < kTarBlockSize; i += sizeof(__m128i)) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) +
                                 _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
#else
    // 64 words of lanes of at most 510 each stay below 65,536 per lane.
    uint64_t lanes = 0;
    for (size_t i = 0; i < kTarBlockSize; i += kWordSize) {
        lanes += ByteLanes(LoadBytes(block + i, kWordSize));
    }
    return FoldLanes(lanes);
#endif
}

// How many of the 512 bytes are 0x80 or above.
uint32_t BlockHighBytes(const uint8_t* block) {
    // 64 words of at most one per byte lane stay below 256 per lane.
    uint64_t counts = 0;
    for (size_t i = 0; i < kTarBlockSize; i += kWordSize) {
        counts += (LoadBytes(block + i, kWordSize) & kHighBits) >> 7;
    }
    return FoldLanes(ByteLanes(counts));
}

// Writers differ in whether they summed the bytes as unsigned or as signed chars; either sum
// is accepted. The signed sum is needed only where the unsigned one does not match.
bool StoredSumMatches(const uint8_t* header, uint32_t stored) {
    const uint64_t field = LoadBytes(FieldAt(header, tar_field::kChecksum), kWordSize);
    const uint32_t unsignedSum =
        BlockByteSum(header) - FoldLanes(ByteLanes(field)) + kChecksumFieldAsSpaces;
    if (stored == unsignedSum) {
        return true;
    }
    const uint32_t highBytes =
        BlockHighBytes(header) - FoldLanes(ByteLanes((field & kHighBits) >> 7));
    return stored == unsignedSum - kSignedByteShift * highBytes;
}

// The fallback acceptance: the block read as 256 pairs (high byte unsigned, low byte signed)
// sums to 0 modulo 65536. An all-zero block passes this way. Only blocks whose stored sum does
// not match get here: the archive's end, and the odd writer.
bool WordSumIsZero(const uint8_t* header) {
    uint16_t sum = 0;
    for (size_t i = 0; i < kTarBlockSize; i += 2) {
        const int32_t pair = 256 * header[i] + static_cast<int8_t>(header[i + 1]);
        sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(pair));
    }
    return sum == 0;
}

// The NULs that must follow a name whose mode is damaged: data that is no header seldom has as
// many after text.
constexpr size_t kLeastNamePadding = 8;

// Whether the bytes are a name's text: no control characters (bytes of UTF-8 are text).
bool IsNameText(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] < ' ' || bytes[i] == 0x7F) {
            return false;
        }
    }
    return true;
}

// A numeric field as writers lay it out, filling its width: octal digits after any spaces, then
// a NUL or a space to the field's end ("0000644\0", "000644 \0", "   644 \0"). A header shifted
// off the grid, or data, seldom shows one where a field begins.
bool InWritersForm(const uint8_t* header, HeaderField field) {
    const uint8_t* bytes = FieldAt(header, field);
    size_t i = 0;
    while (i < field.width && bytes[i] == ' ') {
        ++i;
    }
    const size_t digitsFrom = i;
    while (i < field.width && bytes[i] >= '0' && bytes[i] <= '7') {
        ++i;
    }
    if (i == digitsFrom || i == field.width) {
        return false;
    }
    for (; i < field.width; ++i) {
        if (bytes[i] != 0 && bytes[i] != ' ') {
            return false;
        }
    }
    return true;
}

} // namespace

Outcome CheckTarHeader(const uint8_t* header) {
    if (!NumbersAreValid(header)) {
        return Outcome::kDamagedHeader;
    }
    uint32_t stored = 0;
    if (StoredChecksum(header, &stored) && StoredSumMatches(header, stored)) {
        return Outcome::kOk;
    }
    return WordSumIsZero(header) ? Outcome::kOk : Outcome::kDamagedHeader;
}

bool IsCertainHeader(const uint8_t* block) {
    uint32_t stored = 0;
    return NumbersAreValid(block) && StoredChecksum(block, &stored) &&
           StoredSumMatches(block, stored) && !IsEndOfArchiveBlock(block);
}

bool BeginsAsHeader(const uint8_t* block) {
    const uint8_t* name = FieldAt(block, tar_field::kName);
    if (name[0] == 0) {
        return false;
    }
    const auto* end = static_cast<const uint8_t*>(std::memchr(name, 0, tar_field::kName.width));
    if (end == nullptr) {
        // A name that fills its field: text data does as much, so more fields must show.
        return InWritersForm(block, tar_field::kMode) && InWritersForm(block, tar_field::kUid) &&
               InWritersForm(block, tar_field::kGid);
    }
    // Writers pad a name with NULs: a header off the grid puts the next field's digits, or
    // data, in that padding.
    const size_t nameEnd = static_cast<size_t>(end - block);
    if (!AllZeroBytes(block + nameEnd, tar_field::kName.width - nameEnd)) {
        return false;
    }
    // Codes overwritten with zeros from inside the name on decode as NULs to the block's end.
    if (InWritersForm(block, tar_field::kMode) ||
        AllZeroBytes(block + nameEnd, kTarBlockSize - nameEnd)) {
        return true;
    }
    // Damage from the mode on (a changed code, whose string has another length, shifts the
    // fields after it): a name of text whose padding ends where the mode begins stands at the
    // block's start. A header shifted off the grid to the right carries its padding on into
    // the mode.
    return FieldAt(block, tar_field::kMode)[0] != 0 &&
           tar_field::kName.width - nameEnd >= kLeastNamePadding && IsNameText(name, nameEnd);
}

bool NumbersReadUpToChecksum(const uint8_t* block) {
    static constexpr HeaderField kLeadingNumbers[] = {tar_field::kMode,  tar_field::kUid,
                                                      tar_field::kGid,   tar_field::kSize,
                                                      tar_field::kMtime, tar_field::kChecksum};
    if (block[0] == 0) {
        return false;
    }
    for (const HeaderField& field : kLeadingNumbers) {
        if (ReadTarNumber(block, field).status != TarNumberStatus::kValid) {
            return false;
        }
    }
    return true;
}

bool AllZeroBytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

bool IsEndOfArchiveBlock(const uint8_t* block) {
    for (size_t i = 0; i < kTarBlockSize; i += sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, block + i, sizeof word);
        if (word != 0) {
            return false;
        }
    }
    return true;
}

} // namespace kelpa

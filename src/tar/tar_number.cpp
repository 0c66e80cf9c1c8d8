// Numeric header fields: octal text, or base-256 when the first byte's high bit is set. The one
// reader of every number a header holds; it tells a value that does not fit apart from one
// that is not a number at all, so that neither is ever taken as a huge or wrapped value.
#include "tar/tar_header.h"

namespace kelpa {
namespace {

constexpr uint8_t kBase256Marker = 0x80;
// In base-256 the bit after the marker is the sign of a two's-complement number: a lead byte
// of 0xFF (the common writers' choice) or any other with this bit set is negative.
constexpr uint8_t kBase256Sign = 0x40;
constexpr uint8_t kBase256LeadBits = 0x3F;

// Octal digits that always fit 64 bits: only a longer field can overflow.
constexpr size_t kDigitsThatFit = 21;

TarNumber ReadOctal(const uint8_t* field, size_t width) {
    TarNumber number{TarNumberStatus::kValid, 0};
    const bool canOverflow = width > kDigitsThatFit;
    for (size_t i = 0; i < width; ++i) {
        const uint8_t byte = field[i];
        // Digits first: every header field is mostly digits.
        const auto digit = static_cast<uint8_t>(byte - '0');
        if (digit < 8) {
            if (canOverflow && number.value > (~uint64_t{0} >> 3)) {
                number.status = TarNumberStatus::kOverflow;
            }
            number.value = number.value * 8u + digit;
            continue;
        }
        // A NUL ends the field, as every reader takes it: a field of NULs then digits is 0.
        // Spaces pad before, between or after the digits and are passed over.
        if (byte == '\0') {
            break;
        }
        if (byte != ' ') {
            return TarNumber{TarNumberStatus::kInvalid, 0};
        }
    }
    if (number.status != TarNumberStatus::kValid) {
        number.value = 0;
    }
    return number;
}

TarNumber ReadBase256(const uint8_t* field, size_t width) {
    if ((field[0] & kBase256Sign) != 0) {
        return TarNumber{TarNumberStatus::kNegative, 0};
    }
    // A value wider than 64 bits cannot be a size, a time or an owner: it is out of range, never
    // its low bytes.
    bool overflow = (field[0] & kBase256LeadBits) != 0;
    uint64_t value = 0;
    for (size_t i = 1; i < width; ++i) {
        if ((value >> 56) != 0) {
            overflow = true;
        }
        value = (value << 8u) | field[i];
    }
    if (overflow) {
        return TarNumber{TarNumberStatus::kOverflow, 0};
    }
    return TarNumber{TarNumberStatus::kValid, value};
}

} // namespace

TarNumber ReadTarNumber(const uint8_t* field, size_t width) {
    if (width == 0) {
        return TarNumber{TarNumberStatus::kValid, 0};
    }
    if ((field[0] & kBase256Marker) != 0) {
        return ReadBase256(field, width);
    }
    return ReadOctal(field, width);
}

TarNumber ReadTarNumber(const uint8_t* header, HeaderField field) {
    return ReadTarNumber(FieldAt(header, field), field.width);
}

bool ParseTarNumber64(const uint8_t* field, int32_t length, uint64_t* value) {
    const TarNumber number = ReadTarNumber(field, length > 0 ? static_cast<size_t>(length) : 0);
    *value = number.value;
    return number.status == TarNumberStatus::kValid;
}

} // namespace kelpa

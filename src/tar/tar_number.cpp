// Numeric header fields: octal text, or base-256 when the first byte's high bit is set.
#include "tar/tar_header.h"

namespace kelpa {
namespace {

constexpr uint8_t kBase256Marker = 0x80;
// A base-256 field whose first byte is 0xFF starts from 255 (writers use it for negative values).
constexpr uint8_t kBase256AllOnes = 0xFF;

template <typename Value> uint16_t ParseOctal(const uint8_t* field, int32_t length, Value* value) {
    Value result = 0;
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t byte = field[i];
        // Writers pad with NUL or space before, between or after the digits; both are skipped
        // wherever they stand, and a NUL does not end the field.
        if (byte == '\0' || byte == ' ') {
            continue;
        }
        if (byte < '0' || byte > '7') {
            return 1;
        }
        result = static_cast<Value>(result * 8u + static_cast<Value>(byte - '0'));
    }
    *value = result;
    return 0;
}

template <typename Value>
uint16_t ParseBase256(const uint8_t* field, int32_t length, Value* value) {
    if (length < 2) {
        *value = 0;
        return 0;
    }
    // Only the low bytes survive the wrap to the value's width, as a big-endian number.
    Value result = field[0] == kBase256AllOnes ? 255u : 0u;
    for (int32_t i = 1; i < length; ++i) {
        result = static_cast<Value>((result << 8u) | field[i]);
    }
    *value = result;
    return 0;
}

template <typename Value>
uint16_t ParseTarNumber(const uint8_t* field, int32_t length, Value* value) {
    if (length <= 0) {
        *value = 0;
        return 0;
    }
    if ((field[0] & kBase256Marker) != 0) {
        return ParseBase256(field, length, value);
    }
    return ParseOctal(field, length, value);
}

} // namespace

uint16_t ParseTarNumber32(const uint8_t* field, int32_t length, uint32_t* value) {
    return ParseTarNumber(field, length, value);
}

uint16_t ParseTarNumber64(const uint8_t* field, int32_t length, uint64_t* value) {
    return ParseTarNumber(field, length, value);
}

} // namespace kelpa

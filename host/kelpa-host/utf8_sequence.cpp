/*
 * Takes the length of a UTF-8 sequence from its lead byte, then checks that continuation bytes
 * follow.
 */
#include "utf8_sequence.h"

namespace kelpa::host {

size_t Utf8SequenceLength(const std::string& text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char first = byte(i);
    // C0 and C1 could only begin overlong forms, and F5 upwards lies past U+10FFFF.
    size_t length = first < 0x80                    ? 1
                    : first >= 0xC2 && first < 0xE0 ? 2
                    : first >= 0xE0 && first < 0xF0 ? 3
                    : first >= 0xF0 && first < 0xF5 ? 4
                                                    : 0;
    // Also keeps the loop below inside the text.
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

} // namespace kelpa::host

// Both the terminal listing and the JSON output must tell a valid UTF-8 character from stray
// bytes of another character set, the first to escape C1 controls, the second to escape the rest.
// Archive names come from whoever made the archive, so only well-formed sequences count, as they
// do for the filter: no overlong form (which would let C0 AF stand for '/'), no surrogate,
// nothing past U+10FFFF, every continuation byte checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelpa::host {

// U+FFFD, which stands for a character the filter could not decode.
constexpr uint32_t kReplacementCharacter = 0xFFFD;

// The same for a first byte that is no ASCII.
size_t Utf8MultiByteLength(const std::string& text, size_t i);

// Length of the well-formed UTF-8 sequence at text[i] (1 for ASCII; i < text.size()), or 0
// when the bytes there are not one: a stray continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF, or a sequence cut short by the end of the text. Inline for ASCII,
// which is nearly every byte of most names: every character of a listing passes here.
inline size_t Utf8SequenceLength(const std::string& text, size_t i) {
    return static_cast<uint8_t>(text[i]) < 0x80 ? 1 : Utf8MultiByteLength(text, i);
}

} // namespace kelpa::host

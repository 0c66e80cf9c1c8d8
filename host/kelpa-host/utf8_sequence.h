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

// Length of the well-formed UTF-8 sequence at text[i] (1 for ASCII; i < text.size()), or 0
// when the bytes there are not one: a stray continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF, or a sequence cut short by the end of the text.
size_t Utf8SequenceLength(const std::string& text, size_t i);

} // namespace kelpa::host

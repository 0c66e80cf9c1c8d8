// Both the terminal listing and the JSON output must tell a valid UTF-8 character from stray
// bytes of another character set, the first to escape C1 controls, the second to escape the rest.
// They read UTF-8 exactly as the filter does, through the filter's own reading.
#pragma once

#include "listing/utf8_sequence.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelpa::host {

// Length of the well-formed UTF-8 sequence at text[i] (1 for ASCII), or 0 when the bytes there
// are not one: a stray continuation byte, an overlong form, a surrogate, a code point past
// U+10FFFF, or a sequence cut short.
inline size_t Utf8SequenceLength(const std::string& text, size_t i) {
    return Utf8SequenceAt(reinterpret_cast<const uint8_t*>(text.data()), text.size(), i).length;
}

} // namespace kelpa::host

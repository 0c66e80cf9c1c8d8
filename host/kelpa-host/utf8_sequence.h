// Both the terminal listing and the JSON output must tell a valid UTF-8 character from stray
// bytes of another character set, the first to escape C1 controls, the second to escape the rest.
#pragma once

#include <cstddef>
#include <string>

namespace kelpa::host {

// Length of the valid UTF-8 sequence at text[i] (1 for ASCII), or 0 when the bytes there are
// not one: a stray continuation byte, an overlong or out-of-range lead, or a sequence cut short.
size_t Utf8SequenceLength(const std::string& text, size_t i);

} // namespace kelpa::host

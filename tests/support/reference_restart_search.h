// The restart search as it first was, kept as the reference that the shipped one is compared
// against: the same candidate on every input, from the same cursor. It reads the same-width
// codes anew for every search and takes every code of a fresh-stream check before it looks at
// the entries they make; what it finds is what the search must go on finding.
#pragma once

#include "decode/lzw_decoder.h"

#include <cstdint>
#include <vector>

namespace kelpa::test {

struct ReferenceRestart {
    RestartSearch found; // kFound or kNone
    uint64_t restart;    // with kFound
};

// The search from `c` (as the decoder sets it where it meets damage) over the whole file.
ReferenceRestart ReferenceSearch(const std::vector<uint8_t>& file, RestartCursor c);

} // namespace kelpa::test

// Compressed streams with a failure at an exact place: every byte is sent as its own literal
// code, so the decoder yields exactly the bytes before an invalid code and then sets `failed`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelpa::test {

// A 16-bit block-mode stream of the first `validBytes` of `bytes` as literal codes, followed by
// one code above any the decoder's table can hold at that point.
std::vector<uint8_t> LiteralsThenInvalidCode(const std::vector<uint8_t>& bytes, size_t validBytes);

} // namespace kelpa::test

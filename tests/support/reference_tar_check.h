// The straightforward header check, byte by byte through the one number reader, kept as the
// reference that the library's check (which sums words and tests its fields a word at a time)
// is compared against on crafted and random blocks.
#pragma once

#include <cstdint>

namespace kelpa::test {

// As CheckTarHeader: 0 when the 512 bytes are acceptable as a TAR header, 1 when not.
uint16_t ReferenceCheckTarHeader(const uint8_t* header);
// As IsCertainHeader: valid numbers, a stored sum that matches, and not all zeros.
bool ReferenceIsCertainHeader(const uint8_t* block);

} // namespace kelpa::test

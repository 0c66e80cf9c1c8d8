// The straightforward header check, byte by byte through the one number reader, kept as the
// reference that the library's check (which sums words and tests its fields a word at a time)
// is compared against on crafted and random blocks.
#pragma once

#include "interface/outcome.h"

#include <cstdint>

namespace kelpa::test {

// As CheckTarHeader: kOk when the 512 bytes are acceptable as a TAR header, kDamagedHeader when
// not.
Outcome ReferenceCheckTarHeader(const uint8_t* header);
// As IsCertainHeader: valid numbers, a stored sum that matches, and not all zeros.
bool ReferenceIsCertainHeader(const uint8_t* block);

} // namespace kelpa::test

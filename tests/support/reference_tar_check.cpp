/*
 * Judges whether a 512-byte block passes as a TAR header, in two strengths built from the same
 * steps. Both first need the checked numbers to be valid, then compare the stored checksum with
 * sums taken byte by byte. The lenient check falls back on a zero word sum when the checksum is
 * unreadable or matches neither sum; the strict one has no fallback and refuses an all-zero block.
 */
#include "reference_tar_check.h"

#include "tar/tar_header.h"
#include "tar/tar_layout.h"

namespace kelpa::test {
namespace {

constexpr uint32_t kChecksumFieldAsSpaces = 8 * ' ';

constexpr HeaderField kCheckedNumbers[] = {tar_field::kMode, tar_field::kUid, tar_field::kGid,
                                           tar_field::kSize, tar_field::kMtime};

bool NumbersAreValid(const uint8_t* header) {
    for (const HeaderField& field : kCheckedNumbers) {
        if (ReadTarNumber(header, field).status == TarNumberStatus::kInvalid) {
            return false;
        }
    }
    return true;
}

// The value is written even when the result is false, and may then be truncated, so callers read
// it only after true.
bool StoredChecksum(const uint8_t* header, uint32_t* stored) {
    const TarNumber number = ReadTarNumber(header, tar_field::kChecksum);
    *stored = static_cast<uint32_t>(number.value);
    return number.status == TarNumberStatus::kValid && number.value <= UINT32_MAX;
}

// Bytes above 127 may be counted either way. A signed sum of -5 is compared as 4294967291, the
// only stored value that matches it.
bool StoredSumMatches(const uint8_t* header, uint32_t stored) {
    uint32_t unsignedSum = kChecksumFieldAsSpaces;
    int32_t signedSum = static_cast<int32_t>(kChecksumFieldAsSpaces);
    const size_t checksumEnd = tar_field::kChecksum.offset + tar_field::kChecksum.width;
    for (size_t i = 0; i < kTarBlockSize; ++i) {
        if (i >= tar_field::kChecksum.offset && i < checksumEnd) {
            continue;
        }
        unsignedSum += header[i];
        signedSum += static_cast<int8_t>(header[i]);
    }
    return stored == unsignedSum || stored == static_cast<uint32_t>(signedSum);
}

bool WordSumIsZero(const uint8_t* header) {
    uint16_t sum = 0;
    for (size_t i = 0; i < kTarBlockSize; i += 2) {
        // The second byte is signed: 0x01 0xFF gives 256 - 1 = 255.
        const int32_t pair = 256 * header[i] + static_cast<int8_t>(header[i + 1]);
        sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(pair));
    }
    return sum == 0;
}

bool AllZero(const uint8_t* block) {
    for (size_t i = 0; i < kTarBlockSize; ++i) {
        if (block[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

Outcome ReferenceCheckTarHeader(const uint8_t* header) {
    if (!NumbersAreValid(header)) {
        return Outcome::kDamagedHeader;
    }
    uint32_t stored = 0;
    if (StoredChecksum(header, &stored) && StoredSumMatches(header, stored)) {
        return Outcome::kOk;
    }
    return WordSumIsZero(header) ? Outcome::kOk : Outcome::kDamagedHeader;
}

bool ReferenceIsCertainHeader(const uint8_t* block) {
    uint32_t stored = 0;
    return NumbersAreValid(block) && StoredChecksum(block, &stored) &&
           StoredSumMatches(block, stored) && !AllZero(block);
}

} // namespace kelpa::test

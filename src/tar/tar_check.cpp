// Whether 512 bytes can be a TAR header, and whether they end the archive.
#include "tar/tar_header.h"
#include "tar/tar_layout.h"

#include <cstring>

namespace kelpa {
namespace {

// The header sums count the checksum field as if it held spaces.
constexpr uint32_t kChecksumFieldAsSpaces = 8 * ' ';

// Fields that must hold valid numbers for the block to be a header at all.
constexpr HeaderField kCheckedNumbers[] = {tar_field::kMode, tar_field::kUid, tar_field::kGid,
                                           tar_field::kSize, tar_field::kMtime};

bool NumbersAreValid(const uint8_t* header) {
    // A number out of range still leaves a header; what it means is decided where it is used.
    for (const HeaderField& field : kCheckedNumbers) {
        if (ReadTarNumber(header, field).status == TarNumberStatus::kInvalid) {
            return false;
        }
    }
    return true;
}

// The stored checksum, when the field holds one.
bool StoredChecksum(const uint8_t* header, uint32_t* stored) {
    const TarNumber number = ReadTarNumber(header, tar_field::kChecksum);
    *stored = static_cast<uint32_t>(number.value);
    return number.status == TarNumberStatus::kValid && number.value <= UINT32_MAX;
}

// Writers differ in whether they summed the bytes as unsigned or as signed chars; either sum
// is accepted.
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

// The fallback acceptance: the block read as 256 pairs (high byte unsigned, low byte signed)
// sums to 0 modulo 65536. An all-zero block passes this way.
bool WordSumIsZero(const uint8_t* header) {
    uint16_t sum = 0;
    for (size_t i = 0; i < kTarBlockSize; i += 2) {
        const int32_t pair = 256 * header[i] + static_cast<int8_t>(header[i + 1]);
        sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(pair));
    }
    return sum == 0;
}

} // namespace

uint16_t CheckTarHeader(const uint8_t* header) {
    if (!NumbersAreValid(header)) {
        return 1;
    }
    uint32_t stored = 0;
    if (StoredChecksum(header, &stored) && StoredSumMatches(header, stored)) {
        return 0;
    }
    return WordSumIsZero(header) ? 0 : 1;
}

bool IsCertainHeader(const uint8_t* block) {
    uint32_t stored = 0;
    return NumbersAreValid(block) && StoredChecksum(block, &stored) &&
           StoredSumMatches(block, stored) && !IsEndOfArchiveBlock(block);
}

bool BeginsAsHeader(const uint8_t* block) {
    static constexpr HeaderField kLeadingNumbers[] = {tar_field::kMode,  tar_field::kUid,
                                                      tar_field::kGid,   tar_field::kSize,
                                                      tar_field::kMtime, tar_field::kChecksum};
    if (block[0] == 0) {
        return false;
    }
    for (const HeaderField& field : kLeadingNumbers) {
        if (ReadTarNumber(block, field).status != TarNumberStatus::kValid) {
            return false;
        }
    }
    return true;
}

bool IsEndOfArchiveBlock(const uint8_t* block) {
    for (size_t i = 0; i < kTarBlockSize; i += sizeof(uint32_t)) {
        uint32_t word = 0;
        std::memcpy(&word, block + i, sizeof word);
        if (word != 0) {
            return false;
        }
    }
    return true;
}

} // namespace kelpa

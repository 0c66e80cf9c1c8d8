#include "crafted_damage.h"

#include "lzw_encoder.h"

#include <random>

namespace kelpa::test {
namespace {

constexpr size_t kHeaderSize = 3;
constexpr uint32_t kClear = 256;
// A fresh stream's 9-bit codes: 256 of them, 288 bytes, after which the table is full.
constexpr size_t kNineBitCodes = 256;
constexpr size_t kNineBitBytes = 288;
// Its 10-bit codes in whole groups, the first 512 read by the fresh-stream check; then two
// bytes that keep the streams 2000 bytes apart, a whole number of 10-byte groups.
constexpr size_t kTenBitCodes = 171 * 8;
constexpr size_t kCheckedTenBitCodes = 512;
constexpr uint32_t kInvalidCode = 1023;
constexpr size_t kTail = 2;

// Literals in which no pair of neighbours comes twice, as the check wants of a fresh stream.
std::vector<uint32_t> LiteralsOfNewPairs(std::mt19937& rng) {
    std::vector<bool> seen(1u << 16, false);
    std::vector<uint32_t> codes{static_cast<uint32_t>(rng() & 0xFF)};
    while (codes.size() < kNineBitCodes) {
        const uint32_t code = static_cast<uint32_t>(rng() & 0xFF);
        const uint32_t pair = codes.back() << 8 | code;
        if (!seen[pair]) {
            seen[pair] = true;
            codes.push_back(code);
        }
    }
    return codes;
}

std::vector<uint8_t> OneStream(std::mt19937& rng) {
    CodeStream stream(9, true);
    for (uint32_t code : LiteralsOfNewPairs(rng)) {
        stream.Put(code);
    }
    stream.SetWidth(10);
    for (size_t k = 0; k < kTenBitCodes; ++k) {
        uint32_t code = static_cast<uint32_t>(rng() & 0x1FF);
        if (code == kClear) {
            code = 0;
        }
        stream.Put(k == kCheckedTenBitCodes + 50 ? kInvalidCode : code);
    }
    std::vector<uint8_t> bytes = stream.Finish();
    bytes.erase(bytes.begin(), bytes.begin() + kHeaderSize);
    // Ones: the codes the reading cuts across the tail are no CLEAR, whatever follows.
    bytes.insert(bytes.end(), kTail, 0xFF);
    return bytes;
}

// Whether the 10-bit codes of the group at `at` (as a reading in step with the streams' own
// 10-bit groups cuts them) hold a CLEAR.
bool GroupHoldsClear(const std::vector<uint8_t>& file, size_t at) {
    for (size_t bit = 0; bit < 80; bit += 10) {
        const size_t byte = at + bit / 8;
        const uint32_t code = ((file[byte] | uint32_t{file[byte + 1]} << 8) >> (bit % 8)) & 0x3FF;
        if (code == kClear) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<uint8_t> FullTableRuns(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> file{0x1F, 0x9D, 0x89}; // 9-bit codes, block mode
    const size_t streamSize = kNineBitBytes + kTenBitCodes * 10 / 8 + kTail;
    static_assert((kNineBitBytes + kTenBitCodes * 10 / 8 + kTail) % 10 == 0, "whole groups");
    while (file.size() + streamSize <= size) {
        const size_t start = file.size();
        // The reading's groups begin 8 bytes into each stream (its 10-bit codes start at 288):
        // the ones over the 9-bit codes, read at 10 bits, must hold no CLEAR either.
        for (;;) {
            const std::vector<uint8_t> stream = OneStream(rng);
            file.insert(file.end(), stream.begin(), stream.end());
            bool clear = false;
            for (size_t at = start == kHeaderSize ? start + 8 : start - 2;
                 at < start + kNineBitBytes && !clear; at += 10) {
                clear = GroupHoldsClear(file, at);
            }
            if (!clear) {
                break;
            }
            file.resize(start);
        }
    }
    return file;
}

std::vector<uint8_t> LongChecks(size_t size) {
    CodeStream stream(16, true);
    // 300 names an entry the table does not have yet.
    for (uint32_t code : {uint32_t{'a'}, uint32_t{'b'}, uint32_t{'c'}, uint32_t{300}}) {
        stream.Put(code);
    }
    std::vector<uint8_t> file = stream.Finish();
    file.resize(size, 0x10);
    return file;
}

} // namespace kelpa::test

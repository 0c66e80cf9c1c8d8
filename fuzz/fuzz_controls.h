// How one fuzz input drives a host session: a fixed header of control bytes, then the archive.
// Every control reads 0 as "the ordinary host", so a seed is a real archive behind a header of
// zeros, and the fuzzer reaches each unusual host behaviour by changing one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelpa::fuzz {

constexpr size_t kControlSize = 48;

struct Controls {
    // 0: the id the input's first bytes suggest; 1: TAR; 2: compress; 3: the other of the two;
    // 4: an id the filter does not handle.
    uint8_t fileIdMode;
    // Low two bits: UTF-8, 16-bit Unicode, a single-byte set, a set with lead bytes.
    // Bit 2: the charset in OpenInfo's fallback word, the main word 0.
    uint8_t charsetMode;
    // Low three bits pick the file name; bit 3: wide name; bit 4: no NUL in all 520 bytes.
    uint8_t nameMode;
    // Bit 0: no Seek64/Tell64; bit 1: GetInfo 24 refuses them; bit 2: OutBreak not installed;
    // bit 3: no routine installed at all; bit 4: host version 18 (no VwDoSpecial slot).
    uint8_t hostMode;
    uint32_t cutAt;             // a read that would cross this input offset stops there (0: none)
    uint8_t failSeekAt;         // the k-th seek fails (0: none); bit 7: and every one after it
    uint8_t failTellAt;         // the same for tells
    uint16_t entryBreakAnswers; // OutBreak(5) number n answers bit n % 16
    uint8_t checkpointAnswers;  // OutBreak(9) number n answers bit n % 8
    uint8_t listingCalls;       // VwStreamRead calls at most: 4 + this % 64
    uint8_t restorePlan;        // low nibble: before which call (0: never); high: which SavePoint
    uint8_t extractPlan;        // bit 0: no extraction by index; bit 1: extract between calls;
                                // bit 2: extract at the fuzzed position
    uint32_t saveRestart;       // fuzzed SavePoint fields
    uint32_t saveLogical;
    uint32_t saveIndex;
    uint32_t saveCount;
    uint32_t positionRestart; // fuzzed explicit position
    uint32_t positionLogical;
    uint16_t writeLimit;      // a write accepts at most this many bytes (0: all)
    uint8_t cancelAt;         // the k-th progress report cancels (0: never)
    uint8_t failAllocationAt; // the k-th heap request of the session is refused (0: none)
    uint8_t saveHighHalves;   // bit 0, 1: the fuzzed SavePoint's 64-bit halves have high bits
    uint8_t infoId;           // the id asked of VwGetInfo
    int8_t clearedRoutine;    // this routine number is set back to empty (0: none)
};
static_assert(sizeof(Controls) <= kControlSize, "the header holds every control");

// The header as far as the input has it; missing bytes read as 0.
inline Controls ReadControls(const uint8_t* data, size_t size) {
    uint8_t header[kControlSize] = {};
    std::memcpy(header, data, size < kControlSize ? size : kControlSize);
    Controls c;
    std::memcpy(&c, header, sizeof c);
    return c;
}

} // namespace kelpa::fuzz

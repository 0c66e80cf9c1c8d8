// The straightforward LZW decoder and compressed-input block reader, kept as the reference that
// the shipped (fast) decoder is compared against, byte for byte and flag for flag.
//
// It reads the host stream exactly as the library once did: one code group (nBits bytes) per
// group, a 16-bit bit buffer, every string built backwards on a stack. It keeps its own state,
// so it can run beside a FilterProc over a second stream of the same bytes.
#pragma once

#include "interface/outcome.h"

#include <kelpa/host_abi.h>

#include <cstdint>
#include <vector>

namespace kelpa::test {

class ReferenceLzw {
public:
    static constexpr uint32_t kStackSize = 65536;
    static constexpr uint32_t kBlockSize = 8192;

    // `in` must stand just after the 3-byte header, or anywhere: every use starts with a
    // SeekEntryPosition, as the library's open does. `flags` is the header's third byte.
    ReferenceLzw(HostStream* in, uint8_t flags);

    // As the library's ReadBlock for compressed input: up to count bytes into block(); the
    // count really delivered, also when `failed` is set.
    uint16_t ReadBlock(uint16_t count);
    Outcome SeekEntryPosition(uint32_t restart, uint32_t logical, uint16_t blockSize);

    const uint8_t* block() const { return block_.data(); }
    // A later host call may bring another stream object.
    void SetStream(HostStream* in) { in_ = in; }

    // What a host can see of the block reader.
    uint64_t restartOffset = 0;
    uint64_t logicalOffset = 0;
    uint32_t atEnd = 0;
    uint16_t failed = 0;
    uint16_t blockSize = 0;

private:
    uint16_t GetCode(uint16_t width);
    void DecodeNextCode();
    void ResetDecoder();
    void ReadGroup();
    void DropGroup();
    bool Push(uint32_t byte);
    bool PushString(uint32_t code);
    void AssignEntry();
    void StartAfterReset();
    void ClearTable();
    Outcome SkipForward(uint32_t remaining);

    HostStream* in_;
    std::vector<uint16_t> prefix_;
    std::vector<uint8_t> suffix_;
    std::vector<uint8_t> stack_;
    std::vector<uint8_t> block_;
    uint8_t groupBuf_[16] = {};
    uint32_t groupPos_ = 0;
    uint32_t groupLeft_ = 0;
    uint32_t bitBuf_ = 0;
    uint32_t bitCount_ = 0;
    uint32_t stackTop_ = kStackSize;
    uint32_t finChar_ = 0;
    uint32_t maxCode_ = 0;
    uint32_t maxMaxCode_ = 0;
    uint32_t freeEnt_ = 0;
    uint32_t oldCode_ = 0;
    uint32_t nBits_ = 9;
    uint32_t firstFree_;
    uint32_t maxBits_;
    bool blockMode_;
};

} // namespace kelpa::test

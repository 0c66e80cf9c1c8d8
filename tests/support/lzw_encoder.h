// A small encoder of the classic UNIX compress format, for streams the real tool cannot make
// (9-bit tables, non-block mode) and for crafted code sequences.
//
// Codes are packed least-significant bit first in groups of as many bytes as the current width;
// whenever the width changes (growth or CLEAR) the group is padded to its full size, as the
// classic tool does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelpa::test {

// The magic and the flag byte before the codes.
constexpr size_t kCompressHeaderSize = 3;

// Packs codes of a chosen width into the group layout, behind a 3-byte header.
class CodeStream {
public:
    CodeStream(int maxBits, bool blockMode);

    // Appends one code at the current width.
    void Put(uint32_t code);
    // Pads the current group and continues at a new width.
    void SetWidth(int width);
    int width() const { return width_; }
    // Ends the stream: the last group is cut after the last byte that holds code bits.
    std::vector<uint8_t> Finish();

private:
    void FlushGroup(size_t size);

    std::vector<uint8_t> out_;
    uint8_t group_[16] = {};
    int width_ = 9;
    size_t bitOffset_ = 0; // bits used in group_
};

struct LzwEncoderOptions {
    int maxBits = 16;
    bool blockMode = true;
    // In block mode, also emit a CLEAR after every this many codes (0: only when the table is
    // full and the compression ratio falls, as the classic tool decides).
    size_t clearEveryCodes = 0;
};

std::vector<uint8_t> LzwCompress(const std::vector<uint8_t>& input,
                                 const LzwEncoderOptions& options);

} // namespace kelpa::test

#include "literal_codes.h"

#include "lzw_encoder.h"

namespace kelpa::test {

std::vector<uint8_t> LiteralsThenInvalidCode(const std::vector<uint8_t>& bytes, size_t validBytes) {
    constexpr int kMaxBits = 16;
    CodeStream codes(kMaxBits, true);
    // Every code after the first assigns a table entry, so the width grows as the table does.
    uint32_t freeEnt = 257;
    uint32_t maxCode = 511;
    for (size_t i = 0; i <= validBytes && i < bytes.size(); ++i) {
        codes.Put(i < validBytes ? bytes[i] : freeEnt + 5);
        if (i > 0 && ++freeEnt > maxCode && codes.width() < kMaxBits) {
            codes.SetWidth(codes.width() + 1);
            maxCode = (1u << codes.width()) - 1;
        }
    }
    return codes.Finish();
}

} // namespace kelpa::test

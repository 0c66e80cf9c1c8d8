#include "decode/lzw_prescan.h"

#include "decode/block_reader.h"
#include "decode/lzw_code_reader.h"
#include "decode/lzw_decoder.h"

#include <cstring>

namespace kelpa {
namespace {

constexpr uint32_t kPrescanWidth = 9;
constexpr uint32_t kBlockModeFirstFree = 257; // 256 is CLEAR in block mode
constexpr uint32_t kPlainFirstFree = 256;
// Every 9-bit code k of a real stream is at most firstFree + k, as the table grows one entry per
// code; the check covers the codes that keep the width at 9 bits.
constexpr uint32_t kPrescanLimitEnd = 512;

// The pre-scan's source: the next group only, with as many Reads as it takes.
struct GroupInput {
    LzwPrescanReader& r;
    FilterProc* fp;
    const uint8_t* bytes() const { return r.bytes; }
    uint32_t inEnd() const { return r.inEnd; }
    bool ended() const { return r.ended != 0; }
    void Refill(uint32_t width, LzwPrescanReader& c) {
        const uint32_t kept = r.inEnd - c.groupStart;
        std::memmove(r.bytes, r.bytes + c.groupStart, kept);
        r.inEnd = kept;
        c.groupStart = 0;
        while (r.inEnd < width) {
            const uint32_t asked = width - r.inEnd;
            const uint32_t got = ReadInputBytes(r.bytes + r.inEnd, asked, fp);
            if (got == 0) {
                r.ended = 1;
                break;
            }
            r.inEnd += got < asked ? got : asked;
        }
        std::memset(r.bytes + r.inEnd, 0, kCodeLoadSlack);
    }
    void ReportEnd() { fp->reader.atEnd = 1; }
};

} // namespace

uint32_t PrescanCode(uint32_t width, LzwPrescanReader& reader, FilterProc* fp) {
    if (width > kLzwLargestWidth) {
        width = kLzwLargestWidth;
    }
    GroupInput input{reader, fp};
    uint32_t code = 0;
    return NextCode(width, &code, reader, input) ? code : 0;
}

bool FirstCodesPlausible(FilterProc* fp) {
    LzwPrescanReader reader;
    const uint32_t firstFree = (fp->reader.compressFlags & kCompressBlockModeFlag) != 0
                                   ? kBlockModeFirstFree
                                   : kPlainFirstFree;
    for (uint32_t limit = firstFree; limit < kPrescanLimitEnd; ++limit) {
        const uint32_t code = PrescanCode(kPrescanWidth, reader, fp);
        if (fp->reader.atEnd != 0) {
            return true;
        }
        if (code > limit) {
            return false;
        }
    }
    return true;
}

} // namespace kelpa

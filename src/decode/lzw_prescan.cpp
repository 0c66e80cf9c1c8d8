// The stream open's pre-scan of the first codes: group by group through fp->groupBuf, one Read
// per group, before any reset has given the decoder its workspace.
#include "decode/lzw_decoder.h"

#include "interface/host_stream.h"

namespace kelpa {
namespace {

void ReadGroup(FilterProc* fp) {
    uint32_t size = fp->nBits < kGroupBufferSize ? fp->nBits : kGroupBufferSize;
    uint32_t got = 0;
    while (got < size) {
        uint32_t n = HostRead(fp->inStream, fp->groupBuf + got, size - got);
        if (n == 0) {
            break;
        }
        got += n < size - got ? n : size - got;
    }
    fp->groupPos = fp->groupBuf;
    fp->groupLeft = static_cast<uint16_t>(got);
}

} // namespace

// Codes never span two groups: a code is taken from the bytes of the current group only, and
// the next group is read only when a code starts there. A group that ends inside a code is the
// last one, and that final partial code is not decoded.
uint16_t GetCode(uint16_t width, FilterProc* fp) {
    if (width > kLzwLargestWidth) {
        width = kLzwLargestWidth;
    }
    uint32_t bits = fp->bitBuf;
    uint32_t count = fp->bitCount;
    while (count < width) {
        if (fp->groupLeft == 0) {
            if (count != 0) {
                fp->atEnd = 1;
                return 0;
            }
            ReadGroup(fp);
            if (fp->groupLeft == 0) {
                fp->atEnd = 1;
                return 0;
            }
        }
        bits |= static_cast<uint32_t>(*fp->groupPos) << count;
        ++fp->groupPos;
        --fp->groupLeft;
        count += 8;
    }
    uint16_t code = static_cast<uint16_t>(bits & ((1u << width) - 1));
    fp->bitBuf = static_cast<uint16_t>(bits >> width);
    fp->bitCount = static_cast<uint16_t>(count - width);
    return code;
}

} // namespace kelpa

#include "decode/lzw_codes_ahead.h"

namespace kelpa {

uint32_t TakeCodesAhead(CodesAhead& a, const LzwHot& h, uint32_t n, uint32_t limit,
                        LzwWorkspace* ws) {
    // Without block mode 256 is an ordinary code; no code reaches the table's size.
    const uint32_t clear = h.blockMode ? kLzwClearCode : kLzwTableSize;
    // In locals: the batch's stores could otherwise be the table's limits for all the compiler
    // knows, and each code would load them again.
    const uint32_t inEnd = ws->inEnd;
    const uint32_t maxMaxCode = h.maxMaxCode;
    const uint32_t maxBits = h.maxBits;
    uint16_t* const codes = ws->batchCodes;
    uint32_t* const places = ws->batchPlaces;
    const uint8_t* const input = ws->input;
    uint32_t groupStart = a.groupStart;
    uint32_t groupSize = a.groupSize;
    uint32_t bitPos = a.bitPos;
    uint32_t nBits = a.nBits;
    uint32_t maxCode = a.maxCode;
    uint32_t freeEnt = a.freeEnt;
    for (; n < limit; ++n) {
        if (bitPos + nBits > groupSize * 8) {
            const uint32_t next = groupStart + groupSize;
            if (bitPos != groupSize * 8 || inEnd - next < nBits) {
                a.ended = true;
                break;
            }
            groupStart = next;
            groupSize = nBits;
            bitPos = 0;
        }
        const uint32_t code = CodeAt(bitPos, nBits, input + groupStart);
        if (code > freeEnt + 1 || code == clear) {
            a.ended = true;
            break;
        }
        bitPos += nBits;
        if (freeEnt < maxMaxCode) {
            ++freeEnt;
            if (freeEnt > maxCode) {
                ++nBits;
                maxCode = nBits == maxBits ? maxMaxCode : (1u << nBits) - 1;
                bitPos = groupSize * 8;
            }
        }
        codes[n] = static_cast<uint16_t>(code);
        places[n] = PackInputPlace(groupStart, groupSize, bitPos);
    }
    for (uint32_t i = n; i < n + kLzwBatchLookahead; ++i) {
        codes[i] = 0;
    }
    a = {groupStart, groupSize, bitPos, nBits, maxCode, freeEnt, a.ended};
    return n;
}

} // namespace kelpa

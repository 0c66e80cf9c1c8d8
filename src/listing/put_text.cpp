// Text values in the input's character set, turned into the 16-bit character codes the host
// receives: one OutTextBegin, one OutChar per character, OutFieldEnd(13).
#include "listing/entry_fields.h"

#include "interface/routines.h"

#include <kelpa/host_abi.h>

namespace kelpa {
namespace {

// Identifiers with this bit set are single-byte sets: every byte is its own character.
constexpr uint32_t kSingleByteCharsetBit = 0x100;
constexpr uint16_t kReplacementCharacter = 0xFFFD;
constexpr uint8_t kLastAsciiByte = 0x7F;
constexpr uint8_t kContinuationBits = 0x3F;
constexpr unsigned kContinuationShift = 6;
// Sequences longer than this decode to code points beyond 16 bits.
constexpr uint32_t kLongestSixteenBitSequence = 3;

// UTF-8 by its first byte: how many bytes the sequence has and which bits of the first byte
// carry the code. Length 0 marks a byte that begins no sequence; it becomes code 0 on its own.
struct Utf8Lead {
    uint8_t lastByte; // the row covers first bytes up to this one
    uint8_t length;
    uint8_t mask;
};
constexpr Utf8Lead kUtf8LeadTable[] = {
    {0x7F, 1, 0xFF}, {0xBF, 0, 0x00}, {0xDF, 2, 0x1F}, {0xEF, 3, 0x0F},
    {0xF7, 4, 0x07}, {0xFB, 5, 0x03}, {0xFD, 6, 0x01}, {0xFF, 0, 0x00},
};

const Utf8Lead& LeadOf(uint8_t byte) {
    const Utf8Lead* row = kUtf8LeadTable;
    while (byte > row->lastByte) {
        ++row;
    }
    return *row;
}

// Decodes one sequence from text[*at]; continuation bytes are taken whatever they are, and
// those missing at the end of the text count as zero bits.
uint16_t NextUtf8Code(const uint8_t* text, uint32_t length, uint32_t* at) {
    uint8_t first = text[(*at)++];
    if (first <= kLastAsciiByte) {
        return first;
    }
    const Utf8Lead& lead = LeadOf(first);
    if (lead.length == 0) {
        return 0;
    }
    uint32_t code = first & lead.mask;
    for (uint32_t i = 1; i < lead.length; ++i) {
        uint32_t next = *at < length ? text[(*at)++] : 0u;
        code = (code << kContinuationShift) | (next & kContinuationBits);
    }
    if (lead.length > kLongestSixteenBitSequence) {
        return kReplacementCharacter;
    }
    return static_cast<uint16_t>(code);
}

void PutUtf8(const uint8_t* text, uint32_t length, const FilterProc* fp) {
    // The host gets 16-bit codes, whatever the archive's bytes were.
    OutCharset(fp, KELPA_CHARSET_UNICODE);
    uint32_t at = 0;
    while (at < length) {
        OutChar(fp, NextUtf8Code(text, length, &at));
    }
}

void PutSingleBytes(const uint8_t* text, uint32_t length, const FilterProc* fp) {
    for (uint32_t at = 0; at < length; ++at) {
        OutChar(fp, text[at]);
    }
}

bool IsLeadByte(uint32_t charset, uint8_t byte) {
    // 16-bit Unicode text is big-endian units: every byte at an even position leads.
    return charset == KELPA_CHARSET_UNICODE || UTIsLeadByte(charset, byte) != 0;
}

// Sets where a lead byte and the byte after it form one character, first byte high. A lead
// byte at the very end pairs with 0.
void PutLeadByteText(const uint8_t* text, uint32_t length, const FilterProc* fp) {
    uint32_t at = 0;
    while (at < length) {
        uint8_t byte = text[at++];
        uint16_t code = byte;
        if (IsLeadByte(fp->charset, byte)) {
            uint8_t second = at < length ? text[at++] : uint8_t{0};
            code = static_cast<uint16_t>((byte << 8) | second);
        }
        OutChar(fp, code);
    }
}

} // namespace

void PutText(const uint8_t* text, uint32_t length, FilterProc* fp) {
    OutTextBegin(fp);
    if (fp->charset == KELPA_CHARSET_UTF8) {
        PutUtf8(text, length, fp);
    } else if ((fp->charset & kSingleByteCharsetBit) != 0) {
        PutSingleBytes(text, length, fp);
    } else {
        PutLeadByteText(text, length, fp);
    }
    OutFieldEnd(fp);
}

} // namespace kelpa

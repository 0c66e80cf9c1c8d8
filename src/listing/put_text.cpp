// Text values in the input's character set, turned into the 16-bit character codes the host
// receives: one OutTextBegin, one OutChar per 16-bit code (two for a character that UTF-16
// writes as a surrogate pair), OutFieldEnd(13).
#include "listing/entry_fields.h"

#include "interface/routines.h"
#include "listing/utf8_sequence.h"

#include <kelpa/host_abi.h>

namespace kelpa {
namespace {

// Identifiers with this bit set are single-byte sets: every byte is its own character.
constexpr uint32_t kSingleByteCharsetBit = 0x100;
// The host's character codes are 16 bits wide: a character past them goes as a UTF-16
// surrogate pair, its high ten bits in the first unit.
constexpr uint32_t kLargestSixteenBitCode = 0xFFFF;
constexpr uint32_t kFirstPairedCode = 0x10000;
constexpr uint32_t kHighSurrogateBase = 0xD800;
constexpr uint32_t kLowSurrogateBase = 0xDC00;
constexpr unsigned kPairShift = 10;
constexpr uint32_t kLowTenBits = 0x3FF;

void PutCharacter(uint32_t code, const CharOutput& out) {
    if (code <= kLargestSixteenBitCode) {
        out(static_cast<uint16_t>(code));
        return;
    }
    const uint32_t offset = code - kFirstPairedCode;
    out(static_cast<uint16_t>(kHighSurrogateBase + (offset >> kPairShift)));
    out(static_cast<uint16_t>(kLowSurrogateBase + (offset & kLowTenBits)));
}

// Strict UTF-8: a byte that begins no well-formed sequence is one U+FFFD and the next byte is
// read afresh, so a stray byte costs only itself and an overlong '/' or '.' stays two U+FFFD.
// A well-formed sequence is never a surrogate, so every pair sent is one character and no
// unit sent alone is half of one.
void PutUtf8(const uint8_t* text, uint32_t length, const FilterProc* fp) {
    // The host gets 16-bit codes, whatever the archive's bytes were.
    OutCharset(fp, KELPA_CHARSET_UNICODE);
    const CharOutput out(fp);
    uint32_t at = 0;
    while (at < length) {
        if (text[at] <= utf8_detail::kLastAscii) {
            out(text[at++]); // most names are ASCII: one byte, one character
            continue;
        }
        Utf8Sequence sequence = Utf8SequenceAt(text, length, at);
        PutCharacter(sequence.length != 0 ? sequence.code : kReplacementCharacter, out);
        at += sequence.length != 0 ? static_cast<uint32_t>(sequence.length) : 1;
    }
}

void PutSingleBytes(const uint8_t* text, uint32_t length, const FilterProc* fp) {
    const CharOutput out(fp);
    for (uint32_t at = 0; at < length; ++at) {
        out(text[at]);
    }
}

bool IsLeadByte(uint32_t charset, uint8_t byte) {
    // 16-bit Unicode text is big-endian units: every byte at an even position leads.
    return charset == KELPA_CHARSET_UNICODE || UTIsLeadByte(charset, byte) != 0;
}

// Sets where a lead byte and the byte after it form one character, first byte high. A lead
// byte at the very end pairs with 0.
void PutLeadByteText(const uint8_t* text, uint32_t length, const FilterProc* fp) {
    const CharOutput out(fp);
    uint32_t at = 0;
    while (at < length) {
        uint8_t byte = text[at++];
        uint16_t code = byte;
        if (IsLeadByte(fp->listing.charset, byte)) {
            uint8_t second = at < length ? text[at++] : uint8_t{0};
            code = static_cast<uint16_t>((byte << 8) | second);
        }
        out(code);
    }
}

} // namespace

void PutText(const uint8_t* text, uint32_t length, FilterProc* fp) {
    OutTextBegin(fp);
    if (fp->listing.charset == KELPA_CHARSET_UTF8) {
        PutUtf8(text, length, fp);
    } else if ((fp->listing.charset & kSingleByteCharsetBit) != 0) {
        PutSingleBytes(text, length, fp);
    } else {
        PutLeadByteText(text, length, fp);
    }
    OutFieldEnd(fp);
}

} // namespace kelpa

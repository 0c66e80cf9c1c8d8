#include "utf8_sequence.h"

namespace kelpa::host {
namespace {

// The four lengths a sequence can have, told by the high bits of its first byte: the bits of
// that byte that carry the code, and the least code that needs this many bytes. A smaller code
// is an overlong form. A first byte of none of these forms (a continuation byte, F8 to FF)
// begins no sequence.
struct SequenceForm {
    uint8_t markMask;
    uint8_t mark;
    uint8_t codeBits;
    size_t length;
    uint32_t leastCode;
};
constexpr SequenceForm kSequenceForms[] = {
    {0x80, 0x00, 0x7F, 1, 0x0},
    {0xE0, 0xC0, 0x1F, 2, 0x80},
    {0xF0, 0xE0, 0x0F, 3, 0x800},
    {0xF8, 0xF0, 0x07, 4, 0x10000},
};
constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuationMark = 0x80;
constexpr uint8_t kContinuationBits = 0x3F;
constexpr unsigned kContinuationShift = 6;
constexpr uint32_t kFirstSurrogate = 0xD800;
constexpr uint32_t kLastSurrogate = 0xDFFF;
constexpr uint32_t kLastCodePoint = 0x10FFFF;

const SequenceForm* FormOf(uint8_t first) {
    for (const SequenceForm& form : kSequenceForms) {
        if ((first & form.markMask) == form.mark) {
            return &form;
        }
    }
    return nullptr;
}

bool IsScalarValue(uint32_t code) {
    return code <= kLastCodePoint && (code < kFirstSurrogate || code > kLastSurrogate);
}

} // namespace

size_t Utf8MultiByteLength(const std::string& text, size_t i) {
    auto byteAt = [&text](size_t at) { return static_cast<uint8_t>(text[at]); };
    const SequenceForm* form = FormOf(byteAt(i));
    if (form == nullptr || text.size() - i < form->length) {
        return 0;
    }
    uint32_t code = byteAt(i) & form->codeBits;
    for (size_t k = 1; k < form->length; ++k) {
        uint8_t next = byteAt(i + k);
        if ((next & kContinuationMask) != kContinuationMark) {
            return 0;
        }
        code = (code << kContinuationShift) | (next & kContinuationBits);
    }
    return code >= form->leastCode && IsScalarValue(code) ? form->length : 0;
}

} // namespace kelpa::host

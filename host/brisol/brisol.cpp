// A stand-in for the host's utility library: the three functions the filter imports, with
// answers that tests set.
#include "brisol_controls.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {
struct Answers {
    uint32_t leadCharset = 0;
    uint32_t leadFirst = 1;
    uint32_t leadLast = 0;
    bool optionSet = false;
    uint32_t option = 0;
    uint32_t optionValue = 0;
    int32_t optionResult = 1;
};
Answers gAnswers;
// Hosts call from many threads at once, each stream on its own: the count must not lose calls.
std::atomic<uint32_t> gOptionQueries{0};
} // namespace

extern "C" {

int32_t UTIsLeadByte(uint32_t charset, uint32_t byte) {
    const Answers& a = gAnswers;
    return charset == a.leadCharset && byte >= a.leadFirst && byte <= a.leadLast ? 1 : 0;
}

// NUL-terminated UTF-16LE to one byte per unit; a unit above 0xFF becomes '?'. Works in place:
// unit i is read before byte i is written, and byte i never lies past unit i.
int32_t UTswstrcpy(void* dest, const void* src) {
    auto* out = static_cast<unsigned char*>(dest);
    const auto* in = static_cast<const unsigned char*>(src);
    size_t i = 0;
    for (;; ++i) {
        unsigned unit =
            static_cast<unsigned>(in[2 * i]) | (static_cast<unsigned>(in[2 * i + 1]) << 8);
        if (unit == 0) {
            break;
        }
        out[i] = unit > 0xFF ? '?' : static_cast<unsigned char>(unit);
    }
    out[i] = 0;
    return 0;
}

int32_t UTGetGlobalOption(uint32_t option, void* value, uint32_t* size) {
    const Answers& a = gAnswers;
    ++gOptionQueries;
    if (!a.optionSet || option != a.option) {
        return 1;
    }
    if (a.optionResult == 0 && size != nullptr && *size >= sizeof(uint32_t)) {
        std::memcpy(value, &a.optionValue, sizeof(uint32_t));
    }
    return a.optionResult;
}

void BrisolSetLeadByteRange(uint32_t charset, uint32_t first, uint32_t last) {
    gAnswers.leadCharset = charset;
    gAnswers.leadFirst = first;
    gAnswers.leadLast = last;
}

void BrisolSetGlobalOption(uint32_t option, uint32_t value, int32_t result) {
    gAnswers.optionSet = true;
    gAnswers.option = option;
    gAnswers.optionValue = value;
    gAnswers.optionResult = result;
}

uint32_t BrisolGlobalOptionQueries(void) {
    return gOptionQueries.load();
}

void BrisolReset(void) {
    gAnswers = Answers{};
    gOptionQueries = 0;
}

} // extern "C"

#include "decode/lzw_inline_strings.h"

#include "decode/lzw_window.h"

namespace kelpa {
namespace {

// How far ahead of the entry converted its prefix's entry is asked for.
constexpr uint32_t kPassAhead = 16;

// One forward pass: a fixed string is its prefix's string and its own last byte, and its prefix
// is a lower code (an entry is fixed only when its prefix was assigned before it), so each
// prefix's bytes are there when its entries need them. Kept bytes above a string's length are 0.
// Every entry is computed and the result kept only where it belongs, without a branch: short
// and long strings alternate without a pattern in most tables.
void KeepShortStrings(uint32_t firstFree, uint32_t tableEnd, LzwWorkspace* ws) {
    LzwEntry* const entries = ws->entries;
    const uint8_t* const suffix = ws->suffix;
    // Below firstFree a code is a literal (of length 1 from the reset on); in block mode that
    // includes the CLEAR code, which can be the prefix of an entry when a stream begins with it
    // (its byte is then 0). Its length stays "not fixed": the full-table loop must stop at it.
    for (uint32_t e = 0; e < firstFree; ++e) {
        entries[e].lastPos = suffix[e];
    }
    for (uint32_t e = firstFree; e < tableEnd; ++e) {
        Prefetch(&entries[entries[e + kPassAhead < tableEnd ? e + kPassAhead : e].prefix]);
        const uint32_t index = (entries[e].length - 1u) & (kLzwInlineLength - 1);
        const uint32_t kept = entries[entries[e].prefix].lastPos | static_cast<uint32_t>(suffix[e])
                                                                       << (8 * index);
        entries[e].lastPos = KeepsBytes(entries[e], kLzwInlineLength) ? kept : entries[e].lastPos;
    }
}

} // namespace

void ChooseEntryForm(uint32_t codes, uint32_t bytes, const LzwHot& h, LzwWorkspace* ws) {
    ws->state.trialCodes += codes;
    ws->state.trialBytes += bytes;
    // Bytes enough to say "not short" before the count is reached end the trial early, and keep
    // the count of bytes small.
    const uint64_t shortBytes = ws->state.formShortBytes;
    if (ws->state.trialCodes < ws->state.formTrialCodes &&
        ws->state.trialBytes < shortBytes * ws->state.formTrialCodes) {
        return;
    }
    ws->state.entryFormChosen = 1;
    if (ws->state.trialBytes < shortBytes * ws->state.trialCodes) {
        KeepShortStrings(h.firstFree, h.freeEnt, ws);
        ws->state.inlineLength = kLzwInlineLength;
    }
}

void WriteKeptBytes(uint32_t bytes, uint32_t len, uint32_t dst, LzwWorkspace* ws) {
    for (uint32_t i = 0; i < len; ++i) {
        WindowAt(ws, dst + i) = static_cast<uint8_t>(bytes >> (8 * i));
    }
}

} // namespace kelpa

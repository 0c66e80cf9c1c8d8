// How a code becomes bytes:
//
//   next code --> > freeEnt + 1 ? ----------------------------> failed
//       |     --> CLEAR (block mode) ----> new restart point, table emptied, first code literal
//       |     --> literal -------------------------------------> one byte
//       |     --> fixed string, still in the window -----------> one copy from its last place
//       |     --> fixed string, gone from the window ----------> chain walked backwards
//       |     --> freeEnt, after a fixed string ---------------> that string + its first byte
//       |     --> anything else (only damaged streams) --------> the careful walk
//       v
//   new entry = previous string + first byte; the width grows when the next entry needs it
//
// A string is "fixed" when every entry of its chain was assigned when the entry was made: then
// its bytes never change until the next CLEAR, and any earlier copy of them can be reused. Only
// damaged streams make other strings (a first code above 255 after a reset, a code of
// freeEnt + 1, chains that loop); the careful walk builds those exactly as a decoder that pushes
// one byte at a time onto a 65536-byte stack, failing where that decoder fails.
#include "decode/lzw_decoder.h"

#include "decode/block_reader.h"
#include "decode/lzw_workspace.h"
#include "interface/host_stream.h"

#include <cstring>

namespace kelpa {
namespace {

// A CLEAR this few codes into its stretch, before a failure, may have been damage read as one.
constexpr uint32_t kNearClearCodes = 255;

// --- input ---

// Keeps what is left of the buffer (less than one group) and reads on, in Reads that grow to
// 32 KiB, until a whole group of `width` bytes is there or the input has ended.
void RefillWorkspace(uint32_t width, LzwHot& h, LzwWorkspace* ws, FilterProc* fp) {
    const uint32_t kept = ws->state.inEnd - h.groupStart;
    std::memmove(ws->input, ws->input + h.groupStart, kept);
    ws->state.inEnd = kept;
    h.groupStart = 0;
    constexpr uint32_t kCapacity = kLzwCarriedGroup + kLzwReadSize;
    const uint32_t before = ws->state.inEnd;
    while (ws->state.inEnd < width) {
        const uint32_t room = kCapacity - ws->state.inEnd;
        const uint32_t asked = room < ws->state.readSize ? room : ws->state.readSize;
        const uint32_t got = HostRead(fp->reader.inStream, ws->input + ws->state.inEnd, asked);
        if (got == 0) {
            ws->state.inputEnded = 1;
            break;
        }
        ws->state.inEnd += got < asked ? got : asked;
        if (ws->state.readSize < kLzwReadSize) {
            ws->state.readSize *= 2;
        }
    }
    std::memset(ws->input + ws->state.inEnd, 0, kLzwInputSlack);
    ws->state.inputOffset += ws->state.inEnd - before;
    ws->state.stream = fp->reader.inStream;
    ws->state.streamTell = HostTell(fp->reader.inStream);
}

// The decoder's source of codes for the code reader: its workspace's input buffer.
struct WorkspaceInput {
    LzwWorkspace* ws;
    FilterProc* fp;
    const uint8_t* bytes() const { return ws->input; }
    uint32_t inEnd() const { return ws->state.inEnd; }
    bool ended() const { return ws->state.inputEnded != 0; }
    void Refill(uint32_t width, LzwHot& h) { RefillWorkspace(width, h, ws, fp); }
    void ReportEnd() { fp->reader.atEnd = 1; }
};

inline bool TakeCode(uint32_t width, uint32_t* code, LzwHot& h, LzwWorkspace* ws, FilterProc* fp) {
    WorkspaceInput input{ws, fp};
    return NextCode(width, code, h, input);
}

// The careful walk: builds the string of code backwards in ws->walk as a decoder with a
// 65536-byte stack does, with the same two failures (an entry that leads to itself, a full
// stack). *top is where the bytes pushed begin, also after a failure.
bool WalkCarefully(uint32_t code, LzwHot& h, LzwWorkspace* ws, uint32_t* top) {
    uint32_t t = kLzwWalkSize;
    while (code >= h.firstFree) {
        if (t == 0) {
            *top = t;
            return false;
        }
        uint32_t next;
        if (ws->entries[code].prefix == kLzwUnassigned) {
            ws->walk[--t] = static_cast<uint8_t>(h.finChar);
            next = h.oldCode;
        } else {
            ws->walk[--t] = ws->suffix[code];
            next = ws->entries[code].prefix;
        }
        if (next == code) {
            *top = t;
            return false;
        }
        code = next;
    }
    h.finChar = ws->suffix[code];
    if (t == 0) {
        *top = t;
        return false;
    }
    ws->walk[--t] = static_cast<uint8_t>(h.finChar);
    *top = t;
    return true;
}

// Where the decoder fails on an invalid code or a chain that cannot end: sets `failed` and, for
// the first damage since the last reset, where the search past it begins.
void MeetDamage(const LzwHot& h, LzwWorkspace* ws, FilterProc* fp) {
    fp->reader.failed = 1;
    if (ws->state.damaged != 0) {
        return;
    }
    ws->state.damaged = 1;
    // Damage this early in a stretch may have made its CLEAR: bytes out of step read as one.
    const bool nearClear = h.freeEnt < h.firstFree + kNearClearCodes;
    const LzwCodeCursor after{ws->state.inputOffset - (ws->state.inEnd - h.groupStart), h.bitPos,
                              h.nBits, h.freeEnt, h.maxCode};
    const uint64_t metIn = fp->reader.restartOffset;
    StartRestartSearch(&ws->state.search, after, nearClear,
                       nearClear ? ws->state.previousRestart : metIn, metIn, h.maxBits);
    ws->state.searching = 0;
    ws->state.damageReported = 0;
    ws->state.damageMetAt = after.groupOffset + h.bitPos / 8;
}

// Its string is not fixed, so the common path never copies it; its window position is kept.
inline void MarkUnassigned(LzwEntry* entry) {
    entry->prefix = kLzwUnassigned;
    entry->length = kLzwUnstable;
}

// The first code after a reset or CLEAR is a literal, taken without any test (a value above
// 255 gives its low byte); it assigns no entry.
void StartAfterReset(LzwHot& h, LzwWorkspace* ws, FilterProc* fp) {
    // Every entry keeps a position until the table is full again (rule 8).
    ws->state.inlineLength = 0;
    ws->state.entryFormChosen = 0;
    ws->state.trialCodes = 0;
    ws->state.trialBytes = 0;
    uint32_t code = 0;
    if (!TakeCode(kLzwInitialWidth, &code, h, ws, fp)) {
        h.oldCode = 0;
        return;
    }
    h.oldCode = code;
    h.finChar = code;
    WindowAt(ws, h.writePos) = static_cast<uint8_t>(code);
    h.oldPos = h.writePos;
    h.oldLength = 1;
    ++h.writePos;
}

// CLEAR: the table empties and decoding starts afresh with the next group, so the input offset
// just after this group is a restart point: where the host stream stands less what has been
// read beyond the group.
void ClearTable(LzwHot& h, LzwWorkspace* ws, FilterProc* fp) {
    const uint64_t tell = ws->state.streamTell; // nothing moves the stream during a call
    const uint32_t beyond = ws->state.inEnd - (h.groupStart + h.groupSize);
    ws->state.previousRestart = fp->reader.restartOffset;
    fp->reader.restartOffset = tell == kTellFailed ? tell : tell - beyond;
    fp->reader.logicalOffset = 0;
    if (fp->reader.firstRestartSinceMark == 0) {
        fp->reader.firstRestartSinceMark = fp->reader.restartOffset;
    }
    h.bitPos = h.groupSize * 8;
    for (uint32_t e = h.firstFree; e < h.freeEnt; ++e) {
        MarkUnassigned(&ws->entries[e]);
    }
    h.freeEnt = h.firstFree;
    h.nBits = kLzwInitialWidth;
    h.maxCode = kLzwInitialMaxCode;
    StartAfterReset(h, ws, fp);
}

// Adds the entry (previous string + first byte of this one, which was written at `start`) and
// widens the codes when the next entry needs a wider code; true then: the rest of the group is
// dropped (done by the caller, who knows where the input stands).
inline bool AssignEntry(uint32_t start, LzwHot& h, LzwWorkspace* ws) {
    if (h.freeEnt >= h.maxMaxCode) {
        return false; // the table is full; codes go on being read at the width reached
    }
    const uint32_t e = h.freeEnt;
    const bool fixed = IsFixed(h.oldCode, h, ws);
    ws->entries[e].prefix = static_cast<uint16_t>(h.oldCode);
    ws->suffix[e] = static_cast<uint8_t>(h.finChar);
    ws->first[e] = ws->first[h.oldCode];
    ws->entries[e].length = fixed ? static_cast<uint16_t>(h.oldLength + 1) : kLzwUnstable;
    // The new string lies where the previous one was written when this one follows it.
    ws->entries[e].lastPos = h.oldPos + h.oldLength == start ? h.oldPos : start - kLzwFarBehind;
    ++h.freeEnt;
    return WidenWhenDue(h.freeEnt, h.maxBits, h.nBits, h.maxCode);
}

enum class Decoded {
    kDone,       // its string is written and its entry assigned
    kWidened,    // the same, and the codes grow wider from the next group on
    kLeftUnread, // not decoded: its failing walk waits until the bytes before it are delivered
    kFailed      // a failing walk: what it built waits to be delivered, and decoding stops
};

// Writes the string of a valid code that is not CLEAR at writePos and assigns the entry it
// completes. `waiting`: bytes decoded earlier are not yet delivered.
inline Decoded DecodeCode(uint32_t code, bool waiting, LzwHot& h, LzwWorkspace* ws,
                          FilterProc* fp) {
    const uint32_t start = h.writePos;
    uint32_t len;
    if (code < h.firstFree) {
        WindowAt(ws, start) = static_cast<uint8_t>(code);
        len = 1;
        h.finChar = code;
    } else if (const LzwEntry entry = ws->entries[code]; entry.length != kLzwUnstable) {
        len = entry.length;
        if (KeepsBytes(entry, ws->state.inlineLength)) {
            StoreKeptBytes(entry.lastPos, len, start, ws);
        } else {
            WriteString(code, entry.lastPos, len, start, h.firstFree, ws);
        }
        h.finChar = WindowAt(ws, start);
    } else if (code == h.freeEnt && code < h.maxMaxCode && IsFixed(h.oldCode, h, ws)) {
        // The entry this code defines: the previous string and its own first byte.
        WriteString(h.oldCode, h.oldPos, h.oldLength, start, h.firstFree, ws);
        WindowAt(ws, start + h.oldLength) = WindowAt(ws, start);
        len = h.oldLength + 1;
        h.finChar = WindowAt(ws, start);
    } else {
        const uint32_t finChar = h.finChar;
        uint32_t top;
        const bool walked = WalkCarefully(code, h, ws, &top);
        if (!walked && waiting) {
            h.finChar = finChar;
            return Decoded::kLeftUnread;
        }
        CopyWalked(top, start, ws);
        len = kLzwWalkSize - top;
        if (!walked) {
            // What was pushed before the walk gave up waits to be delivered, as it would
            // on a stack; the table and the previous code stay as they were.
            h.writePos = start + len;
            MeetDamage(h, ws, fp);
            return Decoded::kFailed;
        }
    }
    h.writePos = start + len;
    const bool widened = AssignEntry(start, h, ws);
    if (!KeepsBytes(ws->entries[code], ws->state.inlineLength)) {
        ws->entries[code].lastPos = start;
    }
    h.oldCode = code;
    h.oldPos = start;
    h.oldLength = len;
    return widened ? Decoded::kWidened : Decoded::kDone;
}

// Takes the next code from the input and decodes it, one step at a time: groups, reads, the
// end of the input, CLEAR and invalid codes. False when decoding stops here.
bool DecodeNextCode(uint32_t readPos, LzwHot& h, LzwWorkspace* ws, FilterProc* fp) {
    const uint32_t width = h.nBits;
    uint32_t code;
    if (!TakeCode(width, &code, h, ws, fp)) {
        return false;
    }
    const bool waiting = h.writePos != readPos;
    if (code > h.freeEnt + 1 || (code == kLzwClearCode && h.blockMode)) {
        if (waiting) {
            h.bitPos -= width;
            return false;
        }
        if (code != kLzwClearCode) {
            MeetDamage(h, ws, fp);
            return false;
        }
        ClearTable(h, ws, fp);
        return true;
    }
    switch (DecodeCode(code, waiting, h, ws, fp)) {
    case Decoded::kDone:
        return true;
    case Decoded::kWidened:
        h.bitPos = h.groupSize * 8;
        return true;
    case Decoded::kLeftUnread:
        h.bitPos -= width;
        return false;
    case Decoded::kFailed:
        return false;
    }
    return false;
}

// Decodes codes into the window until `wanted` bytes wait there or something stops it. A CLEAR,
// an invalid code or a failing walk met while earlier bytes still wait is left unread: it is
// taken up once they are delivered, at the moment a one-code-at-a-time decoder would meet it.
// Runs of ordinary codes take the fast path (decode/lzw_run_loop.cpp), straight from the input;
// any other code, and the edges of the runs, the careful path one code at a time.
void DecodeMore(uint32_t wanted, FilterProc* fp) {
    LzwWorkspace* ws = fp->reader.lzw;
    LzwHot h = ws->state.hot;
    const uint32_t readPos = ws->state.readPos;
    while (h.writePos - readPos < wanted) {
        if (WriteRuns(readPos + wanted, h, ws) == 0 && !DecodeNextCode(readPos, h, ws, fp)) {
            break;
        }
    }
    ws->state.hot = h;
    SweepWhenDue(h, ws);
}

// Passes over up to `most` bytes of output whole codes at a time, in the fast path that writes
// nothing, while nothing waits to be delivered. Every code it cannot take, and the one whose
// string ends past `most`, is left to DecodeMore. Returns the count of bytes passed over, which
// are then delivered nowhere.
uint32_t PassOverCodes(uint32_t most, FilterProc* fp) {
    LzwWorkspace* ws = fp->reader.lzw;
    LzwHot h = ws->state.hot;
    const uint32_t start = h.writePos;
    PassOverRuns(start + most, h, ws);
    if (h.writePos == start) {
        return 0;
    }
    ws->state.hot = h;
    ws->state.readPos = h.writePos;
    ws->state.writtenFrom = h.writePos;
    SweepWhenDue(h, ws);
    return h.writePos - start;
}

uint32_t ClampedMaxBits(uint32_t maxBits) {
    uint32_t bits = maxBits & 0xFF;
    if (bits < kLzwInitialWidth) {
        return kLzwInitialWidth;
    }
    return bits > kLzwLargestWidth ? kLzwLargestWidth : bits;
}

} // namespace

void InitDecoderWorkspace(FilterProc* fp) {
    LzwWorkspace* ws = static_cast<LzwWorkspace*>(fp->reader.lzwWorkspace);
    // The positions of entries never assigned are read too, by the hints and by the sweep,
    // though nothing decoded depends on them.
    std::memset(ws->entries, 0, sizeof ws->entries);
    std::memset(ws->window, 0, sizeof ws->window);
    std::memset(ws->input, 0, sizeof ws->input);
    std::memset(&ws->state, 0, sizeof ws->state);
    ws->state.readSize = kLzwFirstReadSize;
    ws->state.formTrialCodes = kLzwFormTrialCodes;
    ws->state.formShortBytes = kLzwFormShortBytes;
}

void ResetDecoder(FilterProc* fp) {
    LzwWorkspace* ws = fp->reader.lzw;
    LzwState& st = ws->state;
    // The stream's constants, from the compress header's flag byte.
    st.hot.maxBits = ClampedMaxBits(fp->reader.compressFlags & kCompressMaxBitsMask);
    st.hot.blockMode = (fp->reader.compressFlags & kCompressBlockModeFlag) != 0;
    st.hot.firstFree = FirstFreeOf(fp->reader.compressFlags);
    st.hot.maxMaxCode = 1u << st.hot.maxBits;
    st.hot.freeEnt = st.hot.firstFree;
    st.hot.nBits = kLzwInitialWidth;
    st.hot.maxCode = kLzwInitialMaxCode;
    // The host stream has just been sought: nothing buffered belongs to the new place.
    st.stream = fp->reader.inStream;
    st.streamTell = HostTell(fp->reader.inStream);
    st.inputOffset = fp->reader.restartOffset;
    st.inEnd = 0;
    st.hot.groupStart = 0;
    st.hot.groupSize = 0;
    st.hot.bitPos = 0;
    st.inputEnded = 0;
    st.readSize = kLzwFirstReadSize;
    st.damaged = 0;
    st.searching = 0;
    st.previousRestart = fp->reader.restartOffset;
    st.readPos = st.hot.writePos;
    st.writtenFrom = st.hot.writePos;
    // No output may depend on what the heap held: every entry a code can name gets a value.
    const uint32_t reachable = ReachableEntries(st.hot);
    for (uint32_t e = kLzwLiteralCount; e < reachable; ++e) {
        MarkUnassigned(&ws->entries[e]);
    }
    ws->suffix[kLzwClearCode] = 0;
    ws->first[kLzwClearCode] = 0;
    for (uint32_t e = 0; e < kLzwLiteralCount; ++e) {
        ws->entries[e].length = 1;
        ws->entries[e].prefix = 0;
        ws->suffix[e] = static_cast<uint8_t>(e);
        ws->first[e] = static_cast<uint8_t>(e);
    }
    LzwHot h = st.hot;
    StartAfterReset(h, ws, fp);
    st.hot = h;
}

uint32_t DeliverDecoded(uint8_t* dest, uint32_t count, FilterProc* fp) {
    LzwWorkspace* ws = fp->reader.lzw;
    if (ws->state.searching != 0) {
        fp->reader.failed = 1; // the input has been read past the damage; only a restart goes on
        return 0;
    }
    uint32_t delivered = 0;
    while (delivered < count) {
        if (ws->state.hot.writePos == ws->state.readPos) {
            const uint32_t passed = dest == nullptr && fp->reader.failed == 0
                                        ? PassOverCodes(count - delivered, fp)
                                        : 0;
            if (passed != 0) {
                fp->reader.logicalOffset += passed;
                delivered += passed;
                continue;
            }
            // With `failed` already set only one code is decoded, as a decoder asked for one
            // string would, before the failure ends the read.
            const uint32_t left = count - delivered;
            // Passing over, what the loops that write nothing leave is decoded a code at a time.
            const uint32_t wanted = fp->reader.failed != 0 || dest == nullptr ? 1
                                    : left < kLzwMostDecodedAhead             ? left
                                                                  : kLzwMostDecodedAhead;
            DecodeMore(wanted, fp);
        }
        if (fp->reader.failed != 0) {
            return delivered;
        }
        const uint32_t available = ws->state.hot.writePos - ws->state.readPos;
        if (available == 0) {
            break; // the input has ended
        }
        const uint32_t wanted = count - delivered;
        const uint32_t n = wanted < available ? wanted : available;
        if (dest != nullptr) {
            CopyOut(dest + delivered, ws->state.readPos, n, ws);
        }
        ws->state.readPos += n;
        fp->reader.logicalOffset += n;
        delivered += n;
    }
    return delivered;
}

bool DecoderInputFollows(FilterProc* fp, uint64_t* resumeAt) {
    const LzwWorkspace* ws = fp->reader.lzw;
    if (ws == nullptr || ws->state.stream == nullptr) {
        return true; // nothing read since the open
    }
    const uint64_t tell = HostTell(fp->reader.inStream);
    if (ws->state.stream == fp->reader.inStream && tell != kTellFailed &&
        tell == ws->state.streamTell) {
        return true;
    }
    // Moved, another stream object, or a stream that cannot say where it stands: reading goes on
    // from where this decoder's own reading stands, the end of the current group.
    const uint32_t beyond = ws->state.inEnd - (ws->state.hot.groupStart + ws->state.hot.groupSize);
    const uint64_t base =
        ws->state.streamTell != kTellFailed ? ws->state.streamTell : ws->state.inputOffset;
    *resumeAt = base - beyond;
    return false;
}

void DecoderInputSought(FilterProc* fp) {
    LzwWorkspace* ws = fp->reader.lzw;
    const uint32_t groupEnd = ws->state.hot.groupStart + ws->state.hot.groupSize;
    ws->state.inputOffset = ws->state.inputOffset - (ws->state.inEnd - groupEnd);
    ws->state.inEnd = groupEnd;
    ws->state.inputEnded = 0;
    ws->state.stream = fp->reader.inStream;
    ws->state.streamTell = HostTell(fp->reader.inStream);
}

uint64_t DecoderInputReached(const FilterProc* fp) {
    const auto* ws = static_cast<const LzwWorkspace*>(fp->reader.lzwWorkspace);
    if (ws == nullptr) {
        return fp->reader.restartOffset;
    }
    if (ws->state.damaged != 0) {
        return ws->state.damageMetAt;
    }
    const LzwHot& h = ws->state.hot;
    return ws->state.inputOffset - (ws->state.inEnd - h.groupStart) + h.bitPos / 8;
}

// --- the stream open's pre-scan ---

namespace {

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
    for (uint32_t limit = FirstFreeOf(fp->reader.compressFlags); limit < kPrescanLimitEnd;
         ++limit) {
        const uint32_t code = PrescanCode(kLzwInitialWidth, reader, fp);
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

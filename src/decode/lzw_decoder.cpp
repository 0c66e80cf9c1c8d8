// How a code becomes bytes:
//
//   next code --> > freeEnt + 1 ? ----------------------------> failed
//       |     --> CLEAR (block mode) ----> new restart point, table emptied, first code literal
//       |     --> literal -------------------------------------> one byte
//       |     --> fixed string, kept in its entry -------------> one store (full table only)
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

#include "decode/lzw_full_table.h"
#include "decode/lzw_growing_table.h"
#include "decode/lzw_hot.h"
#include "decode/lzw_inline_strings.h"
#include "decode/lzw_restart_search.h"
#include "decode/lzw_window.h"
#include "decode/lzw_workspace.h"
#include "interface/host_stream.h"

#include <cstring>

namespace kelpa {
namespace {

constexpr uint32_t kInitialWidth = 9;
constexpr uint32_t kInitialMaxCode = (1u << kInitialWidth) - 1;
constexpr uint32_t kLiteralCount = 256;
constexpr uint16_t kUnassigned = 0xFFFF;
// With 9-bit tables the width still grows to 10 when the table fills, and the validity test
// lets codes up to freeEnt + 1 = 513 through: entries 512 and 513 must hold fixed values too.
constexpr uint32_t kNineBitReachableEntries = 514;
// The marks of positions far behind are renewed this often.
constexpr uint32_t kSweepInterval = 0x40000000u;
// The most bytes decoded ahead of delivery in one go: with a string of up to kLzwWalkSize bytes
// on top, the bytes not yet delivered never reach the oldest part of the window being written.
constexpr uint32_t kMostDecodedAhead = 65536;
static_assert(kMostDecodedAhead + kLzwWalkSize + kLzwCopyOverrun <= kLzwWindowSize,
              "bytes not yet delivered must never be overwritten");

// --- the decoder's hot state, held in locals for a run of codes ---

LzwHot LoadHot(const FilterProc* fp, const LzwWorkspace* ws) {
    LzwHot h;
    h.freeEnt = fp->freeEnt;
    h.maxCode = fp->maxCode;
    h.maxMaxCode = fp->maxMaxCode;
    h.maxBits = fp->maxBits;
    h.nBits = fp->nBits;
    h.oldCode = fp->oldCode;
    h.finChar = fp->finChar;
    h.firstFree = fp->firstFree;
    h.blockMode = fp->blockMode != 0;
    h.writePos = ws->writePos;
    h.oldPos = ws->oldPos;
    h.oldLength = ws->oldLength;
    h.groupStart = ws->groupStart;
    h.groupSize = ws->groupSize;
    h.bitPos = ws->bitPos;
    return h;
}

void StoreHot(const LzwHot& h, FilterProc* fp, LzwWorkspace* ws) {
    fp->freeEnt = h.freeEnt;
    fp->maxCode = h.maxCode;
    fp->nBits = static_cast<uint16_t>(h.nBits);
    fp->oldCode = static_cast<uint16_t>(h.oldCode);
    fp->finChar = h.finChar;
    ws->writePos = h.writePos;
    ws->oldPos = h.oldPos;
    ws->oldLength = h.oldLength;
    ws->groupStart = h.groupStart;
    ws->groupSize = h.groupSize;
    ws->bitPos = h.bitPos;
}

// --- input ---

// Keeps what is left of the buffer (less than one group) and reads on, in Reads that grow to
// 32 KiB, until a whole group of `width` bytes is there or the input has ended.
void Refill(uint32_t width, LzwHot& h, LzwWorkspace* ws, FilterProc* fp) {
    const uint32_t kept = ws->inEnd - h.groupStart;
    std::memmove(ws->input, ws->input + h.groupStart, kept);
    ws->inEnd = kept;
    h.groupStart = 0;
    constexpr uint32_t kCapacity = kLzwCarriedGroup + kLzwReadSize;
    const uint32_t before = ws->inEnd;
    while (ws->inEnd < width) {
        const uint32_t room = kCapacity - ws->inEnd;
        const uint32_t asked = room < ws->readSize ? room : ws->readSize;
        const uint32_t got = HostRead(fp->inStream, ws->input + ws->inEnd, asked);
        if (got == 0) {
            ws->inputEnded = 1;
            break;
        }
        ws->inEnd += got < asked ? got : asked;
        if (ws->readSize < kLzwReadSize) {
            ws->readSize *= 2;
        }
    }
    std::memset(ws->input + ws->inEnd, 0, kLzwInputSlack);
    ws->inputOffset += ws->inEnd - before;
    ws->stream = fp->inStream;
    ws->streamTell = HostTell(fp->inStream);
}

// compress writes its codes in groups of nBits bytes (eight codes) and pads a group at every
// CLEAR and width increase; a code never spans two groups. Moves on to the group that holds the
// next code; false at the end of the input, with atEnd set.
bool EnterNextGroup(uint32_t width, LzwHot& h, LzwWorkspace* ws, FilterProc* fp) {
    while (h.bitPos + width > h.groupSize * 8) {
        if (h.bitPos != h.groupSize * 8) {
            // A group that ends inside a code is the last one; the code is not decoded. A reader
            // that began this code with no bits in hand has taken the group's last bytes and
            // would look for another group next time; one that held bits stays at the end.
            fp->atEnd = 1;
            if ((h.bitPos & 7) == 0) {
                h.bitPos = h.groupSize * 8;
            }
            return false;
        }
        h.groupStart += h.groupSize;
        h.groupSize = 0;
        h.bitPos = 0;
        if (ws->inEnd - h.groupStart < width && ws->inputEnded == 0) {
            Refill(width, h, ws, fp);
        }
        const uint32_t available = ws->inEnd - h.groupStart;
        h.groupSize = available < width ? available : width;
        if (h.groupSize == 0) {
            fp->atEnd = 1;
            return false;
        }
    }
    return true;
}

inline bool NextCode(uint32_t width, uint32_t* code, LzwHot& h, LzwWorkspace* ws, FilterProc* fp) {
    if (h.bitPos + width > h.groupSize * 8 && !EnterNextGroup(width, h, ws, fp)) {
        return false;
    }
    *code = CodeAt(h.bitPos, width, ws->input + h.groupStart);
    h.bitPos += width;
    return true;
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
        if (ws->entries[code].prefix == kUnassigned) {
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

inline bool IsFixed(uint32_t code, const LzwHot& h, const LzwWorkspace* ws) {
    return code < h.firstFree || ws->entries[code].length != kLzwUnstable;
}

// Its string is not fixed, so the common path never copies it; its window position is kept.
inline void MarkUnassigned(LzwEntry* entry) {
    entry->prefix = kUnassigned;
    entry->length = kLzwUnstable;
}

// The first code after a reset or CLEAR is a literal, taken without any test (a value above
// 255 gives its low byte); it assigns no entry.
void StartAfterReset(LzwHot& h, LzwWorkspace* ws, FilterProc* fp) {
    // Every entry keeps a position until the table is full again.
    ws->inlineLength = 0;
    ws->entryFormChosen = 0;
    ws->trialCodes = 0;
    ws->trialBytes = 0;
    uint32_t code = 0;
    if (!NextCode(kInitialWidth, &code, h, ws, fp)) {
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
    const uint64_t tell = ws->streamTell; // nothing moves the stream during a call
    const uint32_t beyond = ws->inEnd - (h.groupStart + h.groupSize);
    ws->previousRestart = fp->restartOffset;
    fp->restartOffset = tell == kTellFailed ? tell : tell - beyond;
    fp->logicalOffset = 0;
    h.bitPos = h.groupSize * 8;
    for (uint32_t e = h.firstFree; e < h.freeEnt; ++e) {
        MarkUnassigned(&ws->entries[e]);
    }
    h.freeEnt = h.firstFree;
    h.nBits = kInitialWidth;
    h.maxCode = kInitialMaxCode;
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
    if (h.freeEnt > h.maxCode) {
        ++h.nBits;
        h.maxCode = h.nBits == h.maxBits ? h.maxMaxCode : (1u << h.nBits) - 1;
        return true;
    }
    return false;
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
        if (KeepsBytes(entry, ws)) {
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
    if (!KeepsBytes(ws->entries[code], ws)) {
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
    if (!NextCode(width, &code, h, ws, fp)) {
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

// The entries a code can name: those below maxMaxCode, and with 9-bit tables two more.
uint32_t ReachableEntries(const FilterProc* fp) {
    return fp->maxMaxCode < kNineBitReachableEntries ? kNineBitReachableEntries : fp->maxMaxCode;
}

// Marks every table position that has left the window, so that none can look recent once the
// 32-bit positions wrap.
void SweepPositions(LzwWorkspace* ws, uint32_t writePos, uint32_t reachable) {
    for (uint32_t e = 0; e < reachable; ++e) {
        if (!KeepsBytes(ws->entries[e], ws) && writePos - ws->entries[e].lastPos > kLzwWindowSize) {
            ws->entries[e].lastPos = writePos - kLzwFarBehind;
        }
    }
    // The window holds at most its size of what was written since the last pass over.
    if (writePos - ws->writtenFrom > kLzwWindowSize) {
        ws->writtenFrom = writePos - kLzwWindowSize;
    }
    ws->sweepMark = writePos;
}

void SweepWhenDue(const FilterProc* fp, LzwWorkspace* ws, uint32_t writePos) {
    if (writePos - ws->sweepMark >= kSweepInterval) {
        SweepPositions(ws, writePos, ReachableEntries(fp));
    }
}

// Decodes codes into the window until `wanted` bytes wait there or something stops it. A CLEAR,
// an invalid code or a failing walk met while earlier bytes still wait is left unread: it is
// taken up once they are delivered, at the moment a one-code-at-a-time decoder would meet it.
// Runs of ordinary codes are decoded by the loop for a growing or for a full table, straight
// from the input; any other code one by one.
void DecodeMore(uint32_t wanted, FilterProc* fp) {
    LzwWorkspace* ws = fp->lzw;
    LzwHot h = LoadHot(fp, ws);
    const uint32_t readPos = ws->readPos;
    while (h.writePos - readPos < wanted) {
        const uint32_t decoded = TableIsFull(h) ? DecodeWithFullTable(wanted, readPos, h, ws)
                                                : DecodeWithGrowingTable(wanted, readPos, h, ws);
        if (decoded == 0 && !DecodeNextCode(readPos, h, ws, fp)) {
            break;
        }
    }
    StoreHot(h, fp, ws);
    SweepWhenDue(fp, ws, h.writePos);
}

// Passes over up to `most` bytes of output whole codes at a time, in the loops that write
// nothing, while nothing waits to be delivered. Every code these loops cannot take, and the one
// whose string ends past `most`, is left to DecodeMore. Returns the count of bytes passed over,
// which are then delivered nowhere.
uint32_t PassOverCodes(uint32_t most, FilterProc* fp) {
    LzwWorkspace* ws = fp->lzw;
    LzwHot h = LoadHot(fp, ws);
    const uint32_t start = h.writePos;
    while (h.writePos - start < most) {
        const uint32_t left = most - (h.writePos - start);
        const uint32_t passed = TableIsFull(h) ? PassOverWithFullTable(left, h, ws)
                                               : PassOverWithGrowingTable(left, h, ws);
        if (passed == 0) {
            break;
        }
    }
    if (h.writePos == start) {
        return 0;
    }
    StoreHot(h, fp, ws);
    ws->readPos = h.writePos;
    ws->writtenFrom = h.writePos;
    SweepWhenDue(fp, ws, h.writePos);
    return h.writePos - start;
}

uint32_t ClampedMaxBits(uint32_t maxBits) {
    uint32_t bits = maxBits & 0xFF;
    if (bits < kInitialWidth) {
        return kInitialWidth;
    }
    return bits > kLzwLargestWidth ? kLzwLargestWidth : bits;
}

} // namespace

void InitDecoderWorkspace(FilterProc* fp) {
    LzwWorkspace* ws = static_cast<LzwWorkspace*>(fp->lzwWorkspace);
    // The positions of entries never assigned are read too, by the hints and by the sweep,
    // though nothing decoded depends on them.
    std::memset(ws->entries, 0, sizeof ws->entries);
    std::memset(ws->window, 0, sizeof ws->window);
    std::memset(ws->input, 0, sizeof ws->input);
    std::memset(&ws->stream, 0, sizeof *ws - kLzwWorkspaceDataSize);
    ws->readSize = kLzwFirstReadSize;
    ws->formTrialCodes = kLzwFormTrialCodes;
    ws->formShortBytes = kLzwFormShortBytes;
}

void ResetDecoder(FilterProc* fp) {
    LzwWorkspace* ws = fp->lzw;
    fp->maxBits = static_cast<uint16_t>(ClampedMaxBits(fp->maxBits));
    fp->freeEnt = fp->firstFree;
    fp->nBits = kInitialWidth;
    fp->maxMaxCode = 1u << fp->maxBits;
    fp->maxCode = kInitialMaxCode;
    fp->bitBuf = 0;
    fp->bitCount = 0;
    fp->groupLeft = 0;
    // The host stream has just been sought: nothing buffered belongs to the new place.
    ws->stream = fp->inStream;
    ws->streamTell = HostTell(fp->inStream);
    ws->inputOffset = fp->restartOffset;
    ws->inEnd = 0;
    ws->groupStart = 0;
    ws->groupSize = 0;
    ws->bitPos = 0;
    ws->inputEnded = 0;
    ws->readSize = kLzwFirstReadSize;
    ws->damaged = 0;
    ws->damage.searchPhase = 0;
    ws->previousRestart = fp->restartOffset;
    ws->readPos = ws->writePos;
    ws->writtenFrom = ws->writePos;
    // No output may depend on what the heap held: every entry a code can name gets a value.
    const uint32_t reachable = ReachableEntries(fp);
    for (uint32_t e = kLiteralCount; e < reachable; ++e) {
        MarkUnassigned(&ws->entries[e]);
    }
    ws->suffix[kLzwClearCode] = 0;
    ws->first[kLzwClearCode] = 0;
    for (uint32_t e = 0; e < kLiteralCount; ++e) {
        ws->entries[e].length = 1;
        ws->entries[e].prefix = 0;
        ws->suffix[e] = static_cast<uint8_t>(e);
        ws->first[e] = static_cast<uint8_t>(e);
    }
    LzwHot h = LoadHot(fp, ws);
    StartAfterReset(h, ws, fp);
    StoreHot(h, fp, ws);
}

uint32_t DeliverDecoded(uint8_t* dest, uint32_t count, FilterProc* fp) {
    LzwWorkspace* ws = fp->lzw;
    if (ws->damage.searchPhase != 0) {
        fp->failed = 1; // the input has been read past the damage; only a restart goes on
        return 0;
    }
    uint32_t delivered = 0;
    while (delivered < count) {
        if (ws->writePos == ws->readPos) {
            const uint32_t passed =
                dest == nullptr && fp->failed == 0 ? PassOverCodes(count - delivered, fp) : 0;
            if (passed != 0) {
                fp->logicalOffset += passed;
                delivered += passed;
                continue;
            }
            // With `failed` already set only one code is decoded, as a decoder asked for one
            // string would, before the failure ends the read.
            const uint32_t left = count - delivered;
            // Passing over, what the loops that write nothing leave is decoded a code at a time.
            const uint32_t wanted = fp->failed != 0 || dest == nullptr ? 1
                                    : left < kMostDecodedAhead         ? left
                                                                       : kMostDecodedAhead;
            DecodeMore(wanted, fp);
        }
        if (fp->failed != 0) {
            return delivered;
        }
        const uint32_t available = ws->writePos - ws->readPos;
        if (available == 0) {
            break; // the input has ended
        }
        const uint32_t wanted = count - delivered;
        const uint32_t n = wanted < available ? wanted : available;
        if (dest != nullptr) {
            CopyOut(dest + delivered, ws->readPos, n, ws);
        }
        ws->readPos += n;
        fp->logicalOffset += n;
        delivered += n;
    }
    return delivered;
}

bool RewindInWindow(uint32_t logical, FilterProc* fp) {
    const LzwWorkspace* ws = fp->lzw;
    if (ws == nullptr || ws->stream == nullptr || ws->damaged != 0 || fp->failed != 0 ||
        logical >= fp->logicalOffset) {
        return false;
    }
    // Everything delivered since the restart point is in the window unless it has been written
    // over since: the bytes still waiting and the copies' overrun count against its size.
    const uint64_t back = fp->logicalOffset - logical;
    const uint64_t span = back + (ws->writePos - ws->readPos) + kLzwCopyOverrun;
    if (span > kLzwWindowSize || ws->readPos - ws->writtenFrom < back) {
        return false;
    }
    fp->lzw->readPos = ws->readPos - static_cast<uint32_t>(back);
    fp->logicalOffset = logical;
    fp->atEnd = 0; // as after a restart: the end is met again when decoding reaches it
    return true;
}

bool DecoderInputFollows(FilterProc* fp, uint64_t* resumeAt) {
    const LzwWorkspace* ws = fp->lzw;
    if (ws == nullptr || ws->stream == nullptr) {
        return true; // nothing read since the open
    }
    const uint64_t tell = HostTell(fp->inStream);
    if (ws->stream == fp->inStream && tell != kTellFailed && tell == ws->streamTell) {
        return true;
    }
    // Moved, another stream object, or a stream that cannot say where it stands: reading goes on
    // from where this decoder's own reading stands, the end of the current group.
    const uint32_t beyond = ws->inEnd - (ws->groupStart + ws->groupSize);
    const uint64_t base = ws->streamTell != kTellFailed ? ws->streamTell : ws->inputOffset;
    *resumeAt = base - beyond;
    return false;
}

void DecoderInputSought(FilterProc* fp) {
    LzwWorkspace* ws = fp->lzw;
    const uint32_t groupEnd = ws->groupStart + ws->groupSize;
    ws->inputOffset = ws->inputOffset - (ws->inEnd - groupEnd);
    ws->inEnd = groupEnd;
    ws->inputEnded = 0;
    ws->stream = fp->inStream;
    ws->streamTell = HostTell(fp->inStream);
}

} // namespace kelpa

#include "decode/lzw_decoder.h"

#include "interface/host_stream.h"

namespace kelpa {
namespace {

constexpr uint16_t kInitialWidth = 9;
constexpr uint16_t kLargestWidth = 16;
constexpr uint32_t kInitialMaxCode = (1u << kInitialWidth) - 1;
constexpr uint32_t kLiteralCount = 256;
constexpr uint32_t kClearCode = 256;
constexpr uint16_t kUnassigned = 0xFFFF;
constexpr uint32_t kPrefixChunkEntries = kLzwChunkSize / sizeof(uint16_t);
constexpr uint32_t kSuffixChunkEntries = kLzwChunkSize;
// With 9-bit tables the width still grows to 10 when the table fills, and the validity test
// lets codes up to freeEnt + 1 = 513 through: entries 512 and 513 must hold fixed values too.
constexpr uint32_t kNineBitReachableEntries = 514;

constexpr uint16_t kMasks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                 0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

uint16_t& Prefix(FilterProc* fp, uint32_t entry) {
    return fp->prefixChunks[entry / kPrefixChunkEntries][entry % kPrefixChunkEntries];
}

uint8_t& Suffix(FilterProc* fp, uint32_t entry) {
    return fp->suffixChunks[entry / kSuffixChunkEntries][entry % kSuffixChunkEntries];
}

// Never pushes onto a full stack: a string that would not fit is a damaged stream (the longest
// valid one, 65,280 bytes, fits).
bool Push(uint32_t byte, FilterProc* fp) {
    if (fp->stackTop == 0) {
        fp->failed = 1;
        return false;
    }
    --fp->stackTop;
    fp->deStack[fp->stackTop] = static_cast<uint8_t>(byte);
    return true;
}

// compress writes its codes in groups of nBits bytes (eight codes). A group is filled with as
// many Reads as the host needs; a Read that gets nothing means the input has ended.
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

// Drops the bits still held and the unread rest of the group: compress pads to a group
// boundary at every CLEAR and at every width increase.
void DropGroup(FilterProc* fp) {
    fp->bitBuf = 0;
    fp->bitCount = 0;
    fp->groupLeft = 0;
}

// Pushes the string of code, last byte first, walking its prefix chain. An unassigned entry
// on the way is the one being defined by this very code (the KwKwK case): its string is the
// previous one followed by that string's first byte. Returns false with `failed` set.
bool PushString(uint32_t code, FilterProc* fp) {
    while (code >= fp->firstFree) {
        uint32_t next;
        if (Prefix(fp, code) == kUnassigned) {
            if (!Push(fp->finChar, fp)) {
                return false;
            }
            next = fp->oldCode;
        } else {
            if (!Push(Suffix(fp, code), fp)) {
                return false;
            }
            next = Prefix(fp, code);
        }
        if (next == code) {
            fp->failed = 1; // an entry leading to itself never ends
            return false;
        }
        code = next;
    }
    fp->finChar = Suffix(fp, code);
    return Push(fp->finChar, fp);
}

// Adds the entry (previous string + first byte of this one) and widens the codes when the
// next entry no longer fits the current width.
void AssignEntry(FilterProc* fp) {
    if (fp->freeEnt >= fp->maxMaxCode) {
        return; // the table is full; codes go on being read at the width reached
    }
    Prefix(fp, fp->freeEnt) = fp->oldCode;
    Suffix(fp, fp->freeEnt) = static_cast<uint8_t>(fp->finChar);
    ++fp->freeEnt;
    if (fp->freeEnt > fp->maxCode) {
        ++fp->nBits;
        fp->maxCode = fp->nBits == fp->maxBits ? fp->maxMaxCode : (1u << fp->nBits) - 1;
        DropGroup(fp);
    }
}

// The first code after a reset or CLEAR is a literal, taken without any test; it assigns no
// entry.
void StartAfterReset(FilterProc* fp) {
    fp->oldCode = GetCode(kInitialWidth, fp);
    if (fp->atEnd != 0) {
        return;
    }
    fp->finChar = fp->oldCode;
    Push(fp->finChar, fp);
}

// CLEAR: the table empties and decoding starts afresh with the next group, which makes the
// input offset after this group a restart point.
void ClearTable(FilterProc* fp) {
    fp->restartOffset = HostTell(fp->inStream);
    fp->logicalOffset = 0;
    DropGroup(fp);
    for (uint32_t e = fp->firstFree; e < fp->freeEnt; ++e) {
        Prefix(fp, e) = kUnassigned;
    }
    fp->freeEnt = fp->firstFree;
    fp->nBits = kInitialWidth;
    fp->maxCode = kInitialMaxCode;
    StartAfterReset(fp);
}

uint16_t ClampedMaxBits(uint16_t maxBits) {
    uint16_t bits = maxBits & 0xFF;
    if (bits < kInitialWidth) {
        return kInitialWidth;
    }
    return bits > kLargestWidth ? kLargestWidth : bits;
}

} // namespace

// Codes never span two groups: a code is taken from the bytes of the current group only, and
// the next group is read only when a code starts there. A group that ends inside a code is the
// last one, and that final partial code is not decoded.
uint16_t GetCode(uint16_t width, FilterProc* fp) {
    if (width > kLargestWidth) {
        width = kLargestWidth;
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
    uint16_t code = static_cast<uint16_t>(bits & kMasks[width]);
    fp->bitBuf = static_cast<uint16_t>(bits >> width);
    fp->bitCount = static_cast<uint16_t>(count - width);
    return code;
}

void DecodeNextCode(FilterProc* fp) {
    uint32_t code = GetCode(fp->nBits, fp);
    if (fp->atEnd != 0) {
        return;
    }
    if (code > fp->freeEnt + 1) {
        fp->failed = 1;
        return;
    }
    if (code == kClearCode && fp->blockMode != 0) {
        ClearTable(fp);
        return;
    }
    uint32_t inCode = code;
    if (!PushString(code, fp)) {
        return;
    }
    AssignEntry(fp);
    fp->oldCode = static_cast<uint16_t>(inCode);
}

void ResetDecoder(FilterProc* fp) {
    fp->maxBits = ClampedMaxBits(fp->maxBits);
    fp->freeEnt = fp->firstFree;
    fp->nBits = kInitialWidth;
    fp->maxMaxCode = 1u << fp->maxBits;
    fp->maxCode = kInitialMaxCode;
    DropGroup(fp);
    // No output may depend on what the heap held: every entry a code can name gets a value.
    uint32_t reachable =
        fp->maxMaxCode < kNineBitReachableEntries ? kNineBitReachableEntries : fp->maxMaxCode;
    for (uint32_t e = kLiteralCount; e < reachable; ++e) {
        Prefix(fp, e) = kUnassigned;
    }
    Suffix(fp, kClearCode) = 0;
    for (uint32_t e = 0; e < kLiteralCount; ++e) {
        Prefix(fp, e) = 0;
        Suffix(fp, e) = static_cast<uint8_t>(e);
    }
    fp->stackTop = kLzwStackSize;
    StartAfterReset(fp);
}

} // namespace kelpa

/*
 * Decodes LZW codes from a host stream into a block buffer, and can move to an output position
 * given as a restart offset in the stream plus a count of decoded bytes after it.
 * SeekEntryPosition must come first, as it sets up the tables through ResetDecoder and skips by
 * decoding. ReadBlock empties the stack into the block and calls DecodeNextCode for one more
 * string whenever the stack is empty; GetCode in turn takes its bits from groups fetched by
 * ReadGroup. Trouble is passed along in atEnd and failed, and none of the methods here clears
 * failed once it is set.
 */
#include "reference_lzw.h"

#include "interface/host_stream.h"

#include <cstring>

namespace kelpa::test {
namespace {

constexpr uint32_t kInitialWidth = 9;
constexpr uint32_t kLargestWidth = 16;
constexpr uint32_t kInitialMaxCode = (1u << kInitialWidth) - 1;
constexpr uint32_t kLiteralCount = 256;
constexpr uint32_t kClearCode = 256;
constexpr uint16_t kUnassigned = 0xFFFF;
constexpr uint32_t kNineBitReachableEntries = 514;

// Header values below 9 become 9 and those above 16 become 16, so a code always fits the
// 65536-entry tables.
uint32_t ClampedMaxBits(uint32_t maxBits) {
    uint32_t bits = maxBits & 0xFF;
    if (bits < kInitialWidth) {
        return kInitialWidth;
    }
    return bits > kLargestWidth ? kLargestWidth : bits;
}

} // namespace

// Bit 0x80 turns on block mode, where code 256 means clear and free entries start at 257. Flags of
// 0x90 give block mode with 16 bits.
ReferenceLzw::ReferenceLzw(HostStream* in, uint8_t flags)
    : in_(in), prefix_(65536, kUnassigned), suffix_(65536, 0), stack_(kStackSize, 0),
      block_(kBlockSize, 0), firstFree_((flags & 0x80) != 0 ? 257 : 256), maxBits_(flags & 0x1F),
      blockMode_((flags & 0x80) != 0) {}

void ReferenceLzw::ReadGroup() {
    // nBits_ bytes hold exactly eight codes of nBits_ bits: 9 bytes are 72 bits.
    uint32_t size = nBits_ < sizeof groupBuf_ ? nBits_ : sizeof groupBuf_;
    uint32_t got = 0;
    while (got < size) {
        // The host may deliver less than asked, so reading goes on until the group is full or a
        // read gives 0.
        uint32_t n = HostRead(in_, groupBuf_ + got, size - got);
        if (n == 0) {
            break;
        }
        got += n < size - got ? n : size - got;
    }
    groupPos_ = 0;
    groupLeft_ = got;
}

void ReferenceLzw::DropGroup() {
    bitBuf_ = 0;
    bitCount_ = 0;
    groupLeft_ = 0;
}

// Takes the code from the low end of the buffer. With width 9, the bytes 41 02 form 0x241: the
// code is 0x041, and the value 1 stays behind in 7 bits. At the end it returns 0, which is also a
// valid code, so callers must test atEnd first.
uint16_t ReferenceLzw::GetCode(uint16_t width) {
    if (width > kLargestWidth) {
        width = kLargestWidth;
    }
    uint32_t bits = bitBuf_;
    uint32_t count = bitCount_;
    while (count < width) {
        if (groupLeft_ == 0) {
            // A full group ends on a code boundary, so bits left over here belong to a cut-off
            // code and count as the end.
            if (count != 0) {
                atEnd = 1;
                return 0;
            }
            ReadGroup();
            if (groupLeft_ == 0) {
                atEnd = 1;
                return 0;
            }
        }
        bits |= static_cast<uint32_t>(groupBuf_[groupPos_]) << count;
        ++groupPos_;
        --groupLeft_;
        count += 8;
    }
    uint16_t code = static_cast<uint16_t>(bits & ((1u << width) - 1));
    bitBuf_ = (bits >> width) & 0xFFFF;
    bitCount_ = count - width;
    return code;
}

bool ReferenceLzw::Push(uint32_t byte) {
    if (stackTop_ == 0) {
        failed = 1;
        return false;
    }
    --stackTop_;
    stack_[stackTop_] = static_cast<uint8_t>(byte);
    return true;
}

// Walks from the string's last byte to its first. The stack grows downwards, so reading it upwards
// gives the right order.
bool ReferenceLzw::PushString(uint32_t code) {
    while (code >= firstFree_) {
        uint32_t next;
        // The code is not defined yet: it stands for the previous string followed by that string's
        // own first byte, which finChar_ still holds.
        if (prefix_[code] == kUnassigned) {
            if (!Push(finChar_)) {
                return false;
            }
            next = oldCode_;
        } else {
            if (!Push(suffix_[code])) {
                return false;
            }
            next = prefix_[code];
        }
        // An entry that is its own prefix would loop forever. A longer cycle ends when Push runs
        // out of stack.
        if (next == code) {
            failed = 1;
            return false;
        }
        code = next;
    }
    finChar_ = suffix_[code];
    return Push(finChar_);
}

// Adds the previous string plus the first byte of the current one. When the table is full it stays
// as it is until a clear or reset.
void ReferenceLzw::AssignEntry() {
    if (freeEnt_ >= maxMaxCode_) {
        return;
    }
    prefix_[freeEnt_] = static_cast<uint16_t>(oldCode_);
    suffix_[freeEnt_] = static_cast<uint8_t>(finChar_);
    ++freeEnt_;
    // When freeEnt_ goes from 511 to 512, the width becomes 10 and the rest of the group is
    // dropped, as the wider codes start in a new group. At maxBits_ the limit is maxMaxCode_,
    // which freeEnt_ cannot exceed, so the width stops growing.
    if (freeEnt_ > maxCode_) {
        ++nBits_;
        maxCode_ = nBits_ == maxBits_ ? maxMaxCode_ : (1u << nBits_) - 1;
        DropGroup();
    }
}

// The first code has no predecessor, so it is output directly and makes no table entry.
void ReferenceLzw::StartAfterReset() {
    oldCode_ = GetCode(kInitialWidth);
    if (atEnd != 0) {
        return;
    }
    finChar_ = oldCode_;
    Push(finChar_);
}

void ReferenceLzw::ClearTable() {
    // ReadGroup has already taken the whole group, so the stream stands where the next group
    // begins and decoding can restart.
    restartOffset = HostTell(in_);
    logicalOffset = 0;
    DropGroup();
    for (uint32_t e = firstFree_; e < freeEnt_; ++e) {
        prefix_[e] = kUnassigned;
    }
    freeEnt_ = firstFree_;
    nBits_ = kInitialWidth;
    maxCode_ = kInitialMaxCode;
    StartAfterReset();
}

void ReferenceLzw::DecodeNextCode() {
    uint32_t code = GetCode(static_cast<uint16_t>(nBits_));
    if (atEnd != 0) {
        return;
    }
    if (code > freeEnt_ + 1) {
        failed = 1;
        return;
    }
    if (code == kClearCode && blockMode_) {
        ClearTable();
        return;
    }
    if (!PushString(code)) {
        return;
    }
    // Needs the new finChar_ from PushString together with the old oldCode_, so it must stand
    // between the two.
    AssignEntry();
    oldCode_ = code;
}

void ReferenceLzw::ResetDecoder() {
    maxBits_ = ClampedMaxBits(maxBits_);
    freeEnt_ = firstFree_;
    nBits_ = kInitialWidth;
    maxMaxCode_ = 1u << maxBits_;
    maxCode_ = kInitialMaxCode;
    DropGroup();
    // With maxBits_ at 9, freeEnt_ stops at 512 and DecodeNextCode accepts codes up to 513. That
    // makes 514 entries to reset, more than maxMaxCode_.
    uint32_t reachable =
        maxMaxCode_ < kNineBitReachableEntries ? kNineBitReachableEntries : maxMaxCode_;
    for (uint32_t e = kLiteralCount; e < reachable; ++e) {
        prefix_[e] = kUnassigned;
    }
    suffix_[kClearCode] = 0;
    for (uint32_t e = 0; e < kLiteralCount; ++e) {
        prefix_[e] = 0;
        suffix_[e] = static_cast<uint8_t>(e);
    }
    stackTop_ = kStackSize;
    StartAfterReset();
}

uint16_t ReferenceLzw::ReadBlock(uint16_t count) {
    if (count > kBlockSize) {
        count = kBlockSize;
    }
    uint32_t delivered = 0;
    while (delivered < count) {
        // A string longer than the request stays on the stack for the next call: of 10 bytes with
        // 4 wanted, 6 remain.
        if (stackTop_ == kStackSize) {
            DecodeNextCode();
        }
        if (failed != 0) {
            return static_cast<uint16_t>(delivered);
        }
        uint32_t available = kStackSize - stackTop_;
        if (available == 0) {
            break;
        }
        uint32_t wanted = count - delivered;
        uint32_t n = wanted < available ? wanted : available;
        std::memcpy(block_.data() + delivered, stack_.data() + stackTop_, n);
        stackTop_ += n;
        logicalOffset += n;
        delivered += n;
    }
    // A short block is normal at the end of the input and a failure anywhere else.
    if (delivered < count && atEnd == 0) {
        failed = 1;
    }
    return static_cast<uint16_t>(delivered);
}

// Decodes and discards. With blockSize 8192, 20000 bytes go as 8192, 8192 and 3616. blockSize must
// not be 0, or the loop would never end.
Outcome ReferenceLzw::SkipForward(uint32_t remaining) {
    while (remaining >= blockSize) {
        if (atEnd != 0) {
            failed = 1;
            return Outcome::kReadError;
        }
        remaining -= ReadBlock(blockSize);
        if (failed != 0) {
            return Outcome::kReadError;
        }
    }
    if (remaining != 0) {
        if (atEnd != 0) {
            failed = 1;
            return Outcome::kReadError;
        }
        remaining -= ReadBlock(static_cast<uint16_t>(remaining));
        if (remaining != 0) {
            failed = 1;
            return Outcome::kReadError;
        }
    }
    return failed != 0 ? Outcome::kReadError : Outcome::kOk;
}

Outcome ReferenceLzw::SeekEntryPosition(uint32_t restart, uint32_t logical, uint16_t size) {
    if (size > kBlockSize) {
        return Outcome::kReadError;
    }
    blockSize = size;
    uint32_t remaining = logical;
    const bool sameRestart = restart == restartOffset;
    if (sameRestart && logical == logicalOffset) {
        return Outcome::kOk;
    }
    if (sameRestart && logical > logicalOffset) {
        // Going forward from the same restart point only decodes the difference, 500 bytes from
        // 1000 to 1500. Going back means starting again at the restart point.
        remaining = logical - static_cast<uint32_t>(logicalOffset);
    } else {
        HostSeek(in_, restart, kSeekFromStart);
        logicalOffset = 0;
        restartOffset = restart;
        atEnd = 0;
        ResetDecoder();
        if (atEnd != 0) {
            // Only the restart point itself is there: a position past it fails.
            if (remaining != 0) {
                failed = 1;
                return Outcome::kReadError;
            }
            return Outcome::kOk;
        }
    }
    if (blockSize == 0) {
        if (remaining != 0) {
            failed = 1;
        }
        return failed != 0 ? Outcome::kReadError : Outcome::kOk;
    }
    return SkipForward(remaining);
}

} // namespace kelpa::test

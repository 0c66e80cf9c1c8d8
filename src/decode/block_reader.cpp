#include "decode/block_reader.h"

#include "decode/lzw_decoder.h"
#include "decode/lzw_workspace.h"
#include "decode/reader_buffers.h"
#include "interface/host_stream.h"

#include <cstring>

namespace kelpa {
namespace {

// The compress header: two magic bytes, then a flag byte holding block mode and the widest code.
constexpr uint8_t kCompressMagic0 = 0x1F;
constexpr uint8_t kCompressMagic1 = 0x9D;
// Bits no compress writer sets; a file with either is something else.
constexpr uint8_t kReservedFlags = 0x60;
constexpr uint16_t kMinCodeBits = 9;
constexpr uint16_t kMaxCodeBits = 16;

bool HeaderAcceptable(const uint8_t magic[2], uint8_t flags, uint16_t maxBits) {
    return magic[0] == kCompressMagic0 && magic[1] == kCompressMagic1 && maxBits >= kMinCodeBits &&
           maxBits <= kMaxCodeBits && (flags & kReservedFlags) == 0;
}

// A seek the host refuses leaves the stream where it cannot be read from as if it had moved:
// a read failure, never a silent stand-still.
Outcome SeekInput(uint64_t offset, FilterProc* fp) {
    if (HostSeek(fp->reader.inStream, offset, kSeekFromStart) != Outcome::kOk) {
        fp->reader.failed = 1;
        return Outcome::kReadError;
    }
    return Outcome::kOk;
}

// Raw input buffers nothing: the stream only has to stand at restartOffset. An offset out of the
// host's reach was never sought (the listing ends there before reading), nor is it now.
Outcome SyncRawInput(FilterProc* fp) {
    const uint64_t offset = fp->reader.restartOffset;
    if (!HostReaches(fp->reader.inStream, offset)) {
        return Outcome::kOk;
    }
    const uint64_t tell = HostTell(fp->reader.inStream);
    if (tell != kTellFailed && tell == offset) {
        return Outcome::kOk;
    }
    return SeekInput(offset, fp);
}

// Raw input: the LogicalStream is the input itself, and every position is (input offset, 0).
uint16_t ReadRawBlock(uint16_t count, FilterProc* fp) {
    // One Read per block: a host that delivers less than asked while data remains is a failure,
    // one that delivers nothing is the end of the input.
    uint32_t got = HostRead(fp->reader.inStream, fp->reader.block, count);
    uint16_t delivered = static_cast<uint16_t>(got);
    if (delivered == 0) {
        fp->reader.atEnd = 1;
    }
    fp->reader.restartOffset = HostTell(fp->reader.inStream);
    fp->reader.logicalOffset = 0;
    if (delivered != count && fp->reader.atEnd == 0) {
        fp->reader.failed = 1;
    }
    return delivered;
}

// Compressed input: the decoder hands out what it decodes; a short read that is not the end of
// the input is a failure.
uint16_t ReadDecodedBlock(uint16_t count, FilterProc* fp) {
    const uint32_t delivered = DeliverDecoded(fp->reader.block, count, fp);
    if (delivered < count && fp->reader.atEnd == 0) {
        fp->reader.failed = 1;
    }
    return static_cast<uint16_t>(delivered);
}

// Passes over `remaining` decoded bytes, as reads of blockSize and then one shorter read would:
// the input ending before them all is a failure.
Outcome SkipForward(uint32_t remaining, FilterProc* fp) {
    if (remaining != 0 && (fp->reader.atEnd != 0 || PassOverDecoded(remaining, fp) != remaining)) {
        fp->reader.failed = 1;
    }
    return fp->reader.failed != 0 ? Outcome::kReadError : Outcome::kOk;
}

// Raw input: one seek, whatever the distance; no byte is read.
// Tested before the shortcut: the listing may leave restartOffset naming a header it could not
// seek to, and nothing may be read there as if the stream stood at it.
Outcome SeekRawPosition(uint64_t offset, FilterProc* fp) {
    if (!HostReaches(fp->reader.inStream, offset)) {
        fp->reader.failed = 1; // a host without 64-bit operations cannot go there
        return Outcome::kBeyondReach;
    }
    if (offset == fp->reader.restartOffset && fp->reader.logicalOffset == 0) {
        return Outcome::kOk; // already there; atEnd and failed are not looked at
    }
    const Outcome sought = SeekInput(offset, fp);
    if (sought != Outcome::kOk) {
        return sought;
    }
    fp->reader.restartOffset = offset;
    fp->reader.logicalOffset = 0;
    fp->reader.atEnd = 0;
    return Outcome::kOk;
}

} // namespace

Outcome TakeInputStream(HostStream* in, FilterProc* fp) {
    fp->reader.failed = 0; // the failures of a call are its own
    fp->reader.inStream = in;
    LoadWorkingPointers(fp);
    if (fp->reader.compressed == 0) {
        return SyncRawInput(fp);
    }
    uint64_t resumeAt = 0;
    if (DecoderInputFollows(fp, &resumeAt)) {
        return Outcome::kOk;
    }
    const Outcome sought = SeekInput(resumeAt, fp);
    if (sought != Outcome::kOk) {
        return sought;
    }
    DecoderInputSought(fp);
    return Outcome::kOk;
}

Outcome OpenInputStream(HostStream* in, FilterProc* fp) {
    fp->reader.inStream = in;
    const Outcome sought = SeekInput(0, fp);
    ClearReadFailure(fp); // the open refuses such a stream by the result, not by `failed`
    return sought;
}

uint16_t ReadBlock(uint16_t count, FilterProc* fp) {
    // Every read delivers to the start of the block buffer, which is never larger than this.
    if (count > kBlockBufferSize) {
        count = static_cast<uint16_t>(kBlockBufferSize);
    }
    if (fp->reader.compressed == 0) {
        return ReadRawBlock(count, fp);
    }
    if (count == 0) {
        return 0;
    }
    return ReadDecodedBlock(count, fp);
}

uint64_t PassOverDecoded(uint64_t count, FilterProc* fp) {
    // In pieces, for a count past 32 bits; the decoder delivers in steps of its own anyway.
    constexpr uint32_t kPiece = 1u << 20;
    uint64_t passed = 0;
    while (passed < count) {
        const uint64_t left = count - passed;
        const uint32_t asked = left < kPiece ? static_cast<uint32_t>(left) : kPiece;
        const uint32_t got = DeliverDecoded(nullptr, asked, fp);
        passed += got;
        if (fp->reader.failed != 0) {
            break;
        }
        if (got < asked) {
            if (fp->reader.atEnd == 0) {
                fp->reader.failed = 1; // as a short block read that is not the end
            }
            break;
        }
    }
    return passed;
}

Outcome SkipRawForward(uint64_t count, FilterProc* fp) {
    const uint64_t next = fp->reader.restartOffset + count;
    fp->reader.logicalOffset = 0;
    if (!HostReaches(fp->reader.inStream, next)) {
        fp->reader.restartOffset = next;
        return Outcome::kOk;
    }
    if (HostSeek(fp->reader.inStream, count, kSeekFromCurrent) != Outcome::kOk) {
        fp->reader.failed = 1;
        return Outcome::kReadError;
    }
    fp->reader.restartOffset = HostTell(fp->reader.inStream);
    return Outcome::kOk;
}

// Reads and checks the 3-byte header; false when the input is no compress stream.
bool ReadCompressHeader(FilterProc* fp) {
    uint8_t magic[2] = {0, 0};
    uint8_t flags = 0;
    uint32_t got = ReadInputBytes(magic, sizeof magic, fp);
    got += ReadInputBytes(&flags, sizeof flags, fp);
    if (got < sizeof magic + sizeof flags) {
        return false;
    }
    fp->reader.compressFlags = flags;
    return HeaderAcceptable(magic, flags, flags & kCompressMaxBitsMask);
}

void MarkInputCompressed(FilterProc* fp) {
    fp->reader.compressed = 1;
}

void ClearReadFailure(FilterProc* fp) {
    fp->reader.failed = 0;
}

Outcome SeekPastDamage(uint32_t restart, uint16_t blockSize, FilterProc* fp) {
    ClearReadFailure(fp);
    return SeekEntryPosition(restart, 0, blockSize, fp);
}

void MarkRestartPoints(FilterProc* fp) {
    fp->reader.firstRestartSinceMark = 0;
}

uint64_t FirstRestartSinceMark(const FilterProc* fp) {
    return fp->reader.firstRestartSinceMark;
}

bool PositionInReach(EntryPosition position, FilterProc* fp) {
    return fp->reader.compressed != 0 ||
           HostReaches(fp->reader.inStream, RawOffsetOf(position.restart, position.logical));
}

uint32_t ReadInputBytes(void* dest, uint32_t count, FilterProc* fp) {
    return HostRead(fp->reader.inStream, dest, count);
}

uint64_t InputOffset(FilterProc* fp) {
    return HostTell(fp->reader.inStream);
}

uint32_t ReadInputAt(uint64_t offset, uint8_t* dest, uint32_t count, FilterProc* fp) {
    if (!HostReaches(fp->reader.inStream, offset) || SeekInput(offset, fp) != Outcome::kOk) {
        return 0;
    }
    uint32_t got = 0;
    while (got < count) {
        const uint32_t asked = count - got;
        const uint32_t n = HostRead(fp->reader.inStream, dest + got, asked);
        if (n == 0) {
            break;
        }
        got += n < asked ? n : asked;
    }
    return got;
}

namespace {

// Offsets the look ahead tries with one read beside the decoder: few reads, and a buffer small
// enough for any host's stack.
constexpr uint32_t kLookaheadOffsets = 8192;

// Tries the next kLookaheadOffsets offsets after look->triedTo as fresh streams. The host stream
// is put back where it stood, so the decoder's buffered input still follows it.
Outcome LookFurther(RestartLookahead* look, FilterProc* fp) {
    const uint64_t tell = HostTell(fp->reader.inStream);
    if (tell == kTellFailed) {
        look->ended = 1; // where restart points lie cannot be known
        return Outcome::kOk;
    }
    constexpr uint32_t kWanted = kLookaheadOffsets + static_cast<uint32_t>(kFreshCheckBytes) - 1;
    uint8_t bytes[kWanted + kSearchSlack];
    const uint32_t got = ReadInputAt(look->triedTo, bytes, kWanted, fp);
    std::memset(bytes + got, 0, kSearchSlack);
    if (fp->reader.failed != 0 || SeekInput(tell, fp) != Outcome::kOk) {
        fp->reader.failed = 1;
        return Outcome::kReadError;
    }
    // The forward search of every offset from triedTo, the anchor itself never taken.
    RestartCursor search{};
    StartRestartSearch(&search, LzwCodeCursor{}, true, look->triedTo - 1, look->anchor,
                       fp->reader.compressFlags & kCompressMaxBitsMask);
    uint64_t found = 0;
    if (FindRestartPoint(bytes, got, &search, &found) == RestartSearch::kFound) {
        look->found = found;
    } else if (got < kWanted) {
        look->ended = 1;
    } else {
        look->triedTo += kLookaheadOffsets;
    }
    return Outcome::kOk;
}

} // namespace

Outcome RestartPassedUnseen(FilterProc* fp, uint64_t* restart) {
    *restart = 0;
    // Damage the decoder met is the restart search's to get past.
    if (fp->reader.compressed == 0 || fp->reader.lzw == nullptr || DecoderMetDamage(fp)) {
        return Outcome::kOk;
    }
    RestartLookahead* look = &fp->reader.lzw->state.ahead;
    if (look->anchor != fp->reader.restartOffset) {
        // The fresh stream that begins at the restart point passes the check again a few groups
        // into it, where its codes still fit the table a fresh one would have. The next restart
        // point lies a full table of codes further on.
        const uint64_t anchor = fp->reader.restartOffset;
        *look = RestartLookahead{anchor, anchor + kFreshCheckBytes, 0, 0};
    }
    const uint64_t reached = DecoderInputReached(fp);
    while (look->found == 0 && look->ended == 0 && look->triedTo < reached) {
        const Outcome looked = LookFurther(look, fp);
        if (looked != Outcome::kOk) {
            return looked;
        }
    }
    // The decoder has read codes past the restart point: in step it would have met its CLEAR.
    if (look->found != 0 && look->found < reached) {
        *restart = look->found;
    }
    return Outcome::kOk;
}

bool ToEntryPosition(uint64_t restart, uint64_t logical, const FilterProc* fp,
                     EntryPosition* position) {
    if (fp->reader.compressed == 0) {
        *position =
            EntryPosition{static_cast<uint32_t>(restart), static_cast<uint32_t>(restart >> 32)};
        return logical == 0;
    }
    *position = EntryPosition{static_cast<uint32_t>(restart), static_cast<uint32_t>(logical)};
    return restart <= 0xFFFFFFFFu && logical <= 0xFFFFFFFFu;
}

Outcome SeekEntryPosition(uint32_t restart, uint32_t logical, uint16_t blockSize, FilterProc* fp) {
    if (blockSize > kBlockBufferSize) {
        return Outcome::kReadError;
    }
    fp->reader.blockSize = blockSize;
    if (fp->reader.compressed == 0) {
        return SeekRawPosition(RawOffsetOf(restart, logical), fp);
    }
    uint32_t remaining = logical;
    bool sameRestart = restart == fp->reader.restartOffset;
    if (sameRestart && logical == fp->reader.logicalOffset) {
        return Outcome::kOk; // already there; atEnd and failed are not looked at
    }
    if (sameRestart && logical > fp->reader.logicalOffset) {
        // Forward inside the same restart point: skip from here, never re-decode.
        remaining = logical - static_cast<uint32_t>(fp->reader.logicalOffset);
    } else if (sameRestart && (fp->reader.blockSize != 0 || logical == 0) &&
               RewindInWindow(logical, fp)) {
        // Back inside the same restart point, to bytes the decoder still holds: what a restart
        // and a skip would end with, without decoding anything again. (A restart with a block
        // size of 0 cannot skip, and fails.)
        return Outcome::kOk;
    } else {
        const Outcome sought = SeekInput(restart, fp);
        if (sought != Outcome::kOk) {
            return sought;
        }
        fp->reader.logicalOffset = 0;
        fp->reader.restartOffset = restart;
        fp->reader.atEnd = 0;
        ResetDecoder(fp);
        if (fp->reader.atEnd != 0) {
            // The input ends on the first code after the restart point: only the restart
            // point itself is there. A position past it lies beyond the end, and must fail
            // now as it would from any other stream position.
            if (remaining != 0) {
                fp->reader.failed = 1;
                return Outcome::kReadError;
            }
            return Outcome::kOk;
        }
    }
    if (fp->reader.blockSize == 0) {
        // Skipping in reads of nothing would never end.
        if (remaining != 0) {
            fp->reader.failed = 1;
        }
        return fp->reader.failed != 0 ? Outcome::kReadError : Outcome::kOk;
    }
    return SkipForward(remaining, fp);
}

} // namespace kelpa

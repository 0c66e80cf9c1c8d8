// Rebuilding a sparse file: the archive stores only its data segments, one after another, and the
// map says where each belongs; every byte between them (and after the last one, up to the file's
// size) is a hole. Where the host's output stream can seek, a hole is passed over by seeking
// forward, which costs nothing per byte (a file system then keeps it as a hole), and a hole at
// the end of the file is passed over but for its last byte, written as a zero to give the file
// its size. Where the stream cannot seek, holes are written as zeros.
#include "extract/copy_steps.h"

#include "interface/host_stream.h"
#include "tar/entry_records.h"

#include <cstring>

namespace kelpa {
namespace {

enum class Piece { kHole, kData };

// The longest forward seek through the 32-bit operation, whose distance the host may take as
// signed; with the 64-bit operation a hole is one seek.
constexpr uint64_t kLongest32BitSeek = uint64_t{1} << 30;

// How the copy of one piece ended.
enum class PieceEnd { kCopied, kFailed, kCancelled, kInputEnded };

// The block holds zeros for the whole of a hole (CopyPiece clears it once).
uint16_t WriteZeros(uint16_t count, FilterProc* fp) {
    if (HostWrite(fp->extract.outStream, fp->reader.block, count) != count) {
        FailCopy(fp);
    }
    return count;
}

// Writes `length` bytes of one piece in blocks of at most blockSize, reporting the progress
// after each block; *done counts the file's bytes written so far.
PieceEnd CopyPiece(Piece piece, uint64_t length, uint64_t size, uint64_t* done, FilterProc* fp) {
    if (piece == Piece::kHole && length > 0) {
        std::memset(fp->reader.block, 0,
                    length < fp->reader.blockSize ? length : fp->reader.blockSize);
    }
    while (length > 0) {
        const auto count = static_cast<uint16_t>(
            length < fp->reader.blockSize ? length : uint64_t{fp->reader.blockSize});
        const uint16_t got = piece == Piece::kHole ? WriteZeros(count, fp) : CopyBlock(count, fp);
        if (CopyFailed(fp)) {
            return PieceEnd::kFailed;
        }
        if (got < count) {
            return PieceEnd::kInputEnded;
        }
        if (HostCancels(fp, PercentDone(*done, size))) {
            return PieceEnd::kCancelled;
        }
        *done += got;
        length -= got;
    }
    return PieceEnd::kCopied;
}

// Seeks the output over `length` bytes of a hole, reporting progress after every seek. kFailed
// with `failed` clear: the stream does not seek, nothing moved, and the hole is to be written.
PieceEnd SeekOverHole(uint64_t length, uint64_t size, uint64_t* done, FilterProc* fp) {
    const bool oneSeek = HostReaches(fp->extract.outStream, ~uint64_t{0});
    bool moved = false;
    while (length > 0) {
        const uint64_t step = oneSeek || length < kLongest32BitSeek ? length : kLongest32BitSeek;
        if (HostSeek(fp->extract.outStream, step, kSeekFromCurrent) != Outcome::kOk) {
            // A stream that stops seeking halfway is a failed copy.
            fp->extract.copyFailed = moved ? 1 : 0;
            return PieceEnd::kFailed;
        }
        moved = true;
        *done += step;
        length -= step;
        if (HostCancels(fp, PercentDone(*done, size))) {
            return PieceEnd::kCancelled;
        }
    }
    return PieceEnd::kCopied;
}

// A hole: sought over while the output seeks (`*seeks` turns false for good when it does not),
// else written as zeros. A hole at the end of the file leaves its last byte to be written.
PieceEnd PassHole(uint64_t length, bool atEnd, uint64_t size, uint64_t* done, bool* seeks,
                  FilterProc* fp) {
    if (length == 0) {
        return PieceEnd::kCopied;
    }
    if (*seeks) {
        const uint64_t sought = atEnd ? length - 1 : length;
        const PieceEnd end = SeekOverHole(sought, size, done, fp);
        if (end != PieceEnd::kFailed || CopyFailed(fp)) {
            if (end != PieceEnd::kCopied || !atEnd) {
                return end;
            }
            return CopyPiece(Piece::kHole, 1, size, done, fp);
        }
        *seeks = false;
    }
    return CopyPiece(Piece::kHole, length, size, done, fp);
}

PieceEnd CopyPieces(const EntryInfo& entry, FilterProc* fp) {
    const SparseMap& map = entry.records->sparse;
    uint64_t done = 0;
    bool seeks = true;
    for (uint32_t i = 0; i <= map.count; ++i) {
        const bool last = i == map.count;
        if (!last && map.segments[i].length == 0) {
            continue; // places no bytes (the map was checked with such segments passed over)
        }
        const uint64_t holeEnd = last ? entry.size : map.segments[i].offset;
        PieceEnd end = PassHole(holeEnd - done, last, entry.size, &done, &seeks, fp);
        if (end == PieceEnd::kCopied && !last) {
            end = CopyPiece(Piece::kData, map.segments[i].length, entry.size, &done, fp);
        }
        if (end != PieceEnd::kCopied) {
            return end;
        }
    }
    return PieceEnd::kCopied;
}

} // namespace

uint16_t ExtractSparseEntry(FilterProc* fp) {
    const PieceEnd end = CopyPieces(fp->tar.entry, fp);
    if (end == PieceEnd::kFailed) {
        return 1; // as a failed full block: no final report
    }
    if (end != PieceEnd::kCopied) {
        FailCopy(fp);
    }
    HostCancels(fp, kDone);
    return CopyFailed(fp) ? 1 : 0;
}

} // namespace kelpa

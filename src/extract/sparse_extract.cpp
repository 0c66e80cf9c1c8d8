// Rebuilding a sparse file: the archive stores only its data segments, one after another, and the
// map says where each belongs; every byte between them (and after the last one, up to the file's
// size) is a hole, written as zeros.
#include "extract/copy_steps.h"

#include "interface/host_stream.h"
#include "tar/entry_records.h"

#include <cstring>

namespace kelpa {
namespace {

enum class Piece { kHole, kData };

// How the copy of one piece ended.
enum class PieceEnd { kCopied, kFailed, kCancelled, kInputEnded };

// The block holds zeros for the whole of a hole (CopyPiece clears it once).
uint16_t WriteZeros(uint16_t count, FilterProc* fp) {
    if (HostWrite(fp->outStream, fp->block, count) != count) {
        fp->failed = 1;
    }
    return count;
}

// Writes `length` bytes of one piece in blocks of at most blockSize, reporting the progress
// after each block; *done counts the file's bytes written so far.
PieceEnd CopyPiece(Piece piece, uint64_t length, uint64_t size, uint64_t* done, FilterProc* fp) {
    if (piece == Piece::kHole && length > 0) {
        std::memset(fp->block, 0, length < fp->blockSize ? length : fp->blockSize);
    }
    while (length > 0) {
        const auto count =
            static_cast<uint16_t>(length < fp->blockSize ? length : uint64_t{fp->blockSize});
        const uint16_t got = piece == Piece::kHole ? WriteZeros(count, fp) : CopyBlock(count, fp);
        if (fp->failed != 0) {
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

PieceEnd CopyPieces(const EntryInfo& entry, FilterProc* fp) {
    const SparseMap& map = entry.records->sparse;
    uint64_t done = 0;
    for (uint32_t i = 0; i <= map.count; ++i) {
        const bool last = i == map.count;
        if (!last && map.segments[i].length == 0) {
            continue; // places no bytes (the map was checked with such segments passed over)
        }
        const uint64_t holeEnd = last ? entry.size : map.segments[i].offset;
        PieceEnd end = CopyPiece(Piece::kHole, holeEnd - done, entry.size, &done, fp);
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
    const PieceEnd end = CopyPieces(fp->entry, fp);
    if (end == PieceEnd::kFailed) {
        return 1; // as a failed full block: no final report
    }
    if (end != PieceEnd::kCopied) {
        fp->failed = 1;
    }
    HostCancels(fp, kDone);
    return fp->failed != 0 ? 1 : 0;
}

} // namespace kelpa

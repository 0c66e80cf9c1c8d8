// VwDoSpecial: copies one entry, named by its index in the entry table or by an explicit
// position, to the host's output stream in blocks, reporting progress to the host's callback,
// which may cancel the copy.
#include "extract/extract.h"

#include "decode/block_reader.h"
#include "decode/reader_buffers.h"
#include "extract/copy_steps.h"
#include "interface/host_stream.h"
#include "interface/routines.h"
#include "listing/entry_listing.h"
#include "tar/archive_walk.h"
#include "tar/global_records.h"

#include <cstring>

namespace kelpa {
namespace {

constexpr uint16_t kCopyBlockSize = kBlockBufferSize;
// VwDoSpecial's results besides 0.
constexpr int32_t kNoRequest = 13;
constexpr int32_t kNoSuchEntry = 9;

// The fields of the host's request, at their fixed offsets.
struct Request {
    HostStream* outStream;
    bool explicitPosition;
    uint32_t index;
    EntryPosition position;
};

// T is the field's own type; for the output stream that is a pointer, on purpose.
template <typename T> T ReadField(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset,
                sizeof(T)); // NOLINT(bugprone-sizeof-expression)
    return value;
}

Request ReadRequest(const void* request) {
    Request r{};
    r.outStream = ReadField<HostStream*>(request, KELPA_REQUEST_OUT_STREAM);
    r.explicitPosition =
        (ReadField<uint8_t>(request, KELPA_REQUEST_FLAGS) & KELPA_REQUEST_EXPLICIT_POSITION) != 0;
    r.index = ReadField<uint32_t>(request, KELPA_REQUEST_INDEX);
    r.position.restart = ReadField<uint32_t>(request, KELPA_REQUEST_RESTART);
    r.position.logical = ReadField<uint32_t>(request, KELPA_REQUEST_LOGICAL);
    return r;
}

// An index the table does not really hold fails like one the listing never reached.
bool FindPosition(const Request& request, const FilterProc* fp, EntryPosition* position) {
    if (request.explicitPosition) {
        *position = request.position;
        return true;
    }
    return RecordedEntryPosition(request.index, fp, position);
}

// A raw position past 4 GiB on a host stream without 64-bit operations.
bool OutOfReach(const EntryPosition& position, FilterProc* fp) {
    return !PositionInReach(position, fp);
}

uint16_t ExtractTarEntry(FilterProc* fp) {
    const Outcome read = ReadEntryHere(fp);
    if (read != Outcome::kOk && read != Outcome::kDamagedRecords) {
        return 1; // an end-of-archive block where an entry was asked for is a failure too
    }
    if (fp->tar.entry.sparse != 0) {
        return ExtractSparseEntry(fp);
    }
    const uint64_t size = fp->tar.entry.size;
    uint64_t remaining = size;
    bool cancelled = false;
    while (remaining >= fp->reader.blockSize && fp->reader.atEnd == 0) {
        const uint16_t got = CopyBlock(fp->reader.blockSize, fp);
        if (CopyFailed(fp)) {
            return 1;
        }
        if (HostCancels(fp, PercentDone(size - remaining, size))) {
            FailCopy(fp);
            cancelled = true;
            break;
        }
        remaining -= got;
    }
    if (!cancelled) {
        if (fp->reader.atEnd == 0 && remaining > 0) {
            remaining -= CopyBlock(static_cast<uint16_t>(remaining), fp);
        }
        if (remaining > 0) {
            FailCopy(fp); // the input ended inside the entry's data
        }
    }
    // Compressed data decoded out of step with the archive is never handed out as a success.
    if (!CopyFailed(fp) && fp->reader.compressed != 0 && !EntryEndsInStep(fp)) {
        FailCopy(fp);
    }
    HostCancels(fp, kDone);
    return CopyFailed(fp) ? 1 : 0;
}

// The size of a single compressed file is unknown until its end, so the percentage is an
// estimate that climbs in steps of 5 with ever longer steps, and holds at 99 until the end.
class ProgressEstimate {
public:
    uint32_t AfterBlock() {
        if (++count_ >= threshold_) {
            base_ += 5;
            count_ = 0;
            if (base_ >= 100) {
                base_ = 99;
                threshold_ = 1;
            } else {
                threshold_ = threshold_ * 3 / 2;
            }
        }
        return count_ * 5 / threshold_ + base_;
    }

private:
    uint32_t base_ = 0;
    uint32_t count_ = 0;
    uint32_t threshold_ = 10;
};

// A short write does not stop this copy: the host gets the rest of the file and its final
// report, and the result tells that the copy is incomplete. The short write is kept apart from
// `failed` until the end, because a set `failed` would stop the next read at once.
uint16_t ExtractSingleFile(FilterProc* fp) {
    ProgressEstimate estimate;
    bool shortWrite = false;
    for (;;) {
        const uint16_t got = ReadBlock(fp->reader.blockSize, fp);
        if (got != fp->reader.blockSize && fp->reader.atEnd == 0) {
            return 1; // a failed read's bytes are not handed out
        }
        if (got > 0 && HostWrite(fp->extract.outStream, fp->reader.block, got) != got) {
            shortWrite = true;
        }
        if (HostCancels(fp, estimate.AfterBlock())) {
            FailCopy(fp);
            if (fp->reader.atEnd != 0) {
                HostCancels(fp, kDone);
            }
            return 1;
        }
        if (fp->reader.atEnd != 0) {
            if (shortWrite) {
                FailCopy(fp);
            }
            HostCancels(fp, kDone);
            return CopyFailed(fp) ? 1 : 0;
        }
    }
}

} // namespace

bool HostCancels(FilterProc* fp, uint32_t percent) {
    return static_cast<uint16_t>(fp->extract.progressProc(fp->extract.progressContext, percent)) !=
           0;
}

uint16_t CopyBlock(uint16_t count, FilterProc* fp) {
    const uint16_t got = ReadBlock(count, fp);
    if (got > 0 && HostWrite(fp->extract.outStream, fp->reader.block, got) != got) {
        FailCopy(fp);
    }
    return got;
}

uint32_t PercentDone(uint64_t done, uint64_t size) {
    // Exact for every size: above this, done * 100 would not fit in 64 bits.
    constexpr uint64_t kExactLimit = ~uint64_t{0} / 100;
    return static_cast<uint32_t>(size <= kExactLimit ? done * 100 / size : done / (size / 100));
}

uint16_t ExtractEntry(FilterProc* fp) {
    return fp->tar.archiveKind == kSingleCompressedFile ? ExtractSingleFile(fp)
                                                        : ExtractTarEntry(fp);
}

} // namespace kelpa

using namespace kelpa;

extern "C" int32_t VwDoSpecial(HostStream* in, const void* request, ProgressProc progress,
                               uint64_t context, uint16_t* result, uint64_t unused, void* proc) {
    (void)unused;
    FilterProc* fp = AsFilterProc(proc);
    if (request == nullptr) {
        OutReportError(fp, KELPA_ERROR_NO_REQUEST);
        return kNoRequest;
    }
    fp->extract.progressProc = progress;
    fp->extract.progressContext = context;
    fp->extract.copyFailed = 0;
    *result = 0;
    const Request parsed = ReadRequest(request);
    fp->extract.outStream = parsed.outStream;
    EntryPosition position{};
    // The entry is read with the global values of its own place, never with the listing's.
    SetListingGlobalsAside(&fp->tar.entry);
    if (TakeInputStream(in, fp) != Outcome::kOk || !FindPosition(parsed, fp, &position) ||
        TakeGlobalsOfPlace(&position, fp) != Outcome::kOk ||
        SeekEntryPosition(position.restart, position.logical, kCopyBlockSize, fp) != Outcome::kOk) {
        TakeBackListingGlobals(&fp->tar.entry);
        ClearWorkingPointers(fp);
        OutReportError(fp, OutOfReach(position, fp) ? KELPA_ERROR_BEYOND_REACH : KELPA_ERROR_READ);
        return kNoSuchEntry;
    }
    *result = ExtractEntry(fp);
    TakeBackListingGlobals(&fp->tar.entry);
    ClearWorkingPointers(fp);
    return 0;
}

// The steps every entry copy is made of: a block read and written, a progress report that the
// host may answer with a cancel.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

constexpr uint32_t kDone = 100;

// A copy fails when its input does (the reader's `failed`) or when the copy itself does: a write
// the host refuses, a cancel, an entry the input ends inside of.
inline bool CopyFailed(const FilterProc* fp) {
    return fp->reader.failed != 0 || fp->extract.copyFailed != 0;
}
inline void FailCopy(FilterProc* fp) {
    fp->extract.copyFailed = 1;
}

// Reads up to count bytes and writes what the read really delivered; a short write fails the
// copy. Returns the bytes read.
uint16_t CopyBlock(uint16_t count, FilterProc* fp);
// Reports the percentage; true when the host asks to cancel.
bool HostCancels(FilterProc* fp, uint32_t percent);
// done * 100 / size without overflow, for every size above 0.
uint32_t PercentDone(uint64_t done, uint64_t size);

// A sparse file rebuilt from its map: its holes written as zeros between the stored segments,
// progress over the file's own size. 0 when complete, 1 when it failed or was cancelled.
uint16_t ExtractSparseEntry(FilterProc* fp);

} // namespace kelpa

// The LogicalStream: the raw input, or the decoded input when it is compressed, read in blocks
// into the block buffer and positioned at EntryPositions.
#pragma once

#include "interface/filter_proc.h"
#include "interface/outcome.h"

#include <cstdint>

namespace kelpa {

// The host may bring another stream object to every call (over the same input, standing
// anywhere), or move the one it brought before; the reader's own position is what counts. Every
// call that reads input takes the stream it was given here before anything else: the working
// pointers are loaded and the stream is put where the reader stands (raw input: restartOffset;
// compressed: where the decoder's buffered input ends). kReadError, with `failed` set, when that
// seek fails; the reader's state is then unchanged, so a later call tries again from it. The
// call's `failed` starts clear here.
Outcome TakeInputStream(HostStream* in, FilterProc* fp);
// The stream open's: takes the stream and puts it at the start of the input, where a cleared
// record says the reader stands. kReadError when the seek fails, with `failed` clear.
Outcome OpenInputStream(HostStream* in, FilterProc* fp);

// Delivers up to count (at most kBlockBufferSize) bytes into fp->reader.block from its first byte.
// Returns the count really delivered, also when `failed` is set: a copy hands out exactly the
// bytes decoded before a failure. Callers test `failed`, then `atEnd`, then the count.
uint16_t ReadBlock(uint16_t count, FilterProc* fp);
// Compressed input: passes over up to count decoded bytes as reads into the block buffer would,
// with the same positions, atEnd and failed after them, but without copying them anywhere (the
// block buffer is left as it was). Returns the count passed; short only at the end of the input
// or with `failed` set.
uint64_t PassOverDecoded(uint64_t count, FilterProc* fp);
// Raw input: moves the stream count bytes on from where it stands, by one seek, reading nothing
// (the caller makes sure the offset does not wrap). An offset the host cannot reach is not
// sought: restartOffset names it all the same, and the caller's next position check ends there
// before anything is read. kReadError, with `failed` set, when the seek fails.
Outcome SkipRawForward(uint64_t count, FilterProc* fp);
// Moves the stream so that the next ReadBlock delivers the byte at the EntryPosition (restart,
// logical). Raw input: the position is the input offset as (low 32 bits, high 32 bits), reached
// by one seek. Compressed input: a restart point and the decoded bytes after it, skipped in
// reads of blockSize. kOk when it stands there. Else, with `failed` set: kBeyondReach for a raw
// offset the host stream cannot reach, kReadError for a seek that fails or a position past the
// end of the input; kReadError also, `failed` untouched, for a blockSize past the block buffer.
Outcome SeekEntryPosition(uint32_t restart, uint32_t logical, uint16_t blockSize, FilterProc* fp);

// A failure the caller has dealt with (a look at the input that found nothing, damage passed
// over) is over: later reads go on.
void ClearReadFailure(FilterProc* fp);
// Past damage in a compressed stream, at a restart point the search found: decoding begins
// afresh there, and the failure of the damaged stretch is over. As SeekEntryPosition.
Outcome SeekPastDamage(uint32_t restart, uint16_t blockSize, FilterProc* fp);

// Compressed input: from here on the reader notes the first restart point the decoder passes,
// which FirstRestartSinceMark tells (0 while none).
void MarkRestartPoints(FilterProc* fp);
uint64_t FirstRestartSinceMark(const FilterProc* fp);

// Compressed input: whether the decoder's reading of codes has gone past a restart point after
// the one it decodes from without seeing its CLEAR. A cut of the input
// by a number of bytes that is no whole group of codes leaves every code after it read out of
// step, and on a full table every such code is valid: the decoder then decodes on past the next
// restart point and never fails. kOk with *restart the restart point passed, or 0 when none
// was; the search looks only as far as the decoder has read, and the decoder keeps what it
// tried, so a scan that asks at every block tries each offset once. It reads the input beside the
// decoder and puts the host stream back where it stood; kReadError, with `failed` set, when that
// seek fails.
Outcome RestartPassedUnseen(FilterProc* fp, uint64_t* restart);

// Whether the reader can stand at the EntryPosition: not at a raw offset past 32 bits on a host
// stream without 64-bit operations.
bool PositionInReach(EntryPosition position, FilterProc* fp);

// The stream open's reading of the compress header, where the input stands: true when it is
// one, and its flag byte is kept for every reset of the decoder.
bool ReadCompressHeader(FilterProc* fp);
// The input is compressed: the LogicalStream is what the decoder makes of it.
void MarkInputCompressed(FilterProc* fp);

// The stream open's look at the input before the LogicalStream exists: bytes straight from the
// host stream (the compress header, the pre-scan's first codes), and the input offset the stream
// stands at after them.
uint32_t ReadInputBytes(void* dest, uint32_t count, FilterProc* fp);
uint64_t InputOffset(FilterProc* fp);
// Up to count bytes of the input at `offset`, straight from the host stream, for a look at the
// input beside the LogicalStream (the restart search past damage): one seek, then Reads until
// count bytes are there or a Read gets nothing. Returns the count read. An offset out of the
// host's reach is not sought, and a seek the host refuses sets `failed`: both read nothing, as
// the end of the input would. The stream is left where the reads end; the next call's
// TakeInputStream puts it back where the reader stands.
uint32_t ReadInputAt(uint64_t offset, uint8_t* dest, uint32_t count, FilterProc* fp);

// Raw input offsets travel in an EntryPosition split into halves, so that every offset below
// 4 GiB keeps the form (offset, 0) that positions have always had.
constexpr uint64_t RawOffsetOf(uint32_t low, uint32_t high) {
    return uint64_t{high} << 32 | low;
}
// The EntryPosition of a stream position (restartOffset, logicalOffset) or of a SavePoint's
// next position: for raw input the split input offset, for compressed input the two counters.
// False when a compressed counter does not fit 32 bits (or a raw position has a logical part).
bool ToEntryPosition(uint64_t restart, uint64_t logical, const FilterProc* fp,
                     EntryPosition* position);

} // namespace kelpa

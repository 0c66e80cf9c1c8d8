// The LZW decoder of UNIX compress streams: turns codes into the bytes of the LogicalStream on
// demand of the block reader, records a restart point at every CLEAR, and restarts at one.
//
// Decoded bytes wait in the output window until they are delivered. A code is decoded only when
// every byte before it has been delivered and more are wanted, so restartOffset, logicalOffset,
// atEnd and failed change at the same moments as in a decoder that works one code at a time.
#pragma once

#include "interface/filter_proc.h"

#include <cstdint>

namespace kelpa {

// The widest code a compress stream has; a header asking for more is read as this.
constexpr uint16_t kLzwLargestWidth = 16;

// The compress header's flag byte (FilterProc::compressFlags), which every reset reads: block
// mode, in which code 256 empties the table, and the widest code.
constexpr uint8_t kCompressBlockModeFlag = 0x80;
constexpr uint8_t kCompressMaxBitsMask = 0x1F;

// Brings the tables and the input to their initial state at a restart point (the input has just
// been sought there) and decodes the first code.
void ResetDecoder(FilterProc* fp);

// Delivers up to count decoded bytes into dest (nullptr: passes over them), adding them to
// logicalOffset. Stops early at the end of the input (atEnd) or at a failure (failed, with the
// bytes before it delivered). Returns the count delivered.
uint32_t DeliverDecoded(uint8_t* dest, uint32_t count, FilterProc* fp);

// Moves the stream back to `logical` bytes after the current restart point without a restart,
// when every byte from there on is still in the output window: they are delivered again, and
// the stream is where a restart and a skip would have brought it. False (nothing changed) when a
// restart is needed: the bytes have left the window, or the decoder has met damage since its
// last reset, or `failed` is set.
bool RewindInWindow(uint32_t logical, FilterProc* fp);

// At the start of a host call (the block reader's TakeInputStream): buffered input is kept only
// while the host stream stands where the last Read left it. True when it does; else false, with
// the input offset at which reading must go on: where this decoder's own reading stands.
bool DecoderInputFollows(FilterProc* fp, uint64_t* resumeAt);
// The stream has been sought to that offset: the bytes read ahead are dropped, and decoding goes
// on as if the stream had never been touched.
void DecoderInputSought(FilterProc* fp);

// The input offset the decoder's reading of codes has reached: just past the code found damaged
// once it met damage, else the next code it reads. The window may hold decoded bytes ahead of
// what was delivered, so the bytes a caller has just read were made from codes at or before it.
// Outside a call too; the restart offset before the workspace exists.
uint64_t DecoderInputReached(const FilterProc* fp);

// Sets the decoder's initial state in a new workspace.
void InitDecoderWorkspace(FilterProc* fp);

} // namespace kelpa

// Typed access to the host's stream objects. Every slot of a stream may be null, and a null slot
// is never called: a Read that is null reads nothing (the end of the input), a null Write
// writes nothing (a short write), a seek with neither Seek nor a usable Seek64 is refused, a
// tell with neither Tell nor a usable Tell64 fails, and a null GetInfo answers no to each
// question (no 64-bit operations, an empty narrow file name).
#pragma once

#include "interface/outcome.h"

#include <kelpa/host_abi.h>

#include <cstdint>

namespace kelpa {

constexpr uint32_t kSeekFromStart = 0;
constexpr uint32_t kSeekFromCurrent = 1;
constexpr uint64_t kTellFailed = ~uint64_t{0};

// Bytes the host delivered; Read's own status is not looked at.
uint32_t HostRead(HostStream* stream, void* buffer, uint32_t count);
// Bytes the host reports written.
uint32_t HostWrite(HostStream* stream, const void* buffer, uint32_t count);
// kOk, or kReadError when the host reports a failure. Uses Seek64 when the host offers it
// (GetInfo 24, asked afresh each time), else Seek with the offset's low 32 bits.
Outcome HostSeek(HostStream* stream, uint64_t offset, uint32_t origin);
// The position, or kTellFailed when the host reports a failure.
uint64_t HostTell(HostStream* stream);
// The input's file name as the host reports it (GetInfo 3), written by the host into all
// KELPA_FILE_NAME_SIZE bytes of `name` as it likes; and whether the host calls that name wide
// text (GetInfo 14). The answers' own results are not looked at.
void HostFileName(HostStream* stream, char* name);
bool HostNameIsWide(HostStream* stream);
// Whether the stream can be sought to and told at this offset: offsets past 32 bits need the
// host's 64-bit operations.
bool HostReaches(HostStream* stream, uint64_t offset);

} // namespace kelpa

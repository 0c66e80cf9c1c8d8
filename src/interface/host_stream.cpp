/*
 * Turns the host stream's optional function slots into calls that give one plain result each. Byte
 * counts and the seek status start at the value for nothing or failure, so a missing slot falls
 * through to it. Seeking, telling and the reach test all depend on the same 64-bit question to the
 * host.
 */
#include "interface/host_stream.h"

namespace kelpa {
namespace {
// A slot the host left null is never called: each call has an answer that stands for it (see
// host_stream.h), so a host that only ever writes, or only ever reads, needs no stubs.
bool HostOffers64BitPositions(HostStream* stream) {
    return stream->GetInfo != nullptr &&
           stream->GetInfo(stream, KELPA_INFO_HAS_SEEK64, nullptr) == 0;
}
constexpr uint64_t kLargest32BitOffset = 0xFFFFFFFFu;
} // namespace

uint32_t HostRead(HostStream* stream, void* buffer, uint32_t count) {
    uint32_t got = 0;
    if (stream->Read != nullptr) {
        stream->Read(stream, buffer, count, &got);
    }
    return got;
}

uint32_t HostWrite(HostStream* stream, const void* buffer, uint32_t count) {
    uint32_t written = 0;
    if (stream->Write != nullptr) {
        stream->Write(stream, buffer, count, &written);
    }
    return written;
}

Outcome HostSeek(HostStream* stream, uint64_t offset, uint32_t origin) {
    int32_t status = -1;
    if (HostOffers64BitPositions(stream) && stream->Seek64 != nullptr) {
        status = stream->Seek64(stream, origin, offset);
    } else if (stream->Seek != nullptr) {
        // The cast would send 0x100000010 to 0x10, so ask HostReaches before seeking past 32 bits.
        status = stream->Seek(stream, origin, static_cast<uint32_t>(offset));
    }
    return status == 0 ? Outcome::kOk : Outcome::kReadError;
}

uint64_t HostTell(HostStream* stream) {
    if (HostOffers64BitPositions(stream) && stream->Tell64 != nullptr) {
        uint64_t position = 0;
        return stream->Tell64(stream, &position) == 0 ? position : kTellFailed;
    }
    uint32_t position = 0;
    // The 32-bit position is widened to 64 bits, so even 0xFFFFFFFF stays distinct from
    // kTellFailed.
    return stream->Tell != nullptr && stream->Tell(stream, &position) == 0 ? position : kTellFailed;
}

void HostFileName(HostStream* stream, char* name) {
    if (stream->GetInfo == nullptr) {
        // Only the first byte is written here; the rest of the buffer keeps its contents.
        name[0] = '\0';
        return;
    }
    (void)stream->GetInfo(stream, KELPA_INFO_FILE_NAME, name);
}

bool HostNameIsWide(HostStream* stream) {
    uint32_t kind = 0;
    if (stream->GetInfo != nullptr) {
        (void)stream->GetInfo(stream, KELPA_INFO_NAME_KIND, &kind);
    }
    return kind == KELPA_NAME_KIND_WIDE;
}

bool HostReaches(HostStream* stream, uint64_t offset) {
    // 0xFFFFFFFF passes without asking the host; 0x100000000 needs both 64-bit slots.
    return offset <= kLargest32BitOffset ||
           (HostOffers64BitPositions(stream) && stream->Seek64 != nullptr &&
            stream->Tell64 != nullptr);
}

} // namespace kelpa

/*
 * Backs a host's table of stream callbacks with plain memory, so tests can steer and watch what
 * the code under test does to its stream. The constructor points the slots at the free functions
 * here; each one turns the stream pointer back into its object, counts or records the call, then
 * applies the object's switches. Reads, writes and seeks share one position, so input and output
 * are not tracked apart. Reads draw on one flat buffer or on pieces laid over zeros.
 */
#include "memory_stream.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kelpa::test {
namespace {

// Valid only for pointers obtained from host(), since the cast relies on the operations table
// lying at the object's own address.
MemoryStream* Self(HostStream* stream) {
    return reinterpret_cast<MemoryStream*>(stream);
}

// Zeros, with every piece that overlaps [from, from + n) copied over them.
void CopyHoley(const MemoryStream& s, uint64_t from, uint64_t n, uint8_t* out) {
    std::memset(out, 0, static_cast<size_t>(n));
    // Pieces are copied in the order they were placed, so where two overlap the later one wins.
    // Reading 50 bytes from 100 with a 10-byte piece at 120 gives begin 120 and end 130, which
    // lands at out + 20.
    for (const MemoryStream::Piece& piece : s.pieces) {
        const uint64_t begin = std::max(from, piece.offset);
        const uint64_t end = std::min(from + n, piece.offset + piece.bytes.size());
        if (begin < end) {
            std::memcpy(out + (begin - from), piece.bytes.data() + (begin - piece.offset),
                        static_cast<size_t>(end - begin));
        }
    }
}

int32_t Read(HostStream* stream, void* buffer, uint32_t count, uint32_t* got) {
    MemoryStream* s = Self(stream);
    ++s->readCalls;
    const uint64_t length = s->Length();
    // A seek may leave the position past the end; the test keeps the unsigned subtraction from
    // wrapping, and the read then succeeds with 0 bytes.
    uint64_t left = s->position < length ? length - s->position : 0;
    uint64_t n = std::min<uint64_t>(count, left);
    if (s->maxReadSize != 0) {
        n = std::min<uint64_t>(n, s->maxReadSize);
    }
    if (n != 0 && s->holeyLength != 0) {
        CopyHoley(*s, s->position, n, static_cast<uint8_t*>(buffer));
    } else if (n != 0) {
        std::memcpy(buffer, s->data.data() + s->position, static_cast<size_t>(n));
    }
    s->position += n;
    s->bytesRead += n;
    *got = static_cast<uint32_t>(n);
    return 0;
}

int32_t Write(HostStream* stream, const void* buffer, uint32_t count, uint32_t* written) {
    MemoryStream* s = Self(stream);
    uint32_t n = std::min(count, s->maxWriteSize);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // At the position, as a file takes it: a seek past the end leaves zeros behind it.
    if (s->written.size() < s->position + n) {
        // With nothing written yet, 4 bytes at position 10 grow the output to 14, bytes 0 to 9
        // being zero.
        s->written.resize(static_cast<size_t>(s->position + n));
    }
    std::memcpy(s->written.data() + s->position, bytes, n);
    s->position += n;
    *written = n;
    return 0;
}

// Records the offset as passed, before the failure switch is looked at, so refused seeks are
// listed too. Any origin but 0 counts from the current position.
int32_t SeekTo(MemoryStream* s, uint32_t origin, uint64_t offset) {
    s->seekTargets.push_back(offset);
    if (s->failSeeks) {
        return 1;
    }
    s->position = origin == 0 ? offset : s->position + offset;
    return 0;
}

int32_t Seek(HostStream* stream, uint32_t origin, uint32_t offset) {
    ++Self(stream)->seekCalls;
    return SeekTo(Self(stream), origin, offset);
}

int32_t Seek64(HostStream* stream, uint32_t origin, uint64_t offset) {
    ++Self(stream)->seek64Calls;
    return SeekTo(Self(stream), origin, offset);
}

int32_t Tell(HostStream* stream, uint32_t* position) {
    MemoryStream* s = Self(stream);
    ++s->tellCalls;
    *position = static_cast<uint32_t>(s->position);
    // The position is stored even when failure is reported, cut to its low 32 bits: 4294967301
    // comes out as 5.
    return s->failTells ? 1 : 0;
}

int32_t Tell64(HostStream* stream, uint64_t* position) {
    MemoryStream* s = Self(stream);
    ++s->tellCalls;
    *position = s->position;
    return s->failTells ? 1 : 0;
}

int32_t GetInfo(HostStream* stream, uint32_t id, void* buffer) {
    MemoryStream* s = Self(stream);
    s->infoIds.push_back(id);
    switch (id) {
    case KELPA_INFO_HAS_SEEK64:
        return s->offers64 ? 0 : 1;
    case KELPA_INFO_FILE_NAME: {
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, KELPA_FILE_NAME_SIZE);
        size_t unit = s->wideName ? 2 : 1;
        size_t units = KELPA_FILE_NAME_SIZE / unit;
        // An empty name takes the ordinary path below, because the modulo would divide by zero.
        if (s->unterminatedName && !s->fileName.empty()) {
            for (size_t i = 0; i < units; ++i) {
                out[i * unit] = static_cast<uint8_t>(s->fileName[i % s->fileName.size()]);
            }
            return 0;
        }
        // Holding back one unit keeps a terminator from the zeroed buffer, so longer names are
        // cut.
        size_t n = std::min(s->fileName.size(), units - 1);
        for (size_t i = 0; i < n; ++i) {
            out[i * unit] = static_cast<uint8_t>(s->fileName[i]);
        }
        return 0;
    }
    case KELPA_INFO_NAME_KIND: {
        uint32_t kind = s->wideName ? KELPA_NAME_KIND_WIDE : 0;
        std::memcpy(buffer, &kind, sizeof kind);
        return 0;
    }
    default:
        return 1;
    }
}

} // namespace

MemoryStream::MemoryStream() {
    ops.reserved0 = nullptr;
    ops.Read = &Read;
    ops.Write = &Write;
    ops.Seek = &Seek;
    ops.Tell = &Tell;
    ops.GetInfo = &GetInfo;
    ops.reserved6 = nullptr;
    ops.Seek64 = &Seek64;
    ops.Tell64 = &Tell64;
}

void MemoryStream::DropSixtyFourBitOperations() {
    ops.Seek64 = nullptr;
    ops.Tell64 = nullptr;
}

// Slots not named keep what they hold, so calls add up and none restores a slot: 5 clears Read and
// Seek.
void MemoryStream::ClearSlots(uint32_t slots) {
    ops.Read = (slots & kReadSlot) != 0 ? nullptr : ops.Read;
    ops.Write = (slots & kWriteSlot) != 0 ? nullptr : ops.Write;
    ops.Seek = (slots & kSeekSlot) != 0 ? nullptr : ops.Seek;
    ops.Tell = (slots & kTellSlot) != 0 ? nullptr : ops.Tell;
    ops.GetInfo = (slots & kGetInfoSlot) != 0 ? nullptr : ops.GetInfo;
    ops.Seek64 = (slots & kSeek64Slot) != 0 ? nullptr : ops.Seek64;
    ops.Tell64 = (slots & kTell64Slot) != 0 ? nullptr : ops.Tell64;
}

void MemoryStream::Place(uint64_t offset, std::vector<uint8_t> bytes) {
    // The size must be taken before the next line moves the bytes away.
    holeyLength = std::max(holeyLength, offset + bytes.size());
    pieces.push_back({offset, std::move(bytes)});
}

MemoryStream::MemoryStream(std::vector<uint8_t> bytes) : MemoryStream() {
    data = std::move(bytes);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    // The path is UTF-8 on every system: a narrow path on Windows would be read in the ANSI code
    // page, and the archived files include names that are not ASCII.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    // A file that fails to open yields the end iterator at once, hence an empty vector, just like
    // an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

} // namespace kelpa::test

// A host stream over bytes in memory, with switches for the ways a real host stream can behave
// (short reads, failing seeks, no 64-bit operations, wide names). It also collects what is
// written to it, so one type serves as input and as extraction output.
#pragma once

#include <kelpa/host_abi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelpa::test {

struct MemoryStream {
    HostStream ops; // must stay first: the filter sees a HostStream*

    std::vector<uint8_t> data;
    uint64_t position = 0;

    // A holey input of many GiB that costs no memory: when holeyLength is nonzero the input is
    // that long, zero everywhere but where pieces lie, and `data` is not used.
    struct Piece {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Piece> pieces;
    uint64_t holeyLength = 0;
    // Lays bytes at an offset of the holey input and lengthens it to cover them.
    void Place(uint64_t offset, std::vector<uint8_t> bytes);
    uint64_t Length() const { return holeyLength != 0 ? holeyLength : data.size(); }

    // Behaviour switches.
    bool offers64 = true;        // GetInfo 24 answers 0 and Seek64/Tell64 are present
    bool failSeeks = false;      // every seek reports a failure (and does not move)
    bool failTells = false;      // every tell reports a failure
    uint32_t maxReadSize = 0;    // when nonzero, a read delivers at most this many bytes
    uint32_t maxWriteSize = ~0u; // a write accepts at most this many bytes
    std::string fileName;        // delivered by GetInfo 3
    bool wideName = false;       // deliver the name as UTF-16LE and report kind 4 (GetInfo 14)
    // Fill all 520 bytes of GetInfo 3 with the name repeated and no NUL anywhere, as a careless
    // host may; for a wide name every unit is nonzero (its high byte 0).
    bool unterminatedName = false;

    // What happened.
    uint64_t readCalls = 0;
    uint64_t bytesRead = 0;
    uint64_t seekCalls = 0;
    uint64_t seek64Calls = 0;
    uint64_t tellCalls = 0;
    std::vector<uint64_t> seekTargets; // offset of every Seek and Seek64, in order
    std::vector<uint32_t> infoIds;     // id of every GetInfo, in order
    std::vector<uint8_t> written;      // at `position`, which a write moves on, as in a file

    MemoryStream();
    explicit MemoryStream(std::vector<uint8_t> bytes);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    HostStream* host() { return &ops; }
    // A host stream without Seek64 and Tell64 (null slots), whatever GetInfo 24 answers.
    void DropSixtyFourBitOperations();
    // Leaves the slots named in `slots` (an OR of the values below) null, as a host that never
    // meant to offer them does.
    enum Slot : uint32_t {
        kReadSlot = 1,
        kWriteSlot = 2,
        kSeekSlot = 4,
        kTellSlot = 8,
        kGetInfoSlot = 16,
        kSeek64Slot = 32,
        kTell64Slot = 64,
    };
    void ClearSlots(uint32_t slots);
};

// The whole file at `path` (UTF-8 text); empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

} // namespace kelpa::test

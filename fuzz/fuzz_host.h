// The host side of a fuzzed session: an input stream that misbehaves as the controls say, an
// output stream that counts and hashes what it is given, and output routines of their exact
// types that check every call against what a host may be sent. A check that fails ends the
// process with a message, which libFuzzer keeps as a finding.
#pragma once

#include "fuzz_controls.h"

#include <kelpa/host_abi.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kelpa::fuzz {

[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what) {
    if (!ok) {
        Fail(what);
    }
}

struct InputStream {
    HostStream ops; // first: the filter sees a HostStream*
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint64_t position = 0;
    const Controls* controls = nullptr;
    uint32_t seeks = 0;
    uint32_t tells = 0;

    InputStream(const uint8_t* bytes, size_t count, const Controls& c);
};

struct OutputStream {
    HostStream ops;
    uint32_t writeLimit = 0;
    uint64_t bytes = 0;
    uint64_t hash = 0;
    uint32_t writes = 0;

    explicit OutputStream(uint32_t limit);
};

// What one extraction showed the host.
struct Extraction {
    int32_t result = -1;
    uint16_t word = 0xFFFF;
    uint64_t bytes = 0;
    uint64_t hash = 0;
    std::vector<uint32_t> progress;
};
bool SameOutcome(const Extraction& a, const Extraction& b);

struct Session {
    const Controls* controls = nullptr;
    bool singleFile = false; // the open named the type "UNIX Compress"
    // Listing, as the host follows it: the index the next listed entry gets, and the position
    // each index was sent with.
    uint32_t nextIndex = 0;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> positions;
    bool positionSeen = false;
    std::pair<uint32_t, uint32_t> lastPosition{0, 0};
    uint32_t fieldData = 0; // OutFieldData calls since the last entry break
    bool listingEnded = false;
    uint32_t entryBreaks = 0;
    uint32_t checkpoints = 0;
    // The text being sent: whether the filter announced 16-bit Unicode codes for it (its reading
    // of UTF-8), and whether the last code was a high surrogate that a low one must follow.
    bool unicodeText = false;
    bool highSurrogatePending = false;
    // Extraction in progress.
    Extraction* extraction = nullptr;
    uint32_t progressReports = 0;
};

constexpr uint64_t kUser2 = 0x5E55104D;

// Whether the host's OutBreak is installed: only then can it tell where an entry ends.
inline bool SeesBreaks(const Controls& c) {
    return (c.hostMode & 0x0Cu) == 0 && c.clearedRoutine != KELPA_OUT_BREAK;
}

// Installs every routine the filter calls, or none, or all but OutBreak, as the controls say.
void InstallRoutines(VwSetSoRtnFn setSoRtn, Session* session, void* proc);
int32_t Progress(uint64_t context, uint32_t percent);

} // namespace kelpa::fuzz

// A host's session with the filter, driven only through the entry-point table that VwGetRtns
// fills: open, section, listing calls and extractions, with every routine call recorded.
#pragma once

#include "memory_stream.h"
#include "recording_host.h"

#include <kelpa/host_abi.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelpa::test {

// The entry points as a host finds them.
struct EntryPoints {
    VwStreamOpenFn open;
    VwStreamSectionFn section;
    VwStreamReadFn read;
    VwGetDataFn getData;
    VwSetDataFn setData;
    VwLocalUpFn localUp;
    VwAllocProcFn allocProc;
    VwFreeProcFn freeProc;
    VwSetUserFn setUser;
    VwSetSoRtnFn setSoRtn;
    VwStreamCloseFn close;
    VwDoSpecialFn doSpecial;

    static EntryPoints FromTable();
};

struct Extraction {
    int32_t result = -1;    // VwDoSpecial's result
    uint16_t word = 0xFFFF; // the result word
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> progress;
    size_t outputSeeks = 0; // seeks asked of the output stream, failed ones too
};

class FilterSession {
public:
    // The input is read from `input`, which must outlive the session.
    explicit FilterSession(MemoryStream& input);
    ~FilterSession();
    FilterSession(const FilterSession&) = delete;
    FilterSession& operator=(const FilterSession&) = delete;

    int32_t Open(uint16_t fileId, uint32_t charset = KELPA_CHARSET_UTF8);
    int32_t Section();
    int32_t Read();
    // Listing calls until one ends the listing (OutBreak 2) or fails, at most maxCalls.
    // Returns the last call's result.
    int32_t ListToEnd(int maxCalls = 1000000);
    bool ListingEnded() const;

    Extraction ExtractIndex(uint32_t index, uint32_t cancelAtReport = 0);
    Extraction ExtractAt(uint32_t restart, uint32_t logical, uint32_t cancelAtReport = 0);
    // Any request record; the output stream field is filled in.
    Extraction ExtractWith(const std::array<uint8_t, KELPA_REQUEST_SIZE>& request,
                           uint32_t cancelAtReport = 0);
    // VwDoSpecial with a null request; the result word is left to the caller.
    int32_t ExtractWithoutRequest(uint16_t* word);
    // Later extractions write to an output that accepts at most this many bytes per write.
    void LimitOutputWrites(uint32_t maxWriteSize) { outputWriteLimit_ = maxWriteSize; }
    // Whether the extraction's output stream seeks (it does unless told otherwise).
    void SeekableOutput(bool seeks) { outputSeeks_ = seeks; }
    // Later extractions write to an output whose slots named here are null (MemoryStream::Slot).
    void ClearOutputSlots(uint32_t slots) { outputClearedSlots_ = slots; }

    std::array<uint8_t, 32> GetSavePoint() const;
    void SetSavePoint(const std::array<uint8_t, 32>& save);

    RecordingHost& host() { return host_; }
    MemoryStream& input() { return *input_; }
    // Later calls bring this stream object instead, as a host may between any two calls; it
    // must outlive the session (or the next UseInput).
    void UseInput(MemoryStream& input) { input_ = &input; }
    const std::string& typeName() const { return typeName_; }
    void* proc() const { return proc_; }

private:
    EntryPoints api_;
    MemoryStream* input_;
    void* proc_ = nullptr;
    RecordingHost host_;
    std::string typeName_;
    uint32_t outputWriteLimit_ = ~0u;
    bool outputSeeks_ = true;
    uint32_t outputClearedSlots_ = 0;
};

} // namespace kelpa::test

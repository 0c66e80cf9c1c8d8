/*
 * Plays the host's part against the filter, reaching it only through the function table that
 * VwGetRtns fills. A session allocates a proc, installs the recording host in it and passes both
 * to every later call; the destructor closes the stream before it frees the proc. Listing calls
 * show their outcome through the calls recorded in host_, while extractions build a request
 * record, run it against a temporary output stream and return what was written and reported.
 */
#include "filter_session.h"

#include <cstring>

namespace kelpa::test {
namespace {

// The cast checks nothing: Fn has to be the signature that belongs to the slot number.
template <typename Fn> Fn Slot(void* const* table, int slot) {
    return reinterpret_cast<Fn>(table[slot]);
}

// Reaches RecordProgress as a 64-bit context, so it has to live until the extraction call returns.
struct ProgressLog {
    std::vector<uint32_t>* reports;
    uint32_t cancelAtReport; // 1-based; 0 never
};

// Records before it compares, so the count is 1-based: with cancelAtReport 3 the first two reports
// answer 0, the third 1, and a fourth would answer 0 again.
int32_t RecordProgress(uint64_t context, uint32_t percent) {
    auto* log = reinterpret_cast<ProgressLog*>(context);
    log->reports->push_back(percent);
    return log->cancelAtReport != 0 && log->reports->size() == log->cancelAtReport ? 1 : 0;
}

} // namespace

EntryPoints EntryPoints::FromTable() {
    // Zeroed, so an entry that VwGetRtns leaves alone reads as null.
    void* table[KELPA_SLOT_COUNT] = {};
    VwGetRtns(table, 30);
    EntryPoints api{};
    api.open = Slot<VwStreamOpenFn>(table, KELPA_SLOT_STREAM_OPEN);
    api.section = Slot<VwStreamSectionFn>(table, KELPA_SLOT_STREAM_SECTION);
    api.read = Slot<VwStreamReadFn>(table, KELPA_SLOT_STREAM_READ);
    api.getData = Slot<VwGetDataFn>(table, KELPA_SLOT_GET_DATA);
    api.setData = Slot<VwSetDataFn>(table, KELPA_SLOT_SET_DATA);
    api.localUp = Slot<VwLocalUpFn>(table, KELPA_SLOT_LOCAL_UP);
    api.allocProc = Slot<VwAllocProcFn>(table, KELPA_SLOT_ALLOC_PROC);
    api.freeProc = Slot<VwFreeProcFn>(table, KELPA_SLOT_FREE_PROC);
    api.setUser = Slot<VwSetUserFn>(table, KELPA_SLOT_SET_USER);
    api.setSoRtn = Slot<VwSetSoRtnFn>(table, KELPA_SLOT_SET_SO_RTN);
    api.close = Slot<VwStreamCloseFn>(table, KELPA_SLOT_STREAM_CLOSE);
    api.doSpecial = Slot<VwDoSpecialFn>(table, KELPA_SLOT_DO_SPECIAL);
    return api;
}

FilterSession::FilterSession(MemoryStream& input) : api_(EntryPoints::FromTable()), input_(&input) {
    proc_ = api_.allocProc();
    void* record = nullptr;
    api_.localUp(proc_, &record, proc_);
    host_.Install(proc_);
}

// Closes with the stream in use now, so after UseInput it is the newer one that must still be
// alive.
FilterSession::~FilterSession() {
    api_.close(input_->host(), proc_);
    api_.freeProc(proc_);
}

int32_t FilterSession::Open(uint16_t fileId, uint32_t charset) {
    uint8_t openInfo[64] = {};
    std::memcpy(openInfo + KELPA_OPEN_INFO_CHARSET, &charset, sizeof charset);
    int32_t result = api_.open(input_->host(), fileId, 0, openInfo, proc_);
    // Read as a NUL-terminated string; with the buffer zeroed beforehand, a type name that was not
    // written comes out empty.
    typeName_.assign(reinterpret_cast<const char*>(openInfo + KELPA_OPEN_INFO_TYPE_NAME));
    return result;
}

int32_t FilterSession::Section() {
    int32_t result = api_.section(input_->host(), proc_);
    return result;
}

int32_t FilterSession::Read() {
    return api_.read(input_->host(), proc_);
}

// Searches all the recorded calls, not only those of the last Read, so an end recorded earlier
// still counts.
bool FilterSession::ListingEnded() const {
    for (const HostCall& call : host_.calls()) {
        if (call.routine == KELPA_OUT_BREAK && !call.args.empty() &&
            call.args[0] == KELPA_BREAK_LISTING_END) {
            return true;
        }
    }
    return false;
}

// The first call is made even if an end is already on record; with maxCalls 0 nothing is read and
// the result is 0.
int32_t FilterSession::ListToEnd(int maxCalls) {
    int32_t result = 0;
    for (int i = 0; i < maxCalls; ++i) {
        result = Read();
        if (result != 0 || ListingEnded()) {
            break;
        }
    }
    return result;
}

Extraction FilterSession::ExtractIndex(uint32_t index, uint32_t cancelAtReport) {
    std::array<uint8_t, KELPA_REQUEST_SIZE> request{};
    std::memcpy(request.data() + KELPA_REQUEST_INDEX, &index, sizeof index);
    return ExtractWith(request, cancelAtReport);
}

Extraction FilterSession::ExtractAt(uint32_t restart, uint32_t logical, uint32_t cancelAtReport) {
    std::array<uint8_t, KELPA_REQUEST_SIZE> request{};
    request[KELPA_REQUEST_FLAGS] = KELPA_REQUEST_EXPLICIT_POSITION;
    std::memcpy(request.data() + KELPA_REQUEST_RESTART, &restart, sizeof restart);
    std::memcpy(request.data() + KELPA_REQUEST_LOGICAL, &logical, sizeof logical);
    return ExtractWith(request, cancelAtReport);
}

Extraction FilterSession::ExtractWith(const std::array<uint8_t, KELPA_REQUEST_SIZE>& base,
                                      uint32_t cancelAtReport) {
    MemoryStream output;
    output.maxWriteSize = outputWriteLimit_;
    output.failSeeks = !outputSeeks_;
    output.ClearSlots(outputClearedSlots_);
    std::array<uint8_t, KELPA_REQUEST_SIZE> request = base;
    HostStream* out = output.host();
    // Written into a copy, so the caller's record never holds a pointer to this local stream.
    std::memcpy(request.data() + KELPA_REQUEST_OUT_STREAM, &out, sizeof out);
    Extraction extraction;
    ProgressLog log{&extraction.progress, cancelAtReport};
    extraction.result =
        api_.doSpecial(input_->host(), request.data(), &RecordProgress,
                       reinterpret_cast<uint64_t>(&log), &extraction.word, 0, proc_);
    extraction.bytes = output.written;
    extraction.outputSeeks = output.seekTargets.size();
    return extraction;
}

int32_t FilterSession::ExtractWithoutRequest(uint16_t* word) {
    return api_.doSpecial(input_->host(), nullptr, &RecordProgress, 0, word, 0, proc_);
}

std::array<uint8_t, 32> FilterSession::GetSavePoint() const {
    std::array<uint8_t, 32> save{};
    api_.getData(save.data(), proc_);
    return save;
}

void FilterSession::SetSavePoint(const std::array<uint8_t, 32>& save) {
    api_.setData(save.data(), proc_);
}

} // namespace kelpa::test

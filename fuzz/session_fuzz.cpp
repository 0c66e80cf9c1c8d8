// One whole host session per input, every host behaviour chosen by the control header (see
// fuzz_controls.h): open with a right, wrong or unknown file id in one of four character sets,
// describe the section, list in as many calls as the break answers make, with SavePoints
// restored between calls, and extract by index, by the listed position and by a fuzzed one.
// Besides surviving, the session checks what a host may rely on: results and error codes only
// from the documented sets, an entry extracted by index and by its listed position gives the
// same bytes, a successful copy ends with progress 100, the host's count of listed entries
// matches the SavePoint's, and nothing stays allocated after the close.
#include "fuzz_host.h"

#include "brisol_controls.h"
#include "platform/allocation_failure.h"

#include <kelpa/host_abi.h>

#include <cstring>

using namespace kelpa::fuzz;

namespace {

// The one character set for which CharsetFor installs lead bytes. With the other three the range
// stays as BrisolReset left it, first 1 and last 0, which no byte can satisfy.
constexpr uint32_t kLeadByteCharset = 932;
constexpr uint32_t kSingleByteCharset = 1252;
// Bounds the work per input: a section of 500 entries has only indexes 0 to 11 extracted, each at
// most twice.
constexpr uint32_t kMaxIndexExtractions = 12;

// Every member but doSpecial is called without a null test; doSpecial is null for an old host.
struct Api {
    VwStreamOpenFn open;
    VwStreamSectionFn section;
    VwStreamReadFn read;
    VwGetDataFn getData;
    VwSetDataFn setData;
    VwDoSpecialFn doSpecial;
};

// The table is untyped, so nothing checks that Fn fits the slot. A wrong pair compiles and then
// calls through the wrong signature.
template <typename Fn> Fn Slot(void* const* table, int slot) {
    return reinterpret_cast<Fn>(table[slot]);
}

// The mode wraps at 5: 7 gives 2, always the compress id, and 8 gives 3, the id that contradicts
// the content. The size is tested first because the archive may be empty.
uint16_t FileIdFor(const Controls& c, const uint8_t* data, size_t size) {
    const bool looksCompressed = size >= 2 && data[0] == 0x1F && data[1] == 0x9D;
    const uint16_t suggested = looksCompressed ? KELPA_FILE_ID_COMPRESS : KELPA_FILE_ID_TAR;
    switch (c.fileIdMode % 5) {
    case 1:
        return KELPA_FILE_ID_TAR;
    case 2:
        return KELPA_FILE_ID_COMPRESS;
    case 3:
        return looksCompressed ? KELPA_FILE_ID_TAR : KELPA_FILE_ID_COMPRESS;
    // RunSession expects open error 14 for exactly this number, so the two places must change
    // together.
    case 4:
        return 1808;
    default:
        return suggested;
    }
}

// Not a pure lookup: case 3 also changes the utility library's global answers, so it has to run
// before the open. Only the low two bits count here; bit 4 picks the open-info field in
// RunSession. A mode of 7 therefore means the lead-byte set, passed in the fallback field.
uint32_t CharsetFor(const Controls& c) {
    switch (c.charsetMode & 3u) {
    case 1:
        return KELPA_CHARSET_UNICODE;
    case 2:
        return kSingleByteCharset;
    case 3:
        BrisolSetLeadByteRange(kLeadByteCharset, 0x81, 0xFE);
        return kLeadByteCharset;
    default:
        return KELPA_CHARSET_UTF8;
    }
}

struct SavePointBytes {
    uint8_t bytes[KELPA_SAVE_POINT_SIZE];
};

// Returns a copy, so List can hold several SavePoints while later listing calls move the filter
// on.
SavePointBytes GetSave(const Api& api, void* proc) {
    SavePointBytes save;
    api.getData(save.bytes, proc);
    return save;
}

// Copied rather than cast, because a byte array gives no alignment for a 32-bit read.
uint32_t U32At(const SavePointBytes& save, size_t offset) {
    uint32_t value;
    std::memcpy(&value, save.bytes + offset, sizeof value);
    return value;
}

// All the entries the record's listing passed over, by the listing notes (which are read whole,
// places too, whatever the stream met).
uint64_t PassedOver(void* proc) {
    uint8_t notes[KELPA_LISTING_NOTES_SIZE];
    VwGetListingNotes(notes, proc);
    uint64_t passed = 0;
    for (size_t kind = 0; kind < KELPA_PASSED_KIND_COUNT; ++kind) {
        uint32_t count;
        std::memcpy(&count, notes + kind * sizeof count, sizeof count);
        passed += count;
    }
    return passed;
}

// The SavePoint fields used here: restart in bytes 0 to 7, logical in 8 to 15, index in 16 to 19,
// count in 24 to 27.
constexpr size_t kEntryIndexAt = 16;
constexpr size_t kEntryCountAt = 24;

// Starts from a genuine SavePoint and overwrites four fields, so the remaining bytes stay as the
// filter wrote them. With saveHighHalves 1 and saveRestart 0x200, the restart becomes
// 0xFFFFFFFF00000200 while the logical position gets no high half.
SavePointBytes FuzzedSave(const Controls& c, SavePointBytes save) {
    const uint64_t highRestart = (c.saveHighHalves & 1u) != 0 ? 0xFFFFFFFF00000000ull : 0;
    const uint64_t highLogical = (c.saveHighHalves & 2u) != 0 ? 0xFFFFFFFF00000000ull : 0;
    const uint64_t restart = highRestart | c.saveRestart;
    const uint64_t logical = highLogical | c.saveLogical;
    std::memcpy(save.bytes, &restart, 8);
    std::memcpy(save.bytes + 8, &logical, 8);
    std::memcpy(save.bytes + kEntryIndexAt, &c.saveIndex, 4);
    std::memcpy(save.bytes + kEntryCountAt, &c.saveCount, 4);
    return save;
}

// The entry points that need no open stream: VwGetInfo answers ids 1 to 13 and no other, the
// seek and tell slots and SODummy answer 0, VwLocalDown hands the record back as the handle.
using NoArgumentsFn = int32_t (*)(void);
constexpr uint16_t kLastInfoId = 13;

void CheckSmallEntryPoints(const Controls& c, void* const* table, void* proc) {
    uint8_t answer[64] = {};
    const uint32_t known = Slot<VwGetInfoFn>(table, KELPA_SLOT_GET_INFO)(answer, c.infoId);
    // Compared in both directions: ids 0 and 14 lie just outside the range and must be refused, 1
    // and 13 must be answered.
    Check(known == (c.infoId >= 1 && c.infoId <= kLastInfoId ? 1u : 0u),
          "VwGetInfo answers ids 1 to 13 and refuses the others");
    void* handle = nullptr;
    Slot<VwLocalDownFn>(table, KELPA_SLOT_LOCAL_DOWN)(proc, &handle);
    Check(handle == proc, "VwLocalDown gives the record back as the handle");
    for (int slot : {KELPA_SLOT_STREAM_SEEK, KELPA_SLOT_STREAM_TELL, KELPA_SLOT_DUMMY}) {
        Check(Slot<NoArgumentsFn>(table, slot)() == 0, "the seek, tell and dummy slots answer 0");
    }
}

class FuzzedSession {
public:
    FuzzedSession(const Api& api, void* proc, Session& host, InputStream& input)
        : api_(api), proc_(proc), host_(host), input_(input) {}

    Extraction Extract(uint8_t flags, uint32_t index, uint32_t restart, uint32_t logical) {
        Extraction e;
        uint8_t request[KELPA_REQUEST_SIZE] = {};
        OutputStream output(host_.controls->writeLimit);
        // The request carries the stream's address, so it is the pointer variable that gets
        // copied, not the structure. The output lives on this stack frame, long enough because the
        // call finishes before Extract returns.
        HostStream* out = &output.ops;
        std::memcpy(request + KELPA_REQUEST_OUT_STREAM, &out, sizeof out);
        request[KELPA_REQUEST_FLAGS] = flags;
        std::memcpy(request + KELPA_REQUEST_INDEX, &index, 4);
        std::memcpy(request + KELPA_REQUEST_RESTART, &restart, 4);
        std::memcpy(request + KELPA_REQUEST_LOGICAL, &logical, 4);
        // Progress receives the session as its context, and this pointer leads from there to the
        // current result. It is cleared after the call because it points to a local.
        host_.extraction = &e;
        e.result = api_.doSpecial(&input_.ops, request, &Progress,
                                  reinterpret_cast<uint64_t>(&host_), &e.word, 0, proc_);
        host_.extraction = nullptr;
        e.bytes = output.bytes;
        e.hash = output.hash;
        Check(e.result == 0 || e.result == 9, "an extraction with a request gives 0 or 9");
        // The word starts as 0xFFFF, so finding 0 here proves that the filter stored it even
        // though it refused.
        if (e.result == 9) {
            Check(e.word == 0 && e.bytes == 0 && e.progress.empty(),
                  "a refused extraction writes nothing and reports no progress");
        } else {
            Check(e.word <= 1, "the result word is 0 or 1");
        }
        // A word of 1 is exempt: such an extraction may stop at any percentage or report none.
        if (e.result == 0 && e.word == 0) {
            Check(!e.progress.empty() && e.progress.back() == 100,
                  "a complete copy ends with progress 100");
        }
        return e;
    }

    Extraction ExtractIndex(uint32_t index) { return Extract(0, index, 0, 0); }
    // With the explicit-position flag the index should not matter. The huge value makes an
    // extraction that used it anyway miss the entry instead of matching by luck.
    Extraction ExtractAt(uint32_t restart, uint32_t logical) {
        return Extract(KELPA_REQUEST_EXPLICIT_POSITION, 0x7FFFFFFF, restart, logical);
    }

    void List() {
        const Controls& c = *host_.controls;
        const uint32_t calls = 4 + c.listingCalls % 64u;
        const uint32_t restoreBefore = c.restorePlan & 0x0Fu;
        const SavePointBytes atOpen = GetSave(api_, proc_);
        SavePointBytes beforeLast = atOpen;
        uint64_t passedBefore = 0;
        for (uint32_t call = 1; call <= calls; ++call) {
            const SavePointBytes now = GetSave(api_, proc_);
            if (call == restoreBefore) {
                Restore(now, atOpen, beforeLast);
            }
            beforeLast = now;
            host_.listingEnded = false;
            // A call that ended inside an entry sends that entry's fields again.
            host_.fieldData = 0;
            host_.positionSeen = false;
            const int32_t result = api_.read(&input_.ops, proc_);
            Check(result == 0 || result == 1, "a listing call gives 0 or 1");
            const uint64_t passed = PassedOver(proc_);
            Check(passed >= passedBefore, "the counts of entries passed over only grow");
            passedBefore = passed;
            Check(!SeesBreaks(c) || U32At(GetSave(api_, proc_), kEntryIndexAt) == host_.nextIndex,
                  "the SavePoint's index counts the entry breaks");
            if ((c.extractPlan & 0x02u) != 0 && call == 1 && api_.doSpecial != nullptr) {
                ExtractIndex(0);
            }
            if ((result == 1 || host_.listingEnded) && call >= restoreBefore) {
                break;
            }
        }
    }

    // An entry extracted by its index and by the position it was listed with is the same
    // entry, as long as the host injects no failure that counts calls.
    void ExtractListed(bool compare) {
        // The filter's own count, not host_.nextIndex, so it is available even when the host sees
        // no entry breaks.
        const uint32_t count = U32At(GetSave(api_, proc_), kEntryCountAt);
        for (uint32_t index = 0; index < count && index < kMaxIndexExtractions; ++index) {
            const Extraction byIndex = ExtractIndex(index);
            // A lookup with find, because an index may have no recorded position; operator[] would
            // invent position 0, 0 and compare the wrong entry.
            auto listed = host_.positions.find(index);
            if (compare && listed != host_.positions.end()) {
                const Extraction byPosition =
                    ExtractAt(listed->second.first, listed->second.second);
                Check(SameOutcome(byIndex, byPosition),
                      "an entry extracted by index and by its listed position differ");
            }
        }
        // Indexes start at 0, so the count itself is the first invalid one. This also runs when
        // the loop stopped at its cap or the count is 0.
        const Extraction beyond = ExtractIndex(count);
        Check(beyond.result == 9, "an index at the entry count is refused");
    }

private:
    void Restore(const SavePointBytes& now, const SavePointBytes& atOpen,
                 const SavePointBytes& beforeLast) {
        const Controls& c = *host_.controls;
        SavePointBytes save;
        switch ((c.restorePlan >> 4) & 3u) {
        case 0:
            save = atOpen;
            break;
        case 1:
            save = beforeLast;
            break;
        default:
            save = FuzzedSave(c, now);
            break;
        }
        api_.setData(save.bytes, proc_);
        host_.nextIndex = U32At(save, kEntryIndexAt);
        if (((c.restorePlan >> 4) & 3u) >= 2) {
            // Entries listed again from a position of the fuzzer's making are stored at indexes
            // the host has seen, without their positions being sent again (the SavePoint says
            // they were): what the host knows of those indexes is no longer what they name.
            host_.positions.erase(host_.positions.lower_bound(host_.nextIndex),
                                  host_.positions.end());
        }
        host_.positionSeen = false;
        host_.fieldData = 0;
    }

    const Api& api_;
    void* proc_;
    Session& host_;
    InputStream& input_;
};

// Two extractions of one entry reach such a failure at different points, so their results cannot
// be compared. The write limit is not among them, because each extraction gets a fresh output
// stream with the same limit.
bool InjectsCountedFailures(const Controls& c) {
    return c.failSeekAt != 0 || c.failTellAt != 0 || c.cancelAt != 0 || c.failAllocationAt != 0;
}

// Follows the host's order: allocate the record, set user data and routines, open, describe, list,
// extract, close, free. The session and input are locals that outlast the close, which matters
// because the filter is handed their addresses.
void RunSession(const Controls& c, const uint8_t* archive, size_t size) {
    const bool oldHost = (c.hostMode & 0x10u) != 0;
    void* table[KELPA_SLOT_COUNT] = {};
    VwGetRtns(table, oldHost ? 18 : 30);
    Check(oldHost == (table[KELPA_SLOT_DO_SPECIAL] == nullptr),
          "VwDoSpecial is offered from host version 19 on");
    const Api api{Slot<VwStreamOpenFn>(table, KELPA_SLOT_STREAM_OPEN),
                  Slot<VwStreamSectionFn>(table, KELPA_SLOT_STREAM_SECTION),
                  Slot<VwStreamReadFn>(table, KELPA_SLOT_STREAM_READ),
                  Slot<VwGetDataFn>(table, KELPA_SLOT_GET_DATA),
                  Slot<VwSetDataFn>(table, KELPA_SLOT_SET_DATA),
                  Slot<VwDoSpecialFn>(table, KELPA_SLOT_DO_SPECIAL)};

    void* proc = Slot<VwAllocProcFn>(table, KELPA_SLOT_ALLOC_PROC)();
    // The failure counter is armed before this function runs and the record is the first
    // allocation, so only a planned failure at 1 can explain a null.
    if (proc == nullptr) {
        Check(c.failAllocationAt == 1, "the record is refused only by a refusing heap");
        return;
    }
    void* record = nullptr;
    Slot<VwLocalUpFn>(table, KELPA_SLOT_LOCAL_UP)(proc, &record, proc);
    Check(record == proc, "the handle is the record");
    Session host;
    host.controls = &c;
    Slot<VwSetUserFn>(table, KELPA_SLOT_SET_USER)(reinterpret_cast<uint64_t>(&host), kUser2, proc);
    const auto setSoRtn = Slot<VwSetSoRtnFn>(table, KELPA_SLOT_SET_SO_RTN);
    InstallRoutines(setSoRtn, &host, proc);
    // Any number, also one outside the routine table, which the filter ignores.
    if (c.clearedRoutine != 0) {
        setSoRtn(c.clearedRoutine, nullptr, proc);
    }
    CheckSmallEntryPoints(c, table, proc);

    InputStream input(archive, size, c);
    uint8_t openInfo[64] = {};
    // The field not chosen stays 0: mode 5 puts the Unicode set in the fallback field and leaves
    // the main one empty.
    const uint32_t charset = CharsetFor(c);
    std::memcpy(openInfo + ((c.charsetMode & 4u) != 0 ? KELPA_OPEN_INFO_CHARSET_FALLBACK
                                                      : KELPA_OPEN_INFO_CHARSET),
                &charset, sizeof charset);
    const uint16_t fileId = FileIdFor(c, archive, size);
    const int32_t opened = api.open(&input.ops, fileId, 0, openInfo, proc);
    Check(opened == 0 || opened == 9 || opened == 13 || opened == 14,
          "an open gives 0, 9, 13 or 14");
    // Holds both ways: an unknown id must give 14 even if an allocation fails, and a known id must
    // never give it.
    Check((opened == 14) == (fileId == 1808), "an unknown file id, and only that, gives 14");
    Check(opened != 13 || c.failAllocationAt != 0, "13 only when the heap refuses");
    if (opened == 0) {
        // Set before the first listing call, so the host routines can already consult it.
        host.singleFile =
            std::strcmp(reinterpret_cast<const char*>(openInfo) + KELPA_OPEN_INFO_TYPE_NAME,
                        "UNIX Compress") == 0;
        Check(api.section(&input.ops, proc) == 0, "the section description gives 0");
        FuzzedSession session(api, proc, host, input);
        session.List();
        if (!oldHost) {
            // This bit switches extraction off, unlike the other two: plan 0 extracts the listed
            // entries, plan 5 only the fuzzed position.
            if ((c.extractPlan & 0x01u) == 0) {
                session.ExtractListed(!InjectsCountedFailures(c));
            }
            if ((c.extractPlan & 0x04u) != 0) {
                session.ExtractAt(c.positionRestart, c.positionLogical);
            }
            // A value that no extraction may store, since Extract accepts only 0 and 1, so any
            // write shows.
            uint16_t word = 0xABCD;
            Check(api.doSpecial(&input.ops, nullptr, &Progress, 0, &word, 0, proc) == 13 &&
                      word == 0xABCD,
                  "a null request gives 13 and leaves the result word alone");
        }
    }
    // Runs after a refused open too, so that what it had allocated is released before the block
    // count is compared. The record goes last because the close still needs it.
    Slot<VwStreamCloseFn>(table, KELPA_SLOT_STREAM_CLOSE)(&input.ops, proc);
    Slot<VwFreeProcFn>(table, KELPA_SLOT_FREE_PROC)(proc);
}

} // namespace

// Many inputs run in one process, so the library answers are reset first and the allocation
// balance is measured against a starting count, not against zero.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Controls c = ReadControls(data, size);
    // An input no longer than the header still runs a session, with an empty archive whose pointer
    // sits at the end of the data.
    const uint8_t* archive = size > kControlSize ? data + kControlSize : data + size;
    const size_t archiveSize = size > kControlSize ? size - kControlSize : 0;
    BrisolReset();
    const int64_t blocksBefore = kelpa::platform::BlocksOutstanding();
    kelpa::platform::FailAllocation(c.failAllocationAt);
    RunSession(c, archive, archiveSize);
    // Disarmed before the check, so a failure that never came due cannot strike the next input.
    kelpa::platform::FailAllocation(0);
    Check(kelpa::platform::BlocksOutstanding() == blocksBefore,
          "the session leaves nothing allocated");
    return 0;
}

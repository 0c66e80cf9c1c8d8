// One host session per input: open it as a host would (compressed when it starts with the
// compress magic, TAR otherwise), describe the section, list every entry, extract each listed
// entry by index and the first by position. Whatever the bytes, nothing may crash, hang, leak
// or touch memory outside the filter's own.
#include <kelpa/host_abi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct InputStream {
    HostStream ops; // first: the filter sees a HostStream*
    const uint8_t* data;
    size_t size;
    uint64_t position;
};

InputStream* Self(HostStream* stream) {
    return reinterpret_cast<InputStream*>(stream);
}

// Reaching the end is no error: the call succeeds with fewer bytes. With a size of 10, a position
// of 8 and a count of 5, left is 2 and 2 bytes are given; at position 12 left is 0 rather than a
// wrapped difference, and nothing is given.
int32_t Read(HostStream* stream, void* buffer, uint32_t count, uint32_t* got) {
    InputStream* s = Self(stream);
    uint64_t left = s->position < s->size ? s->size - s->position : 0;
    uint32_t n = count < left ? count : static_cast<uint32_t>(left);
    // An empty input may come with a null data pointer, and a position past the end would form a
    // pointer outside the array, so the copy is skipped when there is nothing to give.
    if (n != 0) {
        std::memcpy(buffer, s->data + s->position, n);
    }
    s->position += n;
    *got = n;
    return 0;
}

// Claims the whole count as written, so an extraction runs on to its end while none of its output
// is kept.
int32_t Discard(HostStream*, const void*, uint32_t count, uint32_t* written) {
    *written = count;
    return 0;
}

// An origin other than 0 counts from the current position. The sum is unsigned and wraps, so a
// huge offset can move backwards; a position past the end is accepted here and dealt with by Read.
int32_t Seek64(HostStream* stream, uint32_t origin, uint64_t offset) {
    InputStream* s = Self(stream);
    s->position = origin == 0 ? offset : s->position + offset;
    return 0;
}

int32_t Seek(HostStream* stream, uint32_t origin, uint32_t offset) {
    return Seek64(stream, origin, offset);
}

int32_t Tell64(HostStream* stream, uint64_t* position) {
    *position = Self(stream)->position;
    return 0;
}

int32_t Tell(HostStream* stream, uint32_t* position) {
    *position = static_cast<uint32_t>(Self(stream)->position);
    return 0;
}

int32_t GetInfo(HostStream*, uint32_t id, void* buffer) {
    switch (id) {
    case KELPA_INFO_HAS_SEEK64:
        return 0;
    case KELPA_INFO_FILE_NAME:
        // The clearing supplies the terminator: the copy below takes the 7 characters of the name
        // without a NUL.
        std::memset(buffer, 0, KELPA_FILE_NAME_SIZE);
        std::memcpy(buffer, "input.Z", 7);
        return 0;
    case KELPA_INFO_NAME_KIND:
        std::memset(buffer, 0, sizeof(uint32_t));
        return 0;
    default:
        return 1;
    }
}

// Lives on the stack of one run and is reached by OnBreak through the first user word.
struct Listing {
    bool ended = false;
};

int32_t OnBreak(uint32_t type, uint32_t, uint64_t user1, uint64_t) {
    if (type == KELPA_BREAK_LISTING_END) {
        reinterpret_cast<Listing*>(user1)->ended = true;
    }
    return 0;
}

int32_t NoProgress(uint64_t, uint32_t) {
    return 0;
}

// Fn has to be the exact type of the routine in that slot: the table holds untyped pointers, so a
// mismatch compiles and fails only when called.
template <typename Fn> Fn Slot(void* const* table, int slot) {
    return reinterpret_cast<Fn>(table[slot]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    void* table[KELPA_SLOT_COUNT] = {};
    VwGetRtns(table, 30);
    InputStream input{{nullptr, &Read, &Discard, &Seek, &Tell, &GetInfo, nullptr, &Seek64, &Tell64},
                      data,
                      size,
                      0};
    // The copy has a position of its own, so a seek on the output does not move the input.
    InputStream output = input;
    // The size is tested first, so an input of 0 or 1 bytes is opened as TAR without reading
    // data[0] or data[1].
    const uint16_t fileId = size >= 2 && data[0] == 0x1F && data[1] == 0x9D ? KELPA_FILE_ID_COMPRESS
                                                                            : KELPA_FILE_ID_TAR;

    void* proc = Slot<VwAllocProcFn>(table, KELPA_SLOT_ALLOC_PROC)();
    void* record = nullptr;
    Slot<VwLocalUpFn>(table, KELPA_SLOT_LOCAL_UP)(proc, &record, proc);
    Listing listing;
    Slot<VwSetUserFn>(table, KELPA_SLOT_SET_USER)(reinterpret_cast<uint64_t>(&listing), 0, proc);
    Slot<VwSetSoRtnFn>(table, KELPA_SLOT_SET_SO_RTN)(
        KELPA_OUT_BREAK, reinterpret_cast<void (*)(void)>(&OnBreak), proc);

    uint8_t openInfo[64] = {};
    uint32_t charset = KELPA_CHARSET_UTF8;
    std::memcpy(openInfo + KELPA_OPEN_INFO_CHARSET, &charset, sizeof charset);
    if (Slot<VwStreamOpenFn>(table, KELPA_SLOT_STREAM_OPEN)(&input.ops, fileId, 0, openInfo,
                                                            proc) == 0) {
        Slot<VwStreamSectionFn>(table, KELPA_SLOT_STREAM_SECTION)(&input.ops, proc);
        auto read = Slot<VwStreamReadFn>(table, KELPA_SLOT_STREAM_READ);
        // A listing that neither ends nor reports an error is left after 4 calls, which bounds the
        // time of one input.
        for (int call = 0; call < 4 && !listing.ended; ++call) {
            if (read(&input.ops, proc) != 0) {
                break;
            }
        }
        uint8_t save[KELPA_SAVE_POINT_SIZE];
        Slot<VwGetDataFn>(table, KELPA_SLOT_GET_DATA)(save, proc);
        uint32_t entryCount;
        std::memcpy(&entryCount, save + 24, sizeof entryCount);
        auto extract = Slot<VwDoSpecialFn>(table, KELPA_SLOT_DO_SPECIAL);
        uint8_t request[KELPA_REQUEST_SIZE] = {};
        HostStream* out = &output.ops;
        std::memcpy(request + KELPA_REQUEST_OUT_STREAM, &out, sizeof out);
        uint16_t word = 0;
        // The bound is inclusive, to ask for one index past the count as well: with 3 entries the
        // requests are 0, 1, 2 and 3. The limit of 32 keeps an input of many entries quick.
        for (uint32_t index = 0; index <= entryCount && index < 32; ++index) {
            std::memcpy(request + KELPA_REQUEST_INDEX, &index, sizeof index);
            extract(&input.ops, request, &NoProgress, 0, &word, 0, proc);
        }
        // Set only after the loop, since the same request is used again; apart from the stream and
        // the last index it still holds its initial zeros.
        request[KELPA_REQUEST_FLAGS] = KELPA_REQUEST_EXPLICIT_POSITION;
        extract(&input.ops, request, &NoProgress, 0, &word, 0, proc);
    }
    // Runs after a refused open too, so the close is also tried on a session that never opened.
    Slot<VwStreamCloseFn>(table, KELPA_SLOT_STREAM_CLOSE)(&input.ops, proc);
    Slot<VwFreeProcFn>(table, KELPA_SLOT_FREE_PROC)(proc);
    return 0;
}

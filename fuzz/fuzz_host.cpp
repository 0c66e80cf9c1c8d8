/*
 * Plays the host for a fuzzed session: it feeds the input from memory, hashes and counts the
 * output instead of storing it, and receives the listing's routine calls. The fuzzed controls
 * decide which seeks and tells fail, where reads and writes stop short, and what the breaks and
 * progress reports answer. Stream functions recover their object from the stream pointer; the
 * listing routines recover the session from their first user word. The listing routines share
 * session state, so order counts: text begin, charset, characters, field end, with an entry's
 * field data before its break. A broken expectation ends in an abort, which the fuzzer sees as a
 * crash.
 */
#include "fuzz_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelpa::fuzz {

// Does not return, and functions such as NoWrite and NoRead rely on that: they end in this call
// without a return value.
void Fail(const char* what) {
    std::fprintf(stderr, "session check failed: %s\n", what);
    std::abort();
}

namespace {

// The cast adjusts nothing, so the pointer must be the address of a whole InputStream, not of a
// bare HostStream or an output stream.
InputStream* In(HostStream* stream) {
    return reinterpret_cast<InputStream*>(stream);
}
OutputStream* Out(HostStream* stream) {
    return reinterpret_cast<OutputStream*>(stream);
}

// The k-th call (1-based) fails; with bit 7, every call from the k-th on.
bool FailsNow(uint8_t plan, uint32_t call) {
    // Plan 0x03 fails call 3 only, 0x83 fails call 3 and all later ones, and 0x80 fails none
    // because its k is 0.
    const uint32_t k = plan & 0x7Fu;
    return k != 0 && (call == k || ((plan & 0x80u) != 0 && call > k));
}

int32_t Read(HostStream* stream, void* buffer, uint32_t count, uint32_t* got) {
    InputStream* s = In(stream);
    // Raw input is read into the block buffer; the decoder reads compressed input in larger
    // pieces of its own, but never more than 64 KiB at once.
    Check(count <= 65536, "no read of the input is larger than 64 KiB");
    // A seek may have left the position past the end; the test keeps the unsigned subtraction from
    // wrapping to a huge count.
    uint64_t left = s->position < s->size ? s->size - s->position : 0;
    uint64_t n = count < left ? count : left;
    const uint64_t cut = s->controls->cutAt;
    // From position 100 with a cut at 110, a read of 50 gets 10 bytes. The next read starts at the
    // cut itself, so it is no longer shortened and the session can go on.
    if (cut > s->position && cut < s->position + n) {
        n = cut - s->position;
    }
    // With nothing to copy, the position may lie beyond the data, where even forming the source
    // pointer would be invalid.
    if (n != 0) {
        std::memcpy(buffer, s->data + s->position, n);
    }
    s->position += n;
    *got = static_cast<uint32_t>(n);
    // End of input and a shortened read both count as success; only the count in `got` tells the
    // caller.
    return 0;
}

int32_t NoWrite(HostStream*, const void*, uint32_t, uint32_t*) {
    Fail("the input stream is never written");
}

int32_t Seek64(HostStream* stream, uint32_t origin, uint64_t offset) {
    InputStream* s = In(stream);
    Check(origin <= 1, "seeks are from the start or from the current position");
    // The attempt is counted even when it fails, and a failed seek leaves the position as it was.
    if (FailsNow(s->controls->failSeekAt, ++s->seeks)) {
        return 1;
    }
    // Positions past the end are accepted, and later reads there get 0 bytes. The addition is
    // modulo 2^64, so a 64-bit offset of 2^64 - 10 steps back by 10.
    s->position = origin == 0 ? offset : s->position + offset;
    return 0;
}

// Forwarding keeps one count of seeks for both widths, so the planned failure falls on the same
// call number whichever is used. The offset is zero-extended: 0xFFFFFFFF is a long way forward,
// not one byte back.
int32_t Seek(HostStream* stream, uint32_t origin, uint32_t offset) {
    return Seek64(stream, origin, offset);
}

int32_t Tell64(HostStream* stream, uint64_t* position) {
    InputStream* s = In(stream);
    if (FailsNow(s->controls->failTellAt, ++s->tells)) {
        return 1;
    }
    *position = s->position;
    return 0;
}

int32_t Tell(HostStream* stream, uint32_t* position) {
    // Starts at 0 because a failing Tell64 leaves it untouched; the caller then gets position 0
    // together with the failure status.
    uint64_t wide = 0;
    const int32_t status = Tell64(stream, &wide);
    *position = static_cast<uint32_t>(wide);
    return status;
}

// WriteName picks with three bits, so there must be exactly eight names.
const char* const kNames[] = {"input.Z", "archive.tar", "REPORT.z",       ".Z", "a.ZZ",
                              "",        "x",           "deep/dir/file.Z"};

void WriteName(const Controls& c, uint8_t* buffer) {
    const char* name = kNames[c.nameMode & 7u];
    const size_t length = std::strlen(name);
    const bool wide = (c.nameMode & 0x08u) != 0;
    // An empty name has nothing to repeat, and `i % length` below would divide by zero.
    const bool unterminated = (c.nameMode & 0x10u) != 0 && length != 0;
    const size_t unit = wide ? 2 : 1;
    // The zeros serve as the terminator and, for wide names, as the high byte of each unit, which
    // is why only the low bytes are written below.
    std::memset(buffer, 0, KELPA_FILE_NAME_SIZE);
    // An unterminated name is repeated until the buffer is full: 520 bytes take 520 narrow units
    // or 260 wide ones, and no zero unit is left.
    const size_t units = unterminated ? KELPA_FILE_NAME_SIZE / unit : length;
    for (size_t i = 0; i < units && (i + 1) * unit <= KELPA_FILE_NAME_SIZE; ++i) {
        buffer[i * unit] = static_cast<uint8_t>(name[i % length]);
    }
}

int32_t GetInfo(HostStream* stream, uint32_t id, void* buffer) {
    const Controls& c = *In(stream)->controls;
    switch (id) {
    case KELPA_INFO_HAS_SEEK64:
        Check(buffer == nullptr, "GetInfo 24 comes with a null buffer");
        // The status itself is the answer, 0 meaning yes. It is independent of the control bit
        // that empties the 64-bit slots, so a yes can come with null slots.
        return (c.hostMode & 0x02u) != 0 ? 1 : 0;
    case KELPA_INFO_FILE_NAME:
        WriteName(c, static_cast<uint8_t*>(buffer));
        return 0;
    case KELPA_INFO_NAME_KIND: {
        const uint32_t kind = (c.nameMode & 0x08u) != 0 ? KELPA_NAME_KIND_WIDE : 0;
        std::memcpy(buffer, &kind, sizeof kind);
        return 0;
    }
    default:
        Fail("GetInfo asked for an id the filter does not use");
    }
}

int32_t NoRead(HostStream*, void*, uint32_t, uint32_t*) {
    Fail("the output stream is never read");
}

constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// FNV-1a's step for a zero byte is one multiplication by its prime, so a run of zeros is one
// multiplication by a power of it: a sparse entry may write gigabytes of zeros from a small
// input, which a byte at a time takes longer than a run may.
uint64_t PowerOfFnvPrime(uint64_t exponent) {
    // Square and multiply, modulo 2^64 like the hash itself. For exponent 5 (binary 101) it
    // multiplies in the prime's powers 1 and 4, so even a 64-bit exponent takes at most 64 rounds.
    uint64_t power = 1;
    for (uint64_t base = kFnvPrime; exponent != 0; exponent >>= 1, base *= base) {
        if ((exponent & 1) != 0) {
            power *= base;
        }
    }
    return power;
}

// The count of zero bytes that `bytes` begins with, looked at 8 at a time where it can.
uint32_t ZeroRun(const uint8_t* bytes, uint32_t count) {
    uint32_t n = 0;
    for (uint64_t word = 0; n + 8 <= count; n += 8) {
        std::memcpy(&word, bytes + n, sizeof word);
        if (word != 0) {
            break;
        }
    }
    // Finds the exact end inside the word that stopped the loop above, or in the last few bytes.
    // With 11 zeros at the start of 16 bytes, the words give 8 and this loop adds 3.
    while (n < count && bytes[n] == 0) {
        ++n;
    }
    return n;
}

// The FNV-1a hash of what was written before and then these bytes.
uint64_t Hashed(uint64_t hash, const uint8_t* bytes, uint32_t n) {
    // A write of zeros only (a sparse entry's hole) in one comparison: the fuzzer's own
    // instrumentation would weigh on a loop over them.
    static const uint8_t kZeros[8192] = {};
    // The size test keeps the comparison inside kZeros. An empty write also passes here and leaves
    // the hash alone, as the prime to the power 0 is 1.
    if (n <= sizeof kZeros && std::memcmp(bytes, kZeros, n) == 0) {
        return hash * PowerOfFnvPrime(n);
    }
    for (uint32_t i = 0; i < n;) {
        if (bytes[i] != 0) {
            hash = (hash ^ bytes[i]) * kFnvPrime;
            ++i;
            continue;
        }
        // The byte at i is known to be zero, so the run is at least 1 and the loop advances. The
        // result equals hashing byte by byte, so it does not depend on how the output was split
        // into writes.
        const uint32_t zeros = ZeroRun(bytes + i, n - i);
        hash *= PowerOfFnvPrime(zeros);
        i += zeros;
    }
    return hash;
}

int32_t Write(HostStream* stream, const void* buffer, uint32_t count, uint32_t* written) {
    OutputStream* s = Out(stream);
    Check(count != 0 && count <= 8192, "writes carry 1 to 8192 bytes");
    Check(*written == 0, "the count written is 0 before the call");
    // A capped write still reports success: with a limit of 100, a write of 250 takes 100, and the
    // writer must send the rest again. Only accepted bytes enter the hash and the count.
    const uint32_t n = s->writeLimit != 0 && count > s->writeLimit ? s->writeLimit : count;
    s->hash = Hashed(s->hash, static_cast<const uint8_t*>(buffer), n);
    s->bytes += n;
    ++s->writes;
    *written = n;
    return 0;
}

// The output is a file that seeks forward: a sparse entry passes over its holes that way, and
// a hole sought over hashes as the zeros a file then reads there.
int32_t OutSeek64(HostStream* stream, uint32_t origin, uint64_t offset) {
    OutputStream* s = Out(stream);
    // The hash can only be carried forward, so a seek to an absolute place could not be reflected
    // in it.
    Check(origin == 1, "the output stream is only sought forward from where it stands");
    // Seeking over 4096 bytes leaves the same hash and byte count as writing 4096 zeros; only the
    // number of writes differs.
    s->hash *= PowerOfFnvPrime(offset);
    s->bytes += offset;
    return 0;
}

int32_t OutSeek(HostStream* stream, uint32_t origin, uint32_t offset) {
    return OutSeek64(stream, origin, offset);
}

int32_t OutTell64(HostStream* stream, uint64_t* position) {
    *position = Out(stream)->bytes;
    return 0;
}

int32_t OutTell(HostStream* stream, uint32_t* position) {
    *position = static_cast<uint32_t>(Out(stream)->bytes);
    return 0;
}

int32_t OutGetInfo(HostStream*, uint32_t id, void*) {
    return id == KELPA_INFO_HAS_SEEK64 ? 0 : 1;
}

// The first user word must hold the address of a live Session. Checking the second before the cast
// is used catches calls whose trailing arguments are out of place.
Session* From(uint64_t user1, uint64_t user2) {
    Check(user2 == kUser2, "every routine gets the host's second user word last");
    return reinterpret_cast<Session*>(user1);
}

// --- The output routines, each of its own type ---

constexpr uint32_t kFirstHighSurrogate = 0xD800;
constexpr uint32_t kFirstLowSurrogate = 0xDC00;
constexpr uint32_t kLastLowSurrogate = 0xDFFF;

// Surrogate checking is off until OutCharset announces Unicode, so the charset has to come after
// this call.
int32_t OutTextBegin(uint64_t u1, uint64_t u2) {
    Session* s = From(u1, u2);
    s->unicodeText = false;
    s->highSurrogatePending = false;
    return 0;
}
// Text read from UTF-8 comes as Unicode codes, a character past 16 bits as a surrogate pair:
// whatever the bytes, no surrogate is ever sent without its other half.
int32_t OutChar(uint32_t code, uint64_t u1, uint64_t u2) {
    Session* s = From(u1, u2);
    Check(code <= 0xFFFF, "character codes are 16-bit");
    if (s->unicodeText) {
        const bool high = code >= kFirstHighSurrogate && code < kFirstLowSurrogate;
        const bool low = code >= kFirstLowSurrogate && code <= kLastLowSurrogate;
        // One comparison covers both faults. 0xD83D then 0xDE00 passes; a low half with nothing
        // pending fails, and so does a high half followed by anything but a low one.
        Check(low == s->highSurrogatePending, "a surrogate without its other half");
        s->highSurrogatePending = high;
    }
    return 0;
}
int32_t OutFieldEnd(uint32_t code, uint64_t u1, uint64_t u2) {
    Session* s = From(u1, u2);
    Check(code == 13, "a field ends with 13");
    Check(!s->highSurrogatePending, "a text ends in a high surrogate");
    s->unicodeText = false;
    return 0;
}
int32_t OutBreak(uint32_t type, uint32_t zero, uint64_t u1, uint64_t u2) {
    Session* s = From(u1, u2);
    Check(zero == 0, "a break's second argument is 0");
    Check(s->extraction == nullptr, "no break during an extraction");
    switch (type) {
    case KELPA_BREAK_ENTRY_END: {
        // An entry without a position record stores nothing, but the index still advances, so
        // later positions stay under their own entry's number.
        if (s->positionSeen) {
            s->positions[s->nextIndex] = s->lastPosition;
        }
        ++s->nextIndex;
        s->positionSeen = false;
        s->fieldData = 0;
        // Numbering starts at 0 and the answers repeat every 16 breaks: 0x0005 answers 1 to breaks
        // 0, 2, 16 and 18.
        const uint32_t n = s->entryBreaks++;
        return (s->controls->entryBreakAnswers >> (n % 16)) & 1;
    }
    case KELPA_BREAK_CHECKPOINT: {
        Check(!s->singleFile, "checkpoints come only in TAR listings");
        const uint32_t n = s->checkpoints++;
        return (s->controls->checkpointAnswers >> (n % 8)) & 1;
    }
    case KELPA_BREAK_LISTING_END:
        s->listingEnded = true;
        return 0;
    default:
        Fail("a break type outside 2, 5 and 9");
    }
}
int32_t OutFieldData(const void* value, uint64_t u1, uint64_t u2) {
    Session* s = From(u1, u2);
    Check(value != nullptr, "field data has a value");
    ++s->fieldData;
    // The position record is the third value of a TAR entry, the first of a single file; the
    // count starts again at each entry's break, so a host without breaks cannot tell.
    if (SeesBreaks(*s->controls) && s->fieldData == (s->singleFile ? 1u : 3u)) {
        uint8_t record[16];
        // Copied bytewise because a void pointer promises no alignment. The record is an 8-byte
        // length that counts itself, then two 4-byte halves: 8 + 4 + 4 = 16.
        std::memcpy(record, value, sizeof record);
        uint64_t length;
        std::memcpy(&length, record, sizeof length);
        Check(length == 16, "a position record says it is 16 bytes long");
        std::memcpy(&s->lastPosition.first, record + 8, 4);
        std::memcpy(&s->lastPosition.second, record + 12, 4);
        // The position is only held here; the entry's break files it under the entry's index.
        s->positionSeen = true;
    }
    return 0;
}
int32_t NoArguments(uint64_t u1, uint64_t u2) {
    From(u1, u2);
    return 0;
}
int32_t ThreeNumbers(uint32_t, uint32_t, uint32_t, uint64_t u1, uint64_t u2) {
    From(u1, u2);
    return 0;
}
int32_t OutSectionName(const char* name, uint64_t u1, uint64_t u2) {
    From(u1, u2);
    Check(std::strcmp(name, "Archive Section") == 0, "the section's name");
    return 0;
}
int32_t OutReportError(uint32_t code, uint64_t u1, uint64_t u2) {
    From(u1, u2);
    Check(code == KELPA_ERROR_READ || code == KELPA_ERROR_OPTION_REFUSES_COMPRESSED ||
              code == KELPA_ERROR_BEYOND_REACH || code == KELPA_ERROR_DAMAGED_HEADER ||
              code == KELPA_ERROR_DAMAGED_RECORDS || code == KELPA_ERROR_DAMAGED_STREAM ||
              code == KELPA_ERROR_NO_REQUEST,
          "an error code outside 9, 270, 271, 272, 273, 274 and 461");
    return 0;
}
int32_t OutCharset(uint32_t charset, uint64_t u1, uint64_t u2) {
    // Any charset other than Unicode turns the surrogate check off, since its codes are not UTF-16
    // units.
    From(u1, u2)->unicodeText = charset == KELPA_CHARSET_UNICODE;
    return 0;
}
int32_t OutFieldAttr(uint32_t, uint32_t, uint32_t, uint32_t, uint64_t u1, uint64_t u2) {
    From(u1, u2);
    return 0;
}

// Registration takes a single pointer type for all routines. Each must be cast back to its exact
// type before it is called, so a signature changed here must change at the caller too.
template <typename Fn> void (*AsRoutine(Fn* fn))(void) {
    return reinterpret_cast<void (*)(void)>(fn);
}

} // namespace

// The slots are filled by position, so their order must match the stream's declaration. The bytes
// and the controls are kept by pointer and must outlive the stream.
InputStream::InputStream(const uint8_t* bytes, size_t count, const Controls& c)
    : ops{nullptr, &Read, &NoWrite, &Seek, &Tell, &GetInfo, nullptr, &Seek64, &Tell64}, data(bytes),
      size(count), controls(&c) {
    // The 32-bit Seek and Tell stay and run the same code, so failure plans work on such a host as
    // well.
    if ((c.hostMode & 0x01u) != 0) {
        ops.Seek64 = nullptr;
        ops.Tell64 = nullptr;
    }
}

OutputStream::OutputStream(uint32_t limit)
    : ops{nullptr,     &NoRead, &Write,     &OutSeek,  &OutTell,
          &OutGetInfo, nullptr, &OutSeek64, &OutTell64},
      writeLimit(limit) {}

// Hash and byte count stand in for the output itself. Progress must match report by report, so the
// same percentages in another order count as a difference.
bool SameOutcome(const Extraction& a, const Extraction& b) {
    return a.result == b.result && a.word == b.word && a.bytes == b.bytes && a.hash == b.hash &&
           a.progress == b.progress;
}

// The session is read only for its host mode and is not registered here; the routines get it
// through their user words. Without OutBreak, no entry positions are filed and the end of the
// listing is not noted.
void InstallRoutines(VwSetSoRtnFn setSoRtn, Session* session, void* proc) {
    const uint8_t mode = session->controls->hostMode;
    if ((mode & 0x08u) != 0) {
        return;
    }
    setSoRtn(KELPA_OUT_CHAR, AsRoutine(&OutChar), proc);
    setSoRtn(KELPA_OUT_FIELD_END, AsRoutine(&OutFieldEnd), proc);
    if ((mode & 0x04u) == 0) {
        setSoRtn(KELPA_OUT_BREAK, AsRoutine(&OutBreak), proc);
    }
    setSoRtn(KELPA_OUT_FIELD_DATA, AsRoutine(&OutFieldData), proc);
    setSoRtn(KELPA_OUT_FIELDS_BEGIN, AsRoutine(&NoArguments), proc);
    setSoRtn(KELPA_OUT_FIELDS_END, AsRoutine(&NoArguments), proc);
    setSoRtn(KELPA_OUT_SECTION_TYPE, AsRoutine(&ThreeNumbers), proc);
    setSoRtn(KELPA_OUT_SECTION_NAME, AsRoutine(&OutSectionName), proc);
    setSoRtn(KELPA_OUT_REPORT_ERROR, AsRoutine(&OutReportError), proc);
    setSoRtn(KELPA_OUT_CHARSET, AsRoutine(&OutCharset), proc);
    setSoRtn(KELPA_OUT_FIELD_ATTR, AsRoutine(&OutFieldAttr), proc);
    setSoRtn(KELPA_OUT_FIELD_DEF, AsRoutine(&ThreeNumbers), proc);
    setSoRtn(KELPA_OUT_FIELD_FORMAT, AsRoutine(&ThreeNumbers), proc);
    setSoRtn(KELPA_OUT_TEXT_BEGIN, AsRoutine(&OutTextBegin), proc);
}

int32_t Progress(uint64_t context, uint32_t percent) {
    Session* s = reinterpret_cast<Session*>(context);
    Check(s->extraction != nullptr, "progress comes only during an extraction");
    Check(percent <= 100, "progress is a percentage");
    std::vector<uint32_t>& seen = s->extraction->progress;
    // Equal percentages in a row are allowed. The comparison covers one extraction, as each keeps
    // its own list.
    Check(seen.empty() || seen.back() <= percent, "progress never goes back");
    seen.push_back(percent);
    ++s->progressReports;
    const uint32_t cancelAt = s->controls->cancelAt;
    // The counter belongs to the session, not the extraction, and each multiple cancels: with
    // cancelAt 5, reports 5, 10 and 15 do, even when they fall in different extractions.
    return cancelAt != 0 && s->progressReports % cancelAt == 0 ? 1 : 0;
}

} // namespace kelpa::fuzz

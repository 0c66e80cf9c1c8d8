/*
 * Runs one filter session over one archive, from opening the input to freeing the filter's record.
 * Open brings the input into seekable form, picks a file id from its first bytes, allocates the
 * record and passes both to the filter. The section, listing, notes and extraction calls then work
 * on that same record and input, so they need an Open that succeeded. A pipe, device or standard
 * input is first copied to a temporary file, and such a session has no archive path to compare
 * output files with.
 */
#include "archive_session.h"

#include "filter_errors.h"
#include "input_spool.h"
#include "native_path.h"
#include "safe_file.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kelpa::host {
namespace {

constexpr unsigned char kCompressMagic[2] = {0x1F, 0x9D};
constexpr size_t kOpenInfoSize = 64;
constexpr const char* kStandardInput = "-";
constexpr const char* kStandardInputName = "stdin";
constexpr const char* kStandardInputLabel = "standard input";

// Compressions that the filter does not read, named by their magic bytes so that the user
// learns what the file is rather than that it is "not a TAR archive".
struct Magic {
    const char* name;
    // Only this many of the bytes are compared; the rest of the array is zero filling.
    size_t length;
    unsigned char bytes[6];
};
constexpr Magic kForeignCompressions[] = {
    {"gzip", 2, {0x1F, 0x8B}},
    {"bzip2", 3, {'B', 'Z', 'h'}},
    {"xz", 6, {0xFD, '7', 'z', 'X', 'Z', 0x00}},
    {"zstd", 4, {0x28, 0xB5, 0x2F, 0xFD}},
};
// Must cover the longest entry above: xz needs all 6 bytes, and with fewer peeked it would never
// match.
constexpr size_t kMagicBytes = 6;

const char* ForeignCompression(const unsigned char* bytes, size_t count) {
    for (const Magic& magic : kForeignCompressions) {
        if (count >= magic.length && std::memcmp(bytes, magic.bytes, magic.length) == 0) {
            return magic.name;
        }
    }
    return nullptr;
}

bool IsRegularFile(const std::string& path) {
    // With an error code the query does not throw. A path that cannot be examined counts as not
    // regular, and the open that follows then reports the cause.
    std::error_code ignored;
    return std::filesystem::is_regular_file(NativePath(path), ignored);
}

} // namespace

// One byte, or none, is too little for the magic and gives the TAR id.
uint16_t FileIdFromContent(const unsigned char* bytes, size_t count) {
    return count >= 2 && bytes[0] == kCompressMagic[0] && bytes[1] == kCompressMagic[1]
               ? KELPA_FILE_ID_COMPRESS
               : KELPA_FILE_ID_TAR;
}

ArchiveSession::ArchiveSession(const FilterApi& api) : api_(api) {}

ArchiveSession::~ArchiveSession() {
    if (proc_ != nullptr) {
        // Also after a failed open: the filter frees what the open had allocated.
        if (opened_) {
            api_.close(input_.host(), proc_);
        }
        api_.freeProc(proc_);
    }
}

bool ArchiveSession::Open(const std::string& path, uint32_t charset, std::string& error) {
    std::error_code ignored;
    if (std::filesystem::is_directory(NativePath(path), ignored)) {
        error = path + ": is a folder, not an archive";
        return false;
    }
    const std::string& shown = path;
    if (!OpenInput(path)) {
        // Turned into text at once, because the calls that build the message below may change
        // errno.
        std::string cause = std::strerror(errno);
        error = shown + ": cannot " +
                (spooled_ ? "copy it to a temporary file in " + TemporaryFolder() + ": "
                          : std::string("open: ")) +
                cause;
        return false;
    }
    unsigned char magic[kMagicBytes] = {};
    input_.BufferReads();
    size_t got = input_.Peek(magic, sizeof magic);
    if (got == 0) {
        error = shown + ": empty file";
        return false;
    }
    fileId_ = FileIdFromContent(magic, got);
    inputSize_ = input_.Size();

    proc_ = api_.allocProc();
    if (proc_ == nullptr) {
        error = path + ": the filter could not allocate its stream record";
        return false;
    }
    void* record = nullptr;
    api_.localUp(proc_, &record, proc_);
    // Goes in after the record exists and before the filter's open call.
    recorder_.Install(api_, proc_);

    charset_ = charset;
    std::array<unsigned char, kOpenInfoSize> openInfo{};
    std::memcpy(openInfo.data() + KELPA_OPEN_INFO_CHARSET, &charset, sizeof charset);
    // Set before the call, so that the destructor closes the stream whether or not the open
    // succeeds.
    opened_ = true;
    int32_t result = api_.open(input_.host(), fileId_, 0, openInfo.data(), proc_);
    // The type name is read up to its NUL; a zero in the last byte keeps that read inside the 64
    // bytes.
    openInfo.back() = 0;
    typeName_.assign(reinterpret_cast<const char*>(openInfo.data() + KELPA_OPEN_INFO_TYPE_NAME));
    if (result != KELPA_OPEN_OK) {
        // A gzip file, for example, gets the TAR id, and if the filter answers with a mismatch the
        // message names gzip. Any other result keeps its own error text.
        const char* foreign = ForeignCompression(magic, got);
        error = shown + ": " +
                (result == KELPA_OPEN_MISMATCH && foreign != nullptr
                     ? std::string(foreign) + "-compressed: kelpa reads TAR and .Z (open error " +
                           std::to_string(result) + ")"
                     : OpenErrorText(result));
        return false;
    }
    return true;
}

bool ArchiveSession::OpenInput(const std::string& path) {
    if (path == kStandardInput) {
        spooled_ = true;
        return SpoolInput(stdin, kStandardInputName, kStandardInputLabel);
    }
    if (IsRegularFile(path)) {
        // Set only for a regular file. It stays empty for spooled input, which makes both
        // IsTheArchive checks answer false.
        path_ = path;
        archive_ = FileIdentity(path);
        return input_.OpenForReading(path);
    }
    // A FIFO or a device: read once, in order, into a file the filter can seek in.
#ifdef _WIN32
    std::FILE* stream = _wfopen(NativePath(path).c_str(), L"rb");
#else
    std::FILE* stream = std::fopen(path.c_str(), "rb");
#endif
    if (stream == nullptr) {
        return false;
    }
    // Set only once the stream is open, so that Open words a failed fopen as "open" and a later
    // failure as a failed copy.
    spooled_ = true;
    bool spooled = SpoolInput(stream, path, path);
    std::fclose(stream);
    return spooled;
}

bool ArchiveSession::SpoolInput(std::FILE* from, const std::string& name,
                                const std::string& label) {
    std::FILE* spool = SpoolToTemporaryFile(from, label);
    if (spool == nullptr) {
        return false;
    }
    input_.Adopt(spool, name);
    return true;
}

bool ArchiveSession::IsTheArchive(const std::string& path) const {
    return !path_.empty() && archive_.Is(path);
}

bool ArchiveSession::IsTheArchive(uint64_t device, uint64_t file) const {
    return !path_.empty() && archive_.Is(device, file);
}

// With an input of 1024 bytes, position 1023 is Before, 1024 is Reached and 1025 is Passed.
InputEnd ArchiveSession::ReadingEnd() const {
    uint64_t at = input_.Position();
    return at > inputSize_    ? InputEnd::Passed
           : at == inputSize_ ? InputEnd::Reached
                              : InputEnd::Before;
}

uint32_t ArchiveSession::InputPercent() const {
    // Rounds down: position 512 of 2048 gives 25. A position past the end gives more than 100.
    return inputSize_ == 0 ? 0 : static_cast<uint32_t>(input_.Position() * 100 / inputSize_);
}

// When it returns false, *notes is left as it was.
bool ArchiveSession::Notes(ListingNotes* notes) const {
    if (api_.listingNotes == nullptr || proc_ == nullptr) {
        return false;
    }
    std::array<unsigned char, KELPA_LISTING_NOTES_SIZE> record{};
    api_.listingNotes(record.data(), proc_);
    *notes = ReadListingNotes(record.data());
    return true;
}

void ArchiveSession::DescribeSection() {
    api_.section(input_.host(), proc_);
}

int32_t ArchiveSession::ListingCall() {
    return api_.read(input_.host(), proc_);
}

ExtractOutcome ArchiveSession::Extract(const EntryRef& entry, HostStream* out,
                                       ProgressProc progress, uint64_t context) {
    // Zeroed, so an extraction by index carries no flags and one by position has index 0.
    std::array<unsigned char, KELPA_REQUEST_SIZE> request{};
    // Copies the pointer itself into the request, not the stream it points to.
    std::memcpy(request.data() + KELPA_REQUEST_OUT_STREAM, &out, sizeof out);
    if (entry.byPosition) {
        request[KELPA_REQUEST_FLAGS] = KELPA_REQUEST_EXPLICIT_POSITION;
        std::memcpy(request.data() + KELPA_REQUEST_RESTART, &entry.restart, sizeof entry.restart);
        std::memcpy(request.data() + KELPA_REQUEST_LOGICAL, &entry.logical, sizeof entry.logical);
    } else {
        std::memcpy(request.data() + KELPA_REQUEST_INDEX, &entry.index, sizeof entry.index);
    }
    ExtractOutcome outcome;
    // Judge the result together with the word: the copy is complete only when both are 0.
    outcome.result =
        api_.doSpecial(input_.host(), request.data(), progress, context, &outcome.word, 0, proc_);
    return outcome;
}

} // namespace kelpa::host

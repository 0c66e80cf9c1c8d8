#include "archive_session.h"

#include "filter_errors.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kelpa::host {
namespace {

constexpr unsigned char kCompressMagic[2] = {0x1F, 0x9D};
constexpr size_t kOpenInfoSize = 64;

} // namespace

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
    if (std::filesystem::is_directory(path, ignored)) {
        error = path + ": is a folder, not an archive";
        return false;
    }
    if (!input_.OpenForReading(path)) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    unsigned char magic[2] = {0, 0};
    size_t got = std::fread(magic, 1, sizeof magic, input_.file);
    fileId_ = FileIdFromContent(magic, got);

    proc_ = api_.allocProc();
    if (proc_ == nullptr) {
        error = path + ": the filter could not allocate its stream record";
        return false;
    }
    void* record = nullptr;
    api_.localUp(proc_, &record, proc_);
    recorder_.Install(api_, proc_);

    charset_ = charset;
    std::array<unsigned char, kOpenInfoSize> openInfo{};
    std::memcpy(openInfo.data() + KELPA_OPEN_INFO_CHARSET, &charset, sizeof charset);
    opened_ = true;
    int32_t result = api_.open(input_.host(), fileId_, 0, openInfo.data(), proc_);
    openInfo.back() = 0;
    typeName_.assign(reinterpret_cast<const char*>(openInfo.data() + KELPA_OPEN_INFO_TYPE_NAME));
    if (result != KELPA_OPEN_OK) {
        error = path + ": " + OpenErrorText(result);
        return false;
    }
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
    std::array<unsigned char, KELPA_REQUEST_SIZE> request{};
    std::memcpy(request.data() + KELPA_REQUEST_OUT_STREAM, &out, sizeof out);
    if (entry.byPosition) {
        request[KELPA_REQUEST_FLAGS] = KELPA_REQUEST_EXPLICIT_POSITION;
        std::memcpy(request.data() + KELPA_REQUEST_RESTART, &entry.restart, sizeof entry.restart);
        std::memcpy(request.data() + KELPA_REQUEST_LOGICAL, &entry.logical, sizeof entry.logical);
    } else {
        std::memcpy(request.data() + KELPA_REQUEST_INDEX, &entry.index, sizeof entry.index);
    }
    ExtractOutcome outcome;
    outcome.result =
        api_.doSpecial(input_.host(), request.data(), progress, context, &outcome.word, 0, proc_);
    return outcome;
}

} // namespace kelpa::host

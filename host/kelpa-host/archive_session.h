// One archive opened through the filter: the per-stream record, the input stream, the installed
// routines, and the calls of a host session (open, section, listing, extraction) made through
// the entry-point table alone.
#pragma once

#include "file_stream.h"
#include "filter_library.h"
#include "host_routines.h"
#include "listing_notes.h"
#include "safe_file.h"

#include <cstdint>
#include <string>

namespace kelpa::host {

// The file id a host passes for these first bytes: the compress magic, or else TAR.
uint16_t FileIdFromContent(const unsigned char* bytes, size_t count);

// Which entry an extraction takes: by listing index, or by an explicit position record.
struct EntryRef {
    bool byPosition = false;
    bool listed = false; // the position record of listed entry `index`: fails as that entry
    uint32_t index = 0;
    uint32_t restart = 0;
    uint32_t logical = 0;
    uint64_t size = 0; // as listed, when hasSize: what a copy cut short says it lacks
    bool hasSize = false;
};

// Where the filter's reading stands against the end of the input.
enum class InputEnd { Before, Reached, Passed };

struct ExtractOutcome {
    int32_t result = -1;    // VwDoSpecial's result
    uint16_t word = 0xFFFF; // its result word: 0 copied, 1 failed or cancelled
};

class ArchiveSession {
public:
    explicit ArchiveSession(const FilterApi& api);
    ~ArchiveSession();
    ArchiveSession(const ArchiveSession&) = delete;
    ArchiveSession& operator=(const ArchiveSession&) = delete;

    // Opens the file and the filter's stream over it; "-" is standard input. Standard input, a
    // FIFO and any other file that is not a regular file are first copied to a temporary file,
    // since the filter seeks. On failure returns false with a one-line reason in `error`.
    bool Open(const std::string& path, uint32_t charset, std::string& error);
    void DescribeSection();
    // One listing call; 0 when it ended normally or was stopped by this host, 1 on an error.
    int32_t ListingCall();
    ExtractOutcome Extract(const EntryRef& entry, HostStream* out, ProgressProc progress,
                           uint64_t context);

    OutputRecorder& recorder() { return recorder_; }
    const OutputRecorder& recorder() const { return recorder_; }
    const std::string& typeName() const { return typeName_; }
    // Whether the archive can be opened again by its name: not standard input or a pipe, which
    // were read into a temporary copy.
    bool CanReopen() const { return !path_.empty(); }
    // Whether `path` names the archive file itself (also through a link).
    bool IsTheArchive(const std::string& path) const;
    // The same for the file of this device and number.
    bool IsTheArchive(uint64_t device, uint64_t file) const;
    // How far the filter has read into the input, in percent; the bytes it has read.
    uint32_t InputPercent() const;
    InputEnd ReadingEnd() const;
    uint64_t inputSize() const { return inputSize_; }
    // The filter's notes of the listing as they stand; false from a filter without them.
    bool Notes(ListingNotes* notes) const;
    uint64_t bytesRead() const { return input_.bytesRead; }
    uint16_t fileId() const { return fileId_; }
    uint32_t charset() const { return charset_; }

private:
    bool OpenInput(const std::string& path);
    // Reads `from` into a temporary file that becomes the input; `name` is what the filter is
    // told, `label` what the progress line shows.
    bool SpoolInput(std::FILE* from, const std::string& name, const std::string& label);

    const FilterApi& api_;
    std::string path_; // empty for an input read through a temporary copy
    FileIdentity archive_;
    bool spooled_ = false;
    uint64_t inputSize_ = 0;
    void* proc_ = nullptr;
    bool opened_ = false;
    FileStream input_;
    OutputRecorder recorder_;
    std::string typeName_;
    uint16_t fileId_ = 0;
    uint32_t charset_ = 0;
};

} // namespace kelpa::host

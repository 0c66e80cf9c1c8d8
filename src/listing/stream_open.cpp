// Opening a stream: the checks that the input is what the host says it is, the stream's buffers,
// and the archive kind, decided once from the first 512 bytes of the LogicalStream.
#include "decode/block_reader.h"
#include "decode/lzw_decoder.h"
#include "decode/reader_buffers.h"
#include "interface/file_types.h"
#include "interface/host_stream.h"
#include "interface/routines.h"
#include "listing/stream_buffers.h"
#include "tar/archive_kind.h"
#include "tar/archive_walk.h"
#include "tar/entry_records.h"
#include "tar/tar_header.h"

#include <cstring>

namespace kelpa {
namespace {

// What the open writes into the host's OpenInfo.
constexpr uint32_t kOpenInfoOpened = 5;

uint32_t LoadU32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

const char* TypeNameOf(uint16_t fileId) {
    for (const FileType& type : kFileTypeTable) {
        if (type.fileId == fileId) {
            return type.typeName;
        }
    }
    return "";
}

void WriteTypeName(uint8_t* openInfo, uint16_t fileIdOfName) {
    const char* name = TypeNameOf(fileIdOfName);
    std::memcpy(openInfo + KELPA_OPEN_INFO_TYPE_NAME, name, std::strlen(name) + 1);
}

// The character set at +8 wins; +4 is read only when +8 is 0.
uint32_t CharsetOf(const uint8_t* openInfo) {
    uint32_t charset = LoadU32(openInfo + KELPA_OPEN_INFO_CHARSET);
    return charset != 0 ? charset : LoadU32(openInfo + KELPA_OPEN_INFO_CHARSET_FALLBACK);
}

int32_t OpenCompressed(FilterProc* fp, uint8_t* openInfo) {
    if (!ReadCompressHeader(fp)) {
        return KELPA_OPEN_MISMATCH;
    }
    fp->listing.save.nextRestart = InputOffset(fp);
    fp->listing.save.nextLogical = 0;
    // The first codes, taken as plain 9-bit numbers, must each stay within what the table could
    // hold by then. Nothing is decoded: the open seeks back and resets the decoder afterwards.
    // Codes past those limits are damage or no compressed stream at all: such an input opens
    // only as the archive its sound headers show, past the damage (a cut within the first record
    // of a .tar.Z loses none of the files past the next restart point).
    const bool plausible = FirstCodesPlausible(fp);
    MarkInputCompressed(fp);
    if (AllocStreamBuffers(fp) != Outcome::kOk) {
        return KELPA_OPEN_NO_MEMORY;
    }
    LoadWorkingPointers(fp);
    // restartOffset is still 0, so this seeks back to just after the header and resets the
    // decoder: nothing the pre-scan read survives.
    if (DetectArchiveKind(static_cast<uint32_t>(fp->listing.save.nextRestart),
                          static_cast<uint32_t>(fp->listing.save.nextLogical),
                          fp) != Outcome::kOk ||
        (!plausible && fp->tar.archiveKind == kSingleCompressedFile)) {
        ClearWorkingPointers(fp);
        return KELPA_OPEN_MISMATCH;
    }
    WriteTypeName(openInfo, fp->tar.archiveKind == kSingleCompressedFile ? KELPA_FILE_ID_COMPRESS
                                                                         : KELPA_FILE_ID_TAR);
    return KELPA_OPEN_OK;
}

int32_t OpenTar(FilterProc* fp, uint8_t* openInfo) {
    fp->listing.save.nextRestart = InputOffset(fp);
    fp->listing.save.nextLogical = 0;
    if (AllocStreamBuffers(fp) != Outcome::kOk) {
        return KELPA_OPEN_NO_MEMORY;
    }
    LoadWorkingPointers(fp);
    // The reader already stands at (0, 0), where the seek to the start left the input.
    if (DetectArchiveKind(static_cast<uint32_t>(fp->listing.save.nextRestart),
                          static_cast<uint32_t>(fp->listing.save.nextLogical),
                          fp) != Outcome::kOk ||
        fp->tar.archiveKind == kSingleCompressedFile) {
        ClearWorkingPointers(fp);
        return KELPA_OPEN_MISMATCH;
    }
    WriteTypeName(openInfo, KELPA_FILE_ID_TAR);
    return KELPA_OPEN_OK;
}

// The host writes the name into all 520 bytes as it likes; the last byte (and for a wide name
// the last unit) is forced to 0, so that nothing measuring or converting it runs past the field.
void FetchFileName(FilterProc* fp) {
    HostFileName(fp->reader.inStream, fp->listing.fileName);
    fp->listing.fileName[kFileNameSize - 1] = '\0';
    if (HostNameIsWide(fp->reader.inStream)) {
        fp->listing.fileName[kFileNameSize - 2] = '\0';
        (void)UTswstrcpy(fp->listing.fileName, fp->listing.fileName);
    }
}

int32_t FinishOpen(FilterProc* fp, uint8_t* openInfo) {
    uint32_t opened = kOpenInfoOpened;
    std::memcpy(openInfo, &opened, sizeof opened);
    FetchFileName(fp);
    PlaceCursorAtStart(&fp->tar.walk, fp);
    ClearWorkingPointers(fp);
    return AllocEntryStorage(&fp->tar.entry) == Outcome::kOk ? KELPA_OPEN_OK : KELPA_OPEN_NO_MEMORY;
}

} // namespace
} // namespace kelpa

extern "C" int32_t VwStreamOpen(HostStream* in, uint16_t fileId, uint64_t unused, void* openInfo,
                                void* proc) {
    (void)unused;
    using namespace kelpa;
    FilterProc* fp = AsFilterProc(proc);
    auto* info = static_cast<uint8_t*>(openInfo);
    std::memset(fp, 0, kFilterStateSize);
    fp->listing.charset = CharsetOf(info);
    OutCharset(fp, fp->listing.charset);
    // A stream that cannot be put at its start is not read: every later read relies on the
    // stream standing where the reader says it does.
    const bool atStart = OpenInputStream(in, fp) == Outcome::kOk;
    fp->listing.fileId = fileId;
    int32_t result = KELPA_OPEN_UNKNOWN_TYPE;
    if (fileId == KELPA_FILE_ID_COMPRESS) {
        result = atStart ? OpenCompressed(fp, info) : KELPA_OPEN_MISMATCH;
    } else if (fileId == KELPA_FILE_ID_TAR) {
        result = atStart ? OpenTar(fp, info) : KELPA_OPEN_MISMATCH;
    }
    return result == KELPA_OPEN_OK ? FinishOpen(fp, info) : result;
}

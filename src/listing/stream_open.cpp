// Opening a stream: the checks that the input is what the host says it is, the stream's buffers,
// and the archive kind, decided once from the first 512 bytes of the LogicalStream.
#include "listing/stream_open.h"

#include "decode/block_reader.h"
#include "decode/lzw_decoder.h"
#include "decode/lzw_prescan.h"
#include "decode/reader_buffers.h"
#include "interface/file_types.h"
#include "interface/host_stream.h"
#include "interface/routines.h"
#include "listing/stream_buffers.h"
#include "tar/entry_records.h"
#include "tar/tar_header.h"

#include <cstring>

namespace kelpa {
namespace {

// The compress header: two magic bytes, then a flag byte holding block mode and the widest code.
constexpr uint8_t kCompressMagic0 = 0x1F;
constexpr uint8_t kCompressMagic1 = 0x9D;
// Bits no compress writer sets; a file with either is something else.
constexpr uint8_t kReservedFlags = 0x60;
constexpr uint16_t kMinCodeBits = 9;
constexpr uint16_t kMaxCodeBits = 16;

// The six bytes that mark a ustar header; "ustar  " (two spaces) is the old GNU layout.
constexpr size_t kUstarMagicOffset = 257;
constexpr char kUstarMagic[6] = {'u', 's', 't', 'a', 'r', '\0'};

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

bool HeaderAcceptable(const uint8_t magic[2], uint8_t flags, uint16_t maxBits) {
    return magic[0] == kCompressMagic0 && magic[1] == kCompressMagic1 && maxBits >= kMinCodeBits &&
           maxBits <= kMaxCodeBits && (flags & kReservedFlags) == 0;
}

// Reads and checks the 3-byte header; false when the input is no compress stream.
bool ReadCompressHeader(FilterProc* fp) {
    uint8_t magic[2] = {0, 0};
    uint8_t flags = 0;
    uint32_t got = ReadInputBytes(magic, sizeof magic, fp);
    got += ReadInputBytes(&flags, sizeof flags, fp);
    if (got < sizeof magic + sizeof flags) {
        return false;
    }
    fp->reader.compressFlags = flags;
    return HeaderAcceptable(magic, flags, flags & kCompressMaxBitsMask);
}

int32_t OpenCompressed(FilterProc* fp, uint8_t* openInfo) {
    if (!ReadCompressHeader(fp)) {
        return KELPA_OPEN_MISMATCH;
    }
    fp->listing.save.nextRestart = InputOffset(fp);
    fp->listing.save.nextLogical = 0;
    // The first codes, taken as plain 9-bit numbers, must each stay within what the table could
    // hold by then. Nothing is decoded: the open seeks back and resets the decoder afterwards.
    if (!FirstCodesPlausible(fp)) {
        return KELPA_OPEN_MISMATCH;
    }
    fp->reader.compressed = 1;
    if (AllocStreamBuffers(fp) != 0) {
        return KELPA_OPEN_NO_MEMORY;
    }
    LoadWorkingPointers(fp);
    // restartOffset is still 0, so this seeks back to just after the header and resets the
    // decoder: nothing the pre-scan read survives.
    if (DetectArchiveKind(static_cast<uint32_t>(fp->listing.save.nextRestart),
                          static_cast<uint32_t>(fp->listing.save.nextLogical), fp) != 0) {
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
    fp->reader.compressed = 0;
    if (AllocStreamBuffers(fp) != 0) {
        return KELPA_OPEN_NO_MEMORY;
    }
    LoadWorkingPointers(fp);
    // The reader already stands at (0, 0), where the seek to the start left the input.
    if (DetectArchiveKind(static_cast<uint32_t>(fp->listing.save.nextRestart),
                          static_cast<uint32_t>(fp->listing.save.nextLogical), fp) != 0 ||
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
    fp->tar.headerRestart = 0;
    fp->tar.headerLogical = 0;
    fp->tar.dataSkipped = 0;
    ClearWorkingPointers(fp);
    return AllocEntryStorage(&fp->tar.entry) ? KELPA_OPEN_OK : KELPA_OPEN_NO_MEMORY;
}

// An empty archive is its end blocks, padded with zeros to the writers' usual 10240-byte record.
// A compressed disk image or ISO also starts with zero blocks, but goes on past them: only an
// input that is zeros to its end within that record is taken for an empty archive. Called just
// after the first block was read. Bad compressed data after the first block makes the input one
// compressed file here; its extraction reports the failure.
constexpr uint32_t kUsualRecordSize = 10240;

bool OnlyZerosToTheEndOfTheRecord(FilterProc* fp) {
    bool zeros = true;
    for (uint32_t read = kTarBlockSize; zeros && fp->reader.atEnd == 0 && fp->reader.failed == 0;) {
        // Within the record, a block at a time; past it, one byte tells whether the input ends.
        const auto count = static_cast<uint16_t>(read < kUsualRecordSize ? kTarBlockSize : 1);
        const uint16_t got = ReadBlockDelivered(count, fp);
        if (got == 0) {
            break;
        }
        for (uint16_t i = 0; i < got && zeros; ++i) {
            zeros = fp->reader.block[i] == 0;
        }
        if (read >= kUsualRecordSize) {
            zeros = false; // more input after the first record
        }
        read += got;
    }
    if (fp->reader.failed != 0) {
        fp->reader.failed = 0;
        return false;
    }
    return zeros;
}

bool IsUstarMagic(const uint8_t* header) {
    return std::memcmp(header + kUstarMagicOffset, kUstarMagic, sizeof kUstarMagic) == 0;
}

// A first block that is no header may be a damaged first header: the input is still an archive
// when a later block of the first record passes the strict check that a scan past damage uses.
// The listing then reports the damage at the start and goes on at that header, as it would
// anywhere else. Returns that header's kind, or kSingleCompressedFile. Called just after the
// first block was read; a read failure in the record counts as no header found.
ArchiveKind KindAfterDamagedFirstBlock(FilterProc* fp) {
    ArchiveKind kind = kSingleCompressedFile;
    for (uint32_t read = kTarBlockSize; read < kUsualRecordSize; read += kTarBlockSize) {
        const uint16_t got = ReadBlock(static_cast<uint16_t>(kTarBlockSize), fp);
        if (fp->reader.failed != 0 || fp->reader.atEnd != 0 || got != kTarBlockSize) {
            break;
        }
        if (IsCertainHeader(fp->reader.block)) {
            kind = IsUstarMagic(fp->reader.block) ? kUstarTar : kOldStyleTar;
            break;
        }
    }
    fp->reader.failed = 0;
    return kind;
}

} // namespace

int DetectArchiveKind(uint32_t restart, uint32_t logical, FilterProc* fp) {
    if (SeekEntryPosition(restart, logical, static_cast<uint16_t>(kTarBlockSize), fp) != 0) {
        return 1;
    }
    const uint16_t got = ReadBlock(static_cast<uint16_t>(kTarBlockSize), fp);
    const bool full = got == kTarBlockSize && fp->reader.atEnd == 0;
    const bool header = full && CheckTarHeader(fp->reader.block) == 0;
    // A first block that is short, or no header and not followed by one within the first
    // record, makes the input one compressed file.
    if (full && !header && fp->reader.failed == 0) {
        fp->tar.archiveKind = KindAfterDamagedFirstBlock(fp);
    } else if (!header || (fp->reader.compressed != 0 && IsEndOfArchiveBlock(fp->reader.block) &&
                           !OnlyZerosToTheEndOfTheRecord(fp))) {
        fp->tar.archiveKind = kSingleCompressedFile;
    } else {
        fp->tar.archiveKind = IsUstarMagic(fp->reader.block) ? kUstarTar : kOldStyleTar;
    }
    return fp->reader.failed != 0 ? 1 : 0;
}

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
    const bool atStart = OpenInputStream(in, fp) == 0;
    fp->reader.failed = 0;
    fp->listing.fileId = fileId;
    int32_t result = KELPA_OPEN_UNKNOWN_TYPE;
    if (fileId == KELPA_FILE_ID_COMPRESS) {
        result = atStart ? OpenCompressed(fp, info) : KELPA_OPEN_MISMATCH;
    } else if (fileId == KELPA_FILE_ID_TAR) {
        result = atStart ? OpenTar(fp, info) : KELPA_OPEN_MISMATCH;
    }
    return result == KELPA_OPEN_OK ? FinishOpen(fp, info) : result;
}

// Decoding one TAR header block into the EntryInfo.
#include "tar/tar_header.h"

#include "tar/entry_records.h"
#include "tar/tar_block.h"
#include "tar/tar_layout.h"

namespace kelpa {
namespace {

// A header's own name is cut here whatever the storage could hold; only long names are longer.
constexpr size_t kMaxHeaderNameLength = 255;

// Copies a field's text into a fixed text of destSize bytes, truncated and always terminated.
void CopyFieldText(char* dest, size_t destSize, const uint8_t* header, HeaderField field) {
    const size_t limit = destSize - 1;
    const size_t length = AppendFieldText(dest, 0, limit, FieldAt(header, field), field.width);
    dest[length] = '\0';
}

// Builds the name from the ustar prefix (ustar archives only) and the name field, cut at
// kMaxHeaderNameLength characters, and returns its length.
size_t BuildHeaderName(const uint8_t* header, uint16_t archiveKind, EntryInfo* entry) {
    char* name = entry->nameStorage;
    size_t limit = kMaxHeaderNameLength;
    if (entry->nameCapacity <= limit) {
        limit = entry->nameCapacity - 1;
    }
    size_t length = 0;
    const uint8_t* prefix = FieldAt(header, tar_field::kPrefix);
    if (archiveKind == kUstarTar && prefix[0] != '\0') {
        length = AppendFieldText(name, length, limit, prefix, tar_field::kPrefix.width);
        if (length < limit) {
            name[length++] = '/';
        }
    }
    length = AppendFieldText(name, length, limit, FieldAt(header, tar_field::kName),
                             tar_field::kName.width);
    name[length] = '\0';
    entry->name = name;
    return length;
}

// A name that is empty or ends with '/' names no file: its type is '?' whatever the header says.
void SetTypeAndBaseName(const uint8_t* header, size_t nameLength, EntryInfo* entry) {
    const char* name = entry->name;
    if (nameLength == 0 || name[nameLength - 1] == '/') {
        entry->typeFlag = '?';
        entry->baseNameIndex = 0;
        return;
    }
    size_t base = 0;
    for (size_t i = 0; i < nameLength; ++i) {
        if (name[i] == '/') {
            base = i + 1;
        }
    }
    entry->baseNameIndex = static_cast<uint16_t>(base);
    const char type = static_cast<char>(*FieldAt(header, tar_field::kTypeFlag));
    entry->typeFlag = type == '\0' ? '0' : type;
}

} // namespace

void CopyHeaderTexts(const uint8_t* header, uint16_t archiveKind, EntryInfo* entry) {
    CopyFieldText(entry->mode, sizeof entry->mode, header, tar_field::kMode);
    CopyFieldText(entry->checksumText, sizeof entry->checksumText, header, tar_field::kChecksum);
    // Old-style headers carry no names: the owner and group are the uid and gid texts as they
    // stand, leading zeros and padding included.
    const bool ustar = archiveKind == kUstarTar;
    EntryRecords* records = entry->records;
    CopyFieldText(records->ownerText, sizeof records->ownerText, header,
                  ustar ? tar_field::kUname : tar_field::kUid);
    CopyFieldText(records->groupText, sizeof records->groupText, header,
                  ustar ? tar_field::kGname : tar_field::kGid);
    entry->owner = records->ownerText;
    entry->group = records->groupText;
}

uint16_t ReadTarHeaderBlock(FilterProc* fp, bool checked, const uint8_t** header) {
    // A held block passed the check before it was held: checking it again would only cost time.
    const bool checkedBefore = fp->blockHeld != 0;
    *header = ReadTarBlock(fp);
    if (*header == nullptr || (checked && !checkedBefore && CheckTarHeader(*header) != 0)) {
        return 1;
    }
    // Tested after the check, so an all-zero block is taken only because it passed the word test.
    return IsEndOfArchiveBlock(*header) ? 2 : 0;
}

void DecodeHeaderBlock(const uint8_t* header, uint16_t archiveKind, EntryInfo* entry) {
    const size_t nameLength = BuildHeaderName(header, archiveKind, entry);
    SetTypeAndBaseName(header, nameLength, entry);
    // Both fields were found valid by the check.
    ParseTarNumber64(FieldAt(header, tar_field::kSize), FieldWidth(tar_field::kSize), &entry->size);
    ParseTarNumber32(FieldAt(header, tar_field::kMtime), FieldWidth(tar_field::kMtime),
                     &entry->mtime);
    CopyHeaderTexts(header, archiveKind, entry);
}

uint16_t DecodeTarHeader(EntryInfo* entry, FilterProc* fp) {
    const uint8_t* header = nullptr;
    const uint16_t status = ReadTarHeaderBlock(fp, true, &header);
    if (status != 0) {
        return status;
    }
    DecodeHeaderBlock(header, fp->archiveKind, entry);
    entry->storedSize = entry->size;
    entry->sparse = 0;
    return 0;
}

} // namespace kelpa

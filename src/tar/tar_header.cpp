// Decoding one TAR header block into the EntryInfo.
#include "tar/tar_header.h"

#include "tar/entry_records.h"
#include "tar/tar_block.h"

namespace kelpa {
namespace {

// A header's own name: the ustar prefix, '/', and the name field, each whole when it fills its
// field (155 + 1 + 100 characters).
constexpr size_t kMaxHeaderNameLength = tar_field::kPrefix.width + 1 + tar_field::kName.width;
static_assert(kMaxHeaderNameLength < kMinNameCapacity, "a header's name fits the storage");
// Digits the common writers give an owner's number in an old-style header.
constexpr int kOwnerOctalDigits = 7;

// Copies a field's text into a fixed text of destSize bytes, truncated and always terminated.
void CopyFieldText(char* dest, size_t destSize, const uint8_t* header, HeaderField field) {
    const size_t limit = destSize - 1;
    const size_t length = AppendFieldText(dest, 0, limit, FieldAt(header, field), field.width);
    dest[length] = '\0';
}

// Builds the name from the ustar prefix (ustar archives only) and the name field.
void BuildHeaderName(const uint8_t* header, uint16_t archiveKind, EntryInfo* entry) {
    char* name = entry->nameStorage;
    const size_t limit = kMaxHeaderNameLength;
    size_t length = 0;
    const uint8_t* prefix = FieldAt(header, tar_field::kPrefix);
    if (archiveKind == kUstarTar && prefix[0] != '\0') {
        length = AppendFieldText(name, length, limit, prefix, tar_field::kPrefix.width);
        name[length++] = '/';
    }
    length = AppendFieldText(name, length, limit, FieldAt(header, tar_field::kName),
                             tar_field::kName.width);
    name[length] = '\0';
    entry->name = name;
}

bool HoldsOctalDigit(const uint8_t* header, HeaderField field) {
    const uint8_t* bytes = FieldAt(header, field);
    for (int32_t i = 0; i < FieldWidth(field); ++i) {
        if (bytes[i] >= '0' && bytes[i] <= '7') {
            return true;
        }
    }
    return false;
}

// A base-256 owner number has no text of its own: it is shown as the number, in the octal text
// an old-style header would have held; so is a field of NULs or spaces, which reads as 0, as
// every reader takes it. A negative one is shown as it stands.
void CopyOwnerNumber(const uint8_t* header, HeaderField field, char* text, size_t size) {
    const TarNumber number = ReadTarNumber(header, field);
    if (number.status == TarNumberStatus::kValid &&
        ((*FieldAt(header, field) & 0x80) != 0 || !HoldsOctalDigit(header, field))) {
        WriteOctalText(number.value, text, size);
        return;
    }
    CopyFieldText(text, size, header, field);
}

// A time before 1970 is taken as 1970, and one past 32 bits as the last second they hold.
uint32_t HeaderTime(const uint8_t* header) {
    const TarNumber number = ReadTarNumber(header, tar_field::kMtime);
    switch (number.status) {
    case TarNumberStatus::kValid:
        return number.value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(number.value);
    case TarNumberStatus::kOverflow:
        return UINT32_MAX;
    case TarNumberStatus::kNegative:
    case TarNumberStatus::kInvalid:
        break;
    }
    return 0;
}

} // namespace

void WriteOctalText(uint64_t value, char* text, size_t size) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + (value & 7u));
        value >>= 3;
    } while (value != 0);
    while (count < kOwnerOctalDigits) {
        digits[count++] = '0';
    }
    size_t at = 0;
    while (count > 0 && at + 1 < size) {
        text[at++] = digits[--count];
    }
    text[at] = '\0';
}

void CopyHeaderTexts(const uint8_t* header, uint16_t archiveKind, EntryInfo* entry) {
    EntryRecords* records = entry->records;
    if (archiveKind == kUstarTar) {
        CopyFieldText(records->ownerText, sizeof records->ownerText, header, tar_field::kUname);
        CopyFieldText(records->groupText, sizeof records->groupText, header, tar_field::kGname);
    } else {
        // Old-style headers carry no names: the owner and group are the uid and gid texts as
        // they stand, leading zeros and padding included.
        CopyOwnerNumber(header, tar_field::kUid, records->ownerText, sizeof records->ownerText);
        CopyOwnerNumber(header, tar_field::kGid, records->groupText, sizeof records->groupText);
    }
    entry->owner = records->ownerText;
    entry->group = records->groupText;
}

Outcome ReadTarHeaderBlock(FilterProc* fp, const uint8_t** header) {
    *header = ReadTarBlock(fp);
    if (*header == nullptr) {
        return Outcome::kReadError;
    }
    const Outcome checked = CheckTarHeader(*header);
    if (checked != Outcome::kOk) {
        return checked;
    }
    // Tested after the check, so an all-zero block is taken only because it passed the word test.
    return IsEndOfArchiveBlock(*header) ? Outcome::kEnd : Outcome::kOk;
}

char HeaderEntryType(const uint8_t* header) {
    const char type = static_cast<char>(*FieldAt(header, tar_field::kTypeFlag));
    return type == '\0' || type == '7' ? '0' : type;
}

char TypeForName(const char* name, char type) {
    size_t length = 0;
    while (name[length] != '\0') {
        ++length;
    }
    return length == 0 || name[length - 1] == '/' ? '?' : type;
}

bool CarriesData(char type) {
    return type < '1' || type > '6';
}

Outcome DecodeHeaderBlock(const uint8_t* header, uint16_t archiveKind, bool keepName,
                          EntryInfo* entry) {
    if (!keepName) {
        BuildHeaderName(header, archiveKind, entry);
    }
    const TarNumber size = ReadTarNumber(header, tar_field::kSize);
    if (size.status != TarNumberStatus::kValid || size.value > kMaxEntrySize) {
        return Outcome::kDamagedHeader;
    }
    entry->size = size.value;
    entry->mtime = HeaderTime(header);
    CopyHeaderTexts(header, archiveKind, entry);
    return Outcome::kOk;
}

Outcome DecodeTarHeader(EntryInfo* entry, FilterProc* fp) {
    const uint8_t* header = nullptr;
    Outcome status = ReadTarHeaderBlock(fp, &header);
    if (status == Outcome::kOk) {
        status = DecodeHeaderBlock(header, fp->tar.archiveKind, false, entry);
    }
    if (status != Outcome::kOk) {
        return status;
    }
    const char type = HeaderEntryType(header);
    entry->typeFlag = TypeForName(entry->name, type);
    if (!CarriesData(type)) {
        entry->size = 0;
    }
    entry->storedSize = entry->size;
    entry->sparse = 0;
    return Outcome::kOk;
}

} // namespace kelpa

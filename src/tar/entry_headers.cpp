// One entry's header sequence:
//
//   ['K' + link target]  ['L' + long name]  ['g' records]  ['x' records]
//   real header  [old GNU sparse extension blocks]  [pax 1.0 sparse map blocks]  data...
//
// in any order before the real header. One loop reads the sequence and collects the records,
// each told by its type flag; one merge step (FinishEntry) applies them to the real header that
// follows: the long name replaces the header's name, then the global records apply, then the
// entry's own, which win over both (a key given an empty value deletes the field, the header's
// own too), then the name rules. Nothing an entry's records or map hold ends the walk: a value
// that cannot be used is passed over, a map that cannot place the data leaves the entry listed
// but not rebuilt, and the damage is told once for the entry.
#include "tar/entry_headers.h"

#include "tar/entry_records.h"
#include "tar/long_name.h"
#include "tar/tar_header.h"
#include "tar/tar_layout.h"

#include <cstring>
#include <initializer_list>

namespace kelpa {
namespace {

constexpr char kPaxEntryType = 'x';
constexpr char kPaxGlobalType = 'g';
// Solaris tar's extended header: the same records as 'x', for the next entry.
constexpr char kSolarisEntryType = 'X';
constexpr char kOldGnuSparseType = 'S';
constexpr HeaderField kOldGnuRealSize{483, 12};

// The value that stands for a key: the entry's own record, else the global one. An empty value
// deletes the field, the header's own included (*deleted): in the entry's own records for that
// entry, in a global block for every later one until a later global block gives the key again.
const PaxValues* ValueFor(uint32_t key, const EntryRecords& records, bool* deleted) {
    for (const PaxValues* values : {&records.local, &records.global}) {
        if ((values->set & key) != 0) {
            *deleted = false;
            return values;
        }
        if ((values->deleted & key) != 0) {
            *deleted = true;
            return nullptr;
        }
    }
    *deleted = false;
    return nullptr;
}

const PaxValues* ValueFor(uint32_t key, const EntryRecords& records) {
    bool deleted = false;
    return ValueFor(key, records, &deleted);
}

// A name from a record; the name rules apply to it once every record is in (FinishEntry).
bool TakeRecordName(const PaxText& name, EntryInfo* entry) {
    return SetEntryName(entry, name.text, name.length);
}

// An owner or group text: the record's value, none when the entry's records delete it, else the
// header's own.
const char* OwnerText(uint32_t key, const PaxText PaxValues::*text, const char* header,
                      const EntryRecords& records) {
    bool deleted = false;
    if (const PaxValues* v = ValueFor(key, records, &deleted)) {
        return (v->*text).text;
    }
    return deleted ? "" : header;
}

void ApplyOwners(uint16_t archiveKind, EntryInfo* entry) {
    EntryRecords& records = *entry->records;
    if (archiveKind == kUstarTar) {
        entry->owner = OwnerText(kPaxUname, &PaxValues::uname, entry->owner, records);
        entry->group = OwnerText(kPaxGname, &PaxValues::gname, entry->group, records);
        return;
    }
    bool deleted = false;
    if (const PaxValues* v = ValueFor(kPaxUid, records, &deleted)) {
        WriteOctalText(v->uid, records.ownerText, sizeof records.ownerText);
    } else if (deleted) {
        records.ownerText[0] = '\0';
    }
    if (const PaxValues* v = ValueFor(kPaxGid, records, &deleted)) {
        WriteOctalText(v->gid, records.groupText, sizeof records.groupText);
    } else if (deleted) {
        records.groupText[0] = '\0';
    }
}

// An empty value deletes the header's field too, as POSIX has it, except for the two the entry
// cannot do without: an empty path leaves the header's name (an
// entry without a name could be handed out nowhere) and an empty size the header's size (the
// data would otherwise be read as headers).
bool ApplyPaxValues(uint16_t archiveKind, EntryInfo* entry) {
    const EntryRecords& records = *entry->records;
    if (const PaxValues* v = ValueFor(kPaxPath, records)) {
        if (!TakeRecordName(v->path, entry)) {
            return false;
        }
    }
    if (const PaxValues* v = ValueFor(kPaxSize, records)) {
        entry->size = v->size;
        entry->storedSize = v->size;
    }
    bool deleted = false;
    if (const PaxValues* v = ValueFor(kPaxMtime, records, &deleted)) {
        entry->mtime = v->mtime > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v->mtime);
    } else if (deleted) {
        entry->mtime = 0;
    }
    ApplyOwners(archiveKind, entry);
    return true;
}

// pax sparse forms, told apart as their writer marks them: 0.1 by its map record, 0.0 by its
// size record with the pairs, 1.0 by its version records with the map in the data. kReadError
// when a read fails or the heap refuses.
Outcome ApplyPaxSparse(EntryInfo* entry, FilterProc* fp) {
    EntryRecords& records = *entry->records;
    const PaxValues& own = records.local;
    const bool form01 = (own.set & kPaxSparseMap) != 0;
    const bool form00 = !form01 && (own.set & kPaxSparseSize) != 0;
    const bool form10 = !form01 && !form00 && (own.set & kPaxSparseMajor) != 0 &&
                        (own.set & kPaxSparseMinor) != 0 && own.sparseMajor == 1 &&
                        own.sparseMinor == 0;
    if (!form01 && !form00 && !form10) {
        return Outcome::kOk;
    }
    if (form10) {
        const Outcome map = ReadSparseMapBlocks(&entry->storedSize, &records.sparse, fp);
        if (map != Outcome::kOk) {
            return map;
        }
    }
    if ((own.set & kPaxSparseRealSize) != 0) {
        entry->size = own.sparseRealSize;
    } else if ((own.set & kPaxSparseSize) != 0) {
        entry->size = own.sparseSize;
    } else {
        records.sparse.unusable = true; // a sparse file whose size is not given
    }
    if ((own.set & kPaxSparseName) != 0 && !TakeRecordName(own.sparseName, entry)) {
        return Outcome::kReadError; // the heap refused
    }
    entry->sparse = 1;
    return Outcome::kOk;
}

// An old GNU sparse header: the real size in the header, the map in it and its extension
// blocks, the stored segments after them. kReadError when a read fails or the heap refuses; a
// real size that is no number or past the largest file leaves the header's size and an unusable
// map.
Outcome ReadOldGnuSparse(const uint8_t* header, EntryInfo* entry, FilterProc* fp) {
    SparseMap& map = entry->records->sparse;
    // The real size first: reading the extension blocks reuses the block the header is in.
    uint64_t realSize = 0;
    const bool sized = ParseTarNumber64(FieldAt(header, kOldGnuRealSize),
                                        FieldWidth(kOldGnuRealSize), &realSize) &&
                       realSize <= kMaxSparseFileSize;
    const Outcome read = ReadOldGnuSparseMap(header, &map, fp);
    if (read != Outcome::kOk) {
        return read;
    }
    if (sized) {
        entry->size = realSize;
    } else {
        map.unusable = true;
    }
    entry->sparse = 1;
    return Outcome::kOk;
}

// A sparse file whose map cannot place its data is listed with what was read, as the common
// readers list it, and told as damage; the walk does not hand it out for a copy.
void CheckSparseMap(EntryInfo* entry) {
    EntryRecords& records = *entry->records;
    if (!records.sparse.unusable &&
        !SparseMapFits(records.sparse, entry->size, entry->storedSize)) {
        records.sparse.unusable = true;
    }
    records.recordsDamaged = records.recordsDamaged || records.sparse.unusable;
}

// The merge step: the real header, then the records collected before it (the long name in the
// storage already, then the pax values), then the rules that follow from the result: the name
// decides the type, and the type whether data follows.
Outcome FinishEntry(const uint8_t* header, bool longName, EntryInfo* entry, FilterProc* fp) {
    char type = HeaderEntryType(header);
    const Outcome decoded = DecodeHeaderBlock(header, fp->tar.archiveKind, longName, entry);
    if (decoded != Outcome::kOk) {
        return decoded;
    }
    entry->storedSize = entry->size;
    entry->sparse = 0;
    if (type == kOldGnuSparseType) {
        type = '0';
        const Outcome oldMap = ReadOldGnuSparse(header, entry, fp);
        if (oldMap != Outcome::kOk) {
            return oldMap;
        }
    }
    if (!ApplyPaxValues(fp->tar.archiveKind, entry)) {
        return Outcome::kReadError; // the heap refused
    }
    const Outcome paxMap = ApplyPaxSparse(entry, fp);
    if (paxMap != Outcome::kOk) {
        return paxMap;
    }
    entry->typeFlag = TypeForName(entry->name, type);
    if (!CarriesData(type)) {
        entry->size = 0; // as GNU tar and bsdtar show it
        entry->storedSize = 0;
    }
    if (entry->size > kMaxEntrySize || entry->storedSize > kMaxEntrySize) {
        return Outcome::kDamagedHeader;
    }
    if (entry->sparse != 0) {
        CheckSparseMap(entry);
    }
    return Outcome::kOk;
}

// The size of a metadata record's data; its header is damaged when that is no usable size.
Outcome RecordSize(const uint8_t* header, uint64_t* size) {
    const TarNumber number = ReadTarNumber(header, tar_field::kSize);
    *size = number.value;
    return number.status == TarNumberStatus::kValid && number.value <= kMaxEntrySize
               ? Outcome::kOk
               : Outcome::kDamagedHeader;
}

} // namespace

Outcome ReadEntryHeaders(EntryInfo* entry, FilterProc* fp, HeaderStart start) {
    EntryRecords* records = entry->records;
    // Nothing of an earlier entry's records may outlive it: its own records and map go, and the
    // texts point at the header texts until this entry's records say otherwise.
    entry->owner = records->ownerText;
    entry->group = records->groupText;
    ClearPaxValues(&records->local);
    records->recordsDamaged = false;
    ClearSparseMap(&records->sparse);
    bool longName = false;
    for (bool first = true;; first = false) {
        const uint8_t* header = fp->reader.block;
        // Every block is checked before its type flag counts, the header after a long name too.
        Outcome status = first && start == HeaderStart::kInBlock ? Outcome::kOk
                                                                 : ReadTarHeaderBlock(fp, &header);
        if (status != Outcome::kOk) {
            return status;
        }
        // Metadata records are told by their type flag alone.
        const char type = static_cast<char>(*FieldAt(header, tar_field::kTypeFlag));
        const bool record = type == kLongNameType || type == kLongLinkTargetType ||
                            type == kPaxEntryType || type == kSolarisEntryType ||
                            type == kPaxGlobalType;
        if (!record) {
            return FinishEntry(header, longName, entry, fp);
        }
        uint64_t size = 0;
        status = RecordSize(header, &size);
        if (status != Outcome::kOk) {
            return status;
        }
        if (type == kLongLinkTargetType) {
            status = PassOverLongRecord(size, fp);
        } else if (type == kLongNameType) {
            status = ReadLongName(size, entry, fp);
            longName = true;
        } else {
            const bool global = type == kPaxGlobalType;
            if (!global) {
                ClearSparseMap(&records->sparse);
            }
            PaxValues* values = global ? &records->global : &records->local;
            values->damaged = false;
            status = ReadPaxRecords(size, global, values, &records->sparse, fp);
            records->recordsDamaged = records->recordsDamaged || values->damaged;
        }
        if (status != Outcome::kOk) {
            return status;
        }
    }
}

bool EntryRecordsDamaged(const EntryInfo& entry) {
    return entry.records->recordsDamaged;
}

bool EntryCanBeCopied(const EntryInfo& entry) {
    return entry.sparse == 0 || !entry.records->sparse.unusable;
}

} // namespace kelpa

/*
 * Sets up, grows and frees the two heap blocks behind an entry, its name buffer and its records.
 * Allocation has to come first, because growth starts from the current buffer and capacity.
 * Setting a name gets its room through the growth step, which may move the buffer, so a pointer
 * taken from the name earlier can go stale.
 */
#include "tar/entry_records.h"

#include "platform/platform.h"

#include <cstring>

namespace kelpa {
Outcome AllocEntryStorage(EntryInfo* entry) {
    auto* name = static_cast<char*>(platform::HeapAllocate(kMinNameCapacity));
    auto* records = static_cast<EntryRecords*>(platform::HeapAllocate(sizeof(EntryRecords)));
    if (name == nullptr || records == nullptr) {
        if (name != nullptr) {
            platform::HeapRelease(name);
        }
        if (records != nullptr) {
            platform::HeapRelease(records);
        }
        return Outcome::kReadError;
    }
    std::memset(name, 0, kMinNameCapacity);
    // Zeroed, so the pax texts start with null pointers and a release before any record is read
    // frees nothing.
    std::memset(records, 0, sizeof *records);
    entry->nameStorage = name;
    entry->name = name;
    entry->nameCapacity = kMinNameCapacity;
    entry->records = records;
    entry->owner = records->ownerText;
    entry->group = records->groupText;
    return Outcome::kOk;
}

void ReleaseEntryStorage(EntryInfo* entry) {
    if (entry->nameStorage != nullptr) {
        platform::HeapRelease(entry->nameStorage);
    }
    EntryRecords* records = entry->records;
    if (records != nullptr) {
        // The values' own blocks go first: the pointers to them lie inside the records block.
        ReleasePaxValues(&records->local);
        ReleasePaxValues(&records->global);
        ReleasePaxValues(&records->listingGlobal);
        ReleasePaxValues(&records->gatheredGlobal);
        ReleaseSparseMap(&records->sparse);
        platform::HeapRelease(records);
    }
    entry->nameStorage = nullptr;
    entry->name = nullptr;
    entry->records = nullptr;
    entry->owner = nullptr;
    entry->group = nullptr;
}

bool GrowNameStorage(EntryInfo* entry, size_t needed) {
    // Strictly greater, to leave a byte for the NUL: with 256 bytes, 255 fit and 256 grow it to
    // 512.
    if (entry->nameCapacity > needed) {
        return true;
    }
    // Doubling, so that a name grown piece by piece costs time in proportion to its length
    // wherever the heap copies a block it enlarges.
    uint64_t capacity = entry->nameCapacity;
    while (capacity <= needed) {
        capacity *= 2;
    }
    if (capacity > UINT32_MAX) {
        return false;
    }
    void* grown = platform::HeapReallocate(entry->nameStorage, static_cast<size_t>(capacity));
    if (grown == nullptr) {
        return false;
    }
    entry->nameStorage = static_cast<char*>(grown);
    entry->name = entry->nameStorage;
    entry->nameCapacity = static_cast<uint32_t>(capacity);
    return true;
}

// The text must not lie in the name storage itself, which growth may move before the copy.
bool SetEntryName(EntryInfo* entry, const char* text, size_t length) {
    if (!GrowNameStorage(entry, length)) {
        return false;
    }
    std::memcpy(entry->nameStorage, text, length);
    entry->nameStorage[length] = '\0';
    return true;
}

} // namespace kelpa

// Walking the archive through listing calls, turning each entry's field values into an entry,
// and the one-line form of an entry that `list` prints.
#pragma once

#include "archive_session.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelpa::host {

struct ListedEntry {
    uint32_t index = 0;
    std::string name;
    uint64_t size = 0;
    bool hasSize = false;
    uint32_t dosDateTime = 0;
    bool hasDate = false;
    std::string owner;
    std::string group;
    bool numericOwner = false; // owner and group are the header's octal uid and gid texts
    uint32_t restart = 0;
    uint32_t logical = 0;
    std::vector<FieldValue> values; // as the section's fields ordered them
};

struct ListingOutcome {
    bool complete = false;  // the filter ended the listing normally
    bool cancelled = false; // Ctrl-C stopped it
    uint32_t entries = 0;
    std::string error; // one line, when neither of the above
};

// The host's text for a field label number; "field" for one it does not know.
std::string FieldLabel(uint32_t labelId, FieldKind kind);

// Describes the section, then lists to the end, handing each entry to `onEntry` as it arrives.
ListingOutcome ListArchive(ArchiveSession& session,
                           const std::function<void(const ListedEntry&)>& onEntry);

// "YYYY-MM-DD HH:MM:SS" of an MS-DOS date and time value (date high, time low).
std::string DosDateTimeText(uint32_t value);

// Like `tar -tv` without the mode: owner/group, size, date and time, name.
std::string ListLine(const ListedEntry& entry);

} // namespace kelpa::host

// Walking the archive through listing calls, turning each entry's field values into an entry,
// and the one-line form of an entry that `list` prints.
#pragma once

#include "archive_session.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kelpa::host {

struct ListedEntry {
    uint32_t index = 0;
    std::string name; // a character the filter could not decode stands as U+FFFD
    bool nameUndecodable = false;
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
    bool stopped = false;   // the caller had what it wanted and ended it early
    uint32_t entries = 0;
    std::string error; // one line, when neither of the above
    // One line: the warnings the filter reported (IsWarning), which alone do not fail a
    // listing; a failed one's `error` names them too.
    std::string warning;
};

// What the caller of a listing does with each entry. An entry is handed to `onEntry` inside the
// listing call, where the filter cannot be asked for anything else; when `onEntry` answers
// true, the entry break is answered nonzero, the listing call returns, and `onPause` runs
// between two listing calls, where the caller may extract. `onPause` answers false to end the
// listing there.
struct ListingHooks {
    std::function<bool(const ListedEntry&)> onEntry;
    std::function<bool()> onPause;
    bool showProgress = false;   // a bar of the input read, redrawn at every break
    bool progressAtOnce = false; // --progress: from the start, not only for a long listing
};

// Describes the section, then lists to the end or until the caller stops it.
ListingOutcome ListArchive(ArchiveSession& session, const ListingHooks& hooks);

// "YYYY-MM-DD HH:MM:SS" of an MS-DOS date and time value (date high, time low).
std::string DosDateTimeText(uint32_t value);

// Seconds since 1970 of an MS-DOS date and time value, read as UTC as the filter gives it.
int64_t DosDateTimeSeconds(uint32_t value);

// The owner and group as the listing shows them: numeric ids in decimal, names as they are,
// "?" for a text that cannot be shown.
std::string OwnerText(const ListedEntry& entry);
std::string GroupText(const ListedEntry& entry);

// Like `tar -tv` without the mode: owner/group, size, date and time, name; every text shown
// safely on a terminal. The line and its newline are made in `line`, which one listing reuses
// for every entry, and written as they stand (no format string to read for each).
void PrintListLine(const ListedEntry& entry, std::FILE* out, std::string& line);

} // namespace kelpa::host

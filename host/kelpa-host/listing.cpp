#include "listing.h"

#include "field_labels.h"
#include "filter_errors.h"
#include "interrupt.h"
#include "progress_bar.h"
#include "shown_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>

namespace kelpa::host {
namespace {

// A listing that takes longer than this gets a progress bar on a terminal.
constexpr std::chrono::milliseconds kLongListing(500);

// GNU tar's listing keeps owner/group and size together in at least this many columns.
constexpr int kOwnerSizeWidth = 19;

// An old-style header's uid or gid field is octal text, perhaps padded with spaces; tar shows
// the number in decimal. Anything else is shown as it stands.
std::string IdText(const std::string& field) {
    uint64_t value = 0;
    bool digits = false;
    for (char c : field) {
        if (c >= '0' && c <= '7' && value < (uint64_t{1} << 60)) {
            value = value * 8 + static_cast<uint64_t>(c - '0');
            digits = true;
        } else if (c != ' ' && c != '\0') {
            return ShownOwner(field);
        }
    }
    return digits ? std::to_string(value) : ShownOwner(field);
}

// Fills `entry` afresh. One entry serves a whole listing: assigned rather than made anew, its
// texts and values keep their storage, so an entry costs no allocation once a longer name came.
void FillEntry(const SectionInfo& section, std::vector<FieldValue>& values, uint32_t index,
               ListedEntry& entry) {
    entry.index = index;
    entry.values.swap(values); // taken, not copied: the recorder drops what it gets back
    entry.name.clear();
    entry.nameUndecodable = false;
    entry.size = 0;
    entry.hasSize = false;
    entry.dosDateTime = 0;
    entry.hasDate = false;
    entry.owner.clear();
    entry.group.clear();
    entry.numericOwner = false;
    entry.restart = 0;
    entry.logical = 0;
    for (size_t i = 0; i < entry.values.size(); ++i) {
        const FieldValue& v = entry.values[i];
        const FieldLabel* label =
            i < section.fields.size() ? FindFieldLabel(section.fields[i].labelId) : nullptr;
        FieldRole role = label != nullptr ? label->role : FieldRole::Other;
        if (v.kind == FieldKind::Position) {
            entry.restart = v.restart;
            entry.logical = v.logical;
            continue;
        }
        switch (role) {
        case FieldRole::Name:
            entry.name = v.text;
            entry.nameUndecodable = v.undecodable;
            break;
        case FieldRole::Size:
            entry.size = v.number;
            entry.hasSize = true;
            break;
        case FieldRole::Modified:
            entry.dosDateTime = static_cast<uint32_t>(v.number);
            entry.hasDate = true;
            break;
        case FieldRole::Owner:
            entry.owner = v.text;
            entry.numericOwner = label->numericId;
            break;
        case FieldRole::Group:
            entry.group = v.text;
            break;
        case FieldRole::Other:
            break;
        }
    }
}

// Every code the filter reported during the listing, each once, in the order first reported:
// a damage passed over in one call and the failure that ends a later one belong to one story.
void KeepReported(const std::vector<uint32_t>& reported, std::vector<uint32_t>& kept) {
    for (uint32_t code : reported) {
        if (std::find(kept.begin(), kept.end(), code) == kept.end()) {
            kept.push_back(code);
        }
    }
}

// Why a listing failed, in the filter's own words: the codes it reported. A failure it gave no
// code for is a header sequence it could not use.
std::string FailureText(const std::vector<uint32_t>& reported,
                        const std::vector<ErrorDetail>& details, uint32_t entries) {
    std::string after = "after " + std::to_string(entries) + (entries == 1 ? " entry" : " entries");
    if (reported.empty()) {
        return "damaged archive: the headers " + after + " cannot be used (listing result 1)";
    }
    return "listing failed " + after + ": " + ReportedErrorsText(reported, details);
}

// Whether a listing that the filter ended with result 1 is whole all the same: it reached its
// end, and every code reported was a warning. A header sequence that cannot be used ends a
// listing with no code of its own, so a listing with no code at all is not whole; after a
// warning such an end looks like a whole listing's, which is why no entry-level fault may end
// the filter's listing.
bool OnlyWarnings(const std::vector<uint32_t>& reported, bool ended) {
    return ended && !reported.empty() && std::all_of(reported.begin(), reported.end(), IsWarning);
}

// Each code's place as the filter's notes give it when the code is first reported: the walk
// goes on past a damaged header, and its places with it. The handler is the listing's alone, so
// it leaves the recorder with the listing.
class ErrorPlaces {
public:
    explicit ErrorPlaces(ArchiveSession& session) : session_(session) {
        session_.recorder().onReportError = [this](uint32_t code) { Take(code); };
    }
    ~ErrorPlaces() { session_.recorder().onReportError = nullptr; }
    ErrorPlaces(const ErrorPlaces&) = delete;
    ErrorPlaces& operator=(const ErrorPlaces&) = delete;

    // Kept as it stands (a name's copy reuses the storage), shown only when a detail names it.
    void Listed(const ListedEntry& entry) {
        last_.known = true;
        last_.name = entry.name;
        last_.restart = entry.restart;
        last_.logical = entry.logical;
    }
    const std::vector<ErrorDetail>& details() const { return details_; }

private:
    void Take(uint32_t code) {
        ListingNotes notes;
        const bool known = std::any_of(details_.begin(), details_.end(),
                                       [code](const ErrorDetail& d) { return d.code == code; });
        if (!known && session_.Notes(&notes)) {
            LastListed shown = last_;
            shown.name = ShownText(last_.name);
            const InputSeen input{session_.inputSize(), session_.ReadingEnd() != InputEnd::Before};
            details_.push_back(DetailOf(code, notes, shown, input));
        }
    }

    ArchiveSession& session_;
    LastListed last_;
    std::vector<ErrorDetail> details_;
};

std::string WarningText(const std::vector<uint32_t>& reported) {
    std::vector<uint32_t> warnings;
    std::copy_if(reported.begin(), reported.end(), std::back_inserter(warnings), IsWarning);
    return ReportedErrorsText(warnings);
}

} // namespace

ListingOutcome ListArchive(ArchiveSession& session, const ListingHooks& hooks) {
    ListingOutcome outcome;
    OutputRecorder& recorder = session.recorder();
    ProgressBar bar(hooks.showProgress, "listing",
                    hooks.progressAtOnce ? std::chrono::milliseconds(0) : kLongListing);
    bool paused = false;
    ErrorPlaces places(session);
    ListedEntry entry;
    recorder.onEntry = [&](std::vector<FieldValue>& values) -> int32_t {
        bar.Draw(session.InputPercent());
        FillEntry(recorder.section(), values, outcome.entries, entry);
        places.Listed(entry);
        paused = hooks.onEntry(entry);
        ++outcome.entries;
        return paused || Interrupted() ? 1 : 0;
    };
    recorder.onCheckpoint = [&]() -> int32_t {
        bar.Draw(session.InputPercent());
        return Interrupted() ? 1 : 0;
    };
    session.DescribeSection();
    if (recorder.failure() != HostFailure::None) {
        outcome.error = HostFailureText(recorder.failure());
        return outcome;
    }
    if (!recorder.reportedErrors().empty()) {
        outcome.error = "the filter refused the archive (" +
                        ReportedErrorsText(recorder.reportedErrors()) + ")";
        return outcome;
    }
    std::vector<uint32_t> reported;
    for (;;) {
        uint32_t before = outcome.entries;
        recorder.ClearErrors();
        paused = false;
        int32_t result = session.ListingCall();
        KeepReported(recorder.reportedErrors(), reported);
        if (recorder.failure() != HostFailure::None) {
            bar.Wipe();
            outcome.error = std::string(HostFailureText(recorder.failure())) + " after " +
                            std::to_string(outcome.entries) + " entries";
            return outcome;
        }
        outcome.warning = WarningText(reported);
        if (result != 0 && !OnlyWarnings(reported, recorder.listingEnded())) {
            bar.Wipe();
            outcome.error = FailureText(reported, places.details(), outcome.entries);
            return outcome;
        }
        if (Interrupted()) {
            bar.Wipe();
            outcome.cancelled = true;
            return outcome;
        }
        if (paused) {
            // The bar gives way to whatever the caller prints while the listing waits.
            bar.Wipe();
            if (hooks.onPause && !hooks.onPause()) {
                outcome.cancelled = Interrupted();
                outcome.stopped = !outcome.cancelled;
                return outcome;
            }
        }
        if (recorder.listingEnded()) {
            bar.Wipe();
            outcome.complete = true;
            return outcome;
        }
        if (outcome.entries == before) {
            // This host answers every break with 0 unless interrupted or pausing, so a call
            // that lists nothing and does not end would repeat itself forever.
            bar.Wipe();
            outcome.error = "the listing stopped without reaching the end of the archive";
            return outcome;
        }
    }
}

namespace {

// Two decimal digits: every part of an MS-DOS date and time but the year is below 100.
char* PutTwoDigits(char* at, uint32_t value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
    return at + 2;
}

// "YYYY-MM-DD HH:MM:SS" written in place, one line of the listing in every entry: the year is
// 1980 to 2107, always four digits.
char* PutDosDateTime(char* at, uint32_t value) {
    const uint32_t date = value >> 16;
    const uint32_t time = value & 0xFFFF;
    const uint32_t year = 1980 + (date >> 9);
    at = PutTwoDigits(at, year / 100);
    at = PutTwoDigits(at, year % 100);
    *at++ = '-';
    at = PutTwoDigits(at, (date >> 5) & 0x0F);
    *at++ = '-';
    at = PutTwoDigits(at, date & 0x1F);
    *at++ = ' ';
    at = PutTwoDigits(at, time >> 11);
    *at++ = ':';
    at = PutTwoDigits(at, (time >> 5) & 0x3F);
    *at++ = ':';
    return PutTwoDigits(at, (time & 0x1F) * 2);
}

constexpr size_t kDateTimeLength = 19;
constexpr size_t kDateTimeMinutesLength = 16; // the listing shows no seconds

} // namespace

std::string DosDateTimeText(uint32_t value) {
    char text[kDateTimeLength];
    PutDosDateTime(text, value);
    return std::string(text, kDateTimeLength);
}

int64_t DosDateTimeSeconds(uint32_t value) {
    uint32_t date = value >> 16;
    uint32_t time = value & 0xFFFF;
    // Days since 1970 of a civil date, counted in 400-year eras that begin on 1 March.
    int64_t year = 1980 + static_cast<int64_t>(date >> 9);
    int64_t month = (date >> 5) & 0x0F;
    int64_t day = date & 0x1F;
    year -= month <= 2 ? 1 : 0;
    int64_t era = year / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
}

std::string OwnerText(const ListedEntry& entry) {
    return entry.numericOwner ? IdText(entry.owner) : ShownOwner(entry.owner);
}

std::string GroupText(const ListedEntry& entry) {
    return entry.numericOwner ? IdText(entry.group) : ShownOwner(entry.group);
}

namespace {

void AppendListLine(const ListedEntry& entry, std::string& line) {
    // Written in order into one string: a line per entry is what a listing spends its time on.
    if (entry.hasSize || !entry.owner.empty() || !entry.group.empty()) {
        const size_t start = line.size();
        line += OwnerText(entry);
        line += '/';
        line += GroupText(entry);
        char digits[24];
        const size_t count =
            entry.hasSize
                ? static_cast<size_t>(
                      std::to_chars(digits, digits + sizeof digits, entry.size).ptr - digits)
                : 1;
        if (!entry.hasSize) {
            digits[0] = '-';
        }
        int pad = kOwnerSizeWidth - static_cast<int>(line.size() - start + count);
        line.append(static_cast<size_t>(pad > 0 ? pad : 1), ' ');
        line.append(digits, count);
        line += ' ';
    }
    if (entry.hasDate) {
        char text[kDateTimeLength];
        PutDosDateTime(text, entry.dosDateTime);
        line.append(text, kDateTimeMinutesLength);
        line += ' ';
    }
    AppendShownText(line, entry.name);
}

} // namespace

void PrintListLine(const ListedEntry& entry, std::FILE* out, std::string& line) {
    line.clear();
    AppendListLine(entry, line);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
}

} // namespace kelpa::host

/*
 * Turns the filter's numeric codes into message text by searching two constant tables, one for the
 * results of an open and one for errors reported later. A code without a row still gets a message
 * that carries its number. For reported errors the caller's details are merged into the table's
 * text. Whether a code is a warning comes from a list of its own, so a new warning needs an entry
 * there as well as its text.
 */
#include "filter_errors.h"

#include <kelpa/host_abi.h>

#include <algorithm>
#include <iterator>

namespace kelpa::host {
namespace {

struct CodeText {
    uint32_t code;
    const char* text;
};

constexpr CodeText kOpenResults[] = {
    {KELPA_OPEN_MISMATCH, "not a TAR archive or compressed file (open error 9: the input does "
                          "not match its file type)"},
    {KELPA_OPEN_NO_MEMORY, "out of memory (open error 13)"},
    {KELPA_OPEN_UNKNOWN_TYPE, "file type not handled by the filter (open error 14)"},
};

constexpr CodeText kReportedErrors[] = {
    {KELPA_ERROR_READ, "the archive could not be read: it ends in the middle of an entry, a "
                       "read or seek failed, the compressed data is damaged, or memory ran out"},
    {KELPA_ERROR_OPTION_REFUSES_COMPRESSED, "the host's option refuses compressed input"},
    {KELPA_ERROR_DAMAGED_HEADER,
     "a damaged header was passed over@; the entries after it are listed"},
    {KELPA_ERROR_DAMAGED_RECORDS,
     "a malformed pax record was passed over; the entry is listed with the values that were "
     "usable"},
    {KELPA_ERROR_DAMAGED_STREAM, "the compressed data is damaged@; the entries from the next "
                                 "place where decoding can begin afresh are listed"},
    {KELPA_ERROR_BEYOND_REACH, "an entry lies beyond the positions the input stream can reach"},
    {KELPA_ERROR_NO_REQUEST, "an extraction without a request"},
};

// Where a text has this mark, the error's place goes when it is known.
constexpr char kPlaceMark = '@';

constexpr uint32_t kWarnings[] = {KELPA_ERROR_DAMAGED_RECORDS};

// Returns null for a code without a row, so each caller supplies its own fallback.
const char* Lookup(const CodeText* table, size_t count, uint32_t code) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].code == code) {
            return table[i].text;
        }
    }
    return nullptr;
}

} // namespace

// A negative result matches no row once it is cast, but the fallback prints the signed value: -1
// gives "open failed with result -1".
std::string OpenErrorText(int32_t result) {
    const char* text = Lookup(kOpenResults, std::size(kOpenResults), static_cast<uint32_t>(result));
    return text != nullptr ? text : "open failed with result " + std::to_string(result);
}

std::string ReportedErrorsText(const std::vector<uint32_t>& codes,
                               const std::vector<ErrorDetail>& details) {
    std::string out;
    for (uint32_t code : codes) {
        const char* known = Lookup(kReportedErrors, std::size(kReportedErrors), code);
        std::string text = known != nullptr ? known : "an error this program does not know";
        // A detail with empty text counts as none. The first match wins, so a code that occurs
        // twice in `codes` gets the same detail both times.
        auto detail = std::find_if(details.begin(), details.end(), [code](const ErrorDetail& d) {
            return d.code == code && !d.text.empty();
        });
        const size_t mark = text.find(kPlaceMark);
        const bool placed = detail != details.end();
        if (placed && detail->replaces) {
            text = detail->text;
        } else if (mark != std::string::npos) {
            // The mark is taken out even without a detail, so that it never reaches the message.
            // The space comes with the detail: "passed over@;" becomes "passed over at X;" or
            // "passed over;".
            text.replace(mark, 1, placed ? " " + detail->text : "");
        } else if (placed) {
            text += " " + detail->text;
        }
        out += (out.empty() ? "" : "; ") + text + " (filter error " + std::to_string(code) + ")";
    }
    return out;
}

bool IsWarning(uint32_t code) {
    return std::find(std::begin(kWarnings), std::end(kWarnings), code) != std::end(kWarnings);
}

} // namespace kelpa::host

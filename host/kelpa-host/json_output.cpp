/*
 * Turns listing data into JSON text in two shapes: one indented document, or one object per line
 * closed by a summary object. Both shapes build their entries with EntryJson and take their
 * closing error or warning from EndNoteOf, so the two cannot drift apart. Names, labels and
 * messages go through JsonString, which decides all escaping. The document form remembers whether
 * its head is written and whether an entry has gone before, and it is valid JSON only once Finish
 * has closed the array and the object.
 */
#include "json_output.h"

#include "field_labels.h"
#include "utf8_sequence.h"

#include <cinttypes>

namespace kelpa::host {
namespace {

const char* KindName(FieldKind kind) {
    switch (kind) {
    case FieldKind::Text:
        return "text";
    case FieldKind::Number:
        return "number";
    case FieldKind::DosDateTime:
        return "dos-date-time";
    case FieldKind::Position:
        return "position";
    case FieldKind::Unknown:
        break;
    }
    return "unknown";
}

void AppendEscaped(std::string& out, unsigned code) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out += escape;
}

std::string PositionText(uint32_t restart, uint32_t logical) {
    return std::to_string(restart) + ":" + std::to_string(logical);
}

std::string ValueJson(const FieldValue& value) {
    switch (value.kind) {
    case FieldKind::Text:
        return JsonString(value.text);
    case FieldKind::Number:
        return std::to_string(value.number);
    case FieldKind::DosDateTime:
        // The text is made from the low 32 bits of the number.
        return JsonString(DosDateTimeText(static_cast<uint32_t>(value.number)));
    case FieldKind::Position:
        // Two numbers in an object here, unlike the "at" key of an entry, which joins them as
        // text: 3 and 120 give "3:120" there.
        return "{\"restart\": " + std::to_string(value.restart) +
               ", \"logical\": " + std::to_string(value.logical) + "}";
    case FieldKind::Unknown:
        break;
    }
    // A value of unknown kind still needs something after its key for the object to parse.
    return "null";
}

// What the summary adds to the count and "complete": why a listing did not end normally, or
// the warnings of one that did.
struct EndNote {
    const char* key = nullptr;
    std::string text;
};

// An incomplete listing gives only its error, even if it has a warning too, and a cancelled one
// says "cancelled" in place of the error text. A null key means there is nothing to add, which
// callers test before printing.
EndNote EndNoteOf(const ListingOutcome& outcome) {
    if (!outcome.complete) {
        return {"error", outcome.cancelled ? "cancelled" : outcome.error};
    }
    if (!outcome.warning.empty()) {
        return {"warning", outcome.warning};
    }
    return {};
}

} // namespace

std::string EntryJson(const SectionInfo& section, const ListedEntry& entry) {
    std::string json = "{\"index\": " + std::to_string(entry.index) +
                       ", \"at\": " + JsonString(PositionText(entry.restart, entry.logical));
    for (size_t i = 0; i < entry.values.size(); ++i) {
        const FieldValue& v = entry.values[i];
        // Values are matched to fields by position. One beyond the defined fields gets label 0 and
        // is still written.
        uint32_t label = i < section.fields.size() ? section.fields[i].labelId : 0;
        // A ustar header names the owner, an old-style one gives its number: one key for both.
        FieldRole role = RoleOfLabel(label);
        // The text comes from the whole entry, not from this one value, so v is left unused here
        // and for the group below.
        if (role == FieldRole::Owner) {
            json += ", \"owner\": " + JsonString(OwnerText(entry));
            continue;
        }
        if (role == FieldRole::Group) {
            json += ", \"group\": " + JsonString(GroupText(entry));
            continue;
        }
        json += ", " + JsonString(FieldLabelText(label, v.kind)) + ": " + ValueJson(v);
        // The packed number goes out beside the readable text, so a reader can compare or convert
        // it without parsing.
        if (v.kind == FieldKind::DosDateTime) {
            json += ", \"dosDateTime\": " + std::to_string(v.number);
        }
    }
    return json + "}";
}

// Uses the keys "archive", "count", "complete" and "error" as the normal endings do, so a reader
// can test "complete" without knowing whether the archive opened.
std::string OpenFailureJson(const std::string& archive, const std::string& error) {
    return "{\"archive\": " + JsonString(archive) +
           ", \"count\": 0, \"complete\": false, \"error\": " + JsonString(error) + "}";
}

void JsonLines::Entry(const SectionInfo& section, const ListedEntry& entry) {
    std::fprintf(out_, "%s\n", EntryJson(section, entry).c_str());
    std::fflush(out_);
}

// The count is taken from the outcome, not from the lines written here, so the caller must pass
// the number it wants shown. The object stays open after "complete" until the optional note has
// been added.
void JsonLines::Finish(const ListingOutcome& outcome) {
    std::fprintf(out_,
                 "{\"archive\": %s, \"fileId\": %u, \"typeName\": %s, \"charset\": %" PRIu32
                 ", \"count\": %" PRIu32 ", \"complete\": %s",
                 JsonString(archive_).c_str(), fileId_, JsonString(typeName_).c_str(), charset_,
                 outcome.entries, outcome.complete ? "true" : "false");
    EndNote note = EndNoteOf(outcome);
    if (note.key != nullptr) {
        std::fprintf(out_, ", \"%s\": %s", note.key, JsonString(note.text).c_str());
    }
    std::fprintf(out_, "}\n");
    std::fflush(out_);
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = Utf8SequenceLength(text, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            AppendEscaped(out, c);
        } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // A C1 control, escaped like the others so that no terminal acts on it.
            AppendEscaped(out, static_cast<unsigned char>(text[i + 1]));
            // The code point of such a pair equals its second byte, C2 85 being 0x85, so that byte
            // alone is escaped and both are skipped.
            i += 2;
            continue;
        } else {
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

JsonListing::JsonListing(std::FILE* out, std::string archive, std::string typeName, uint16_t fileId,
                         uint32_t charset)
    : out_(out), archive_(std::move(archive)), typeName_(std::move(typeName)), fileId_(fileId),
      charset_(charset) {}

// Runs at the first entry, or from Finish when there was none, so an empty listing still gets its
// head. The section is printed as it stands at that moment; later changes to it do not show.
void JsonListing::Header(const SectionInfo& section) {
    if (headerWritten_) {
        return;
    }
    headerWritten_ = true;
    std::fprintf(out_, "{\n  \"archive\": %s,\n  \"fileId\": %u,\n  \"typeName\": %s,\n",
                 JsonString(archive_).c_str(), fileId_, JsonString(typeName_).c_str());
    std::fprintf(out_, "  \"charset\": %" PRIu32 ",\n", charset_);
    // Of the three type words only the first is written.
    std::fprintf(out_, "  \"section\": {\n    \"type\": %" PRIu32 ",\n    \"name\": %s,\n",
                 section.type[0], JsonString(section.name).c_str());
    std::fprintf(out_, "    \"attributes\": [");
    for (size_t i = 0; i < section.attributes.size(); ++i) {
        std::fprintf(out_, "%s{\"code\": %" PRIu32 ", \"value\": %" PRIu32 "}", i ? ", " : "",
                     section.attributes[i].first, section.attributes[i].second);
    }
    std::fprintf(out_, "],\n    \"fields\": [");
    for (size_t i = 0; i < section.fields.size(); ++i) {
        const FieldDef& f = section.fields[i];
        std::fprintf(out_,
                     "%s\n      {\"label\": %s, \"labelId\": %" PRIu32 ", \"width\": %" PRIu32
                     ", \"kind\": \"%s\", \"format\": [%" PRIu32 ", %" PRIu32 ", %" PRIu32 "]}",
                     i ? "," : "", JsonString(FieldLabelText(f.labelId, f.kind)).c_str(), f.labelId,
                     f.width, KindName(f.kind), f.format[0], f.format[1], f.format[2]);
    }
    // The array is left open for the entries; Finish closes it.
    std::fprintf(out_, "\n    ]\n  },\n  \"entries\": [");
}

void JsonListing::Entry(const SectionInfo& section, const ListedEntry& entry) {
    Header(section);
    // The comma goes before every entry but the first, because nobody knows yet whether another
    // will follow.
    std::fprintf(out_, "%s\n    %s", firstEntry_ ? "" : ",", EntryJson(section, entry).c_str());
    firstEntry_ = false;
}

void JsonListing::Finish(const SectionInfo& section, const ListingOutcome& outcome) {
    Header(section);
    // Without entries the array closes at once as []; otherwise the bracket gets a line of its
    // own.
    std::fprintf(out_, "%s],\n  \"count\": %" PRIu32 ",\n  \"complete\": %s",
                 firstEntry_ ? "" : "\n  ", outcome.entries, outcome.complete ? "true" : "false");
    EndNote note = EndNoteOf(outcome);
    if (note.key != nullptr) {
        std::fprintf(out_, ",\n  \"%s\": %s", note.key, JsonString(note.text).c_str());
    }
    std::fprintf(out_, "\n}\n");
}

} // namespace kelpa::host

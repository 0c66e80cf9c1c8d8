// `list --json`: one JSON document with the archive's type, the section and its fields, and for
// every entry its index, its position record (also as the RESTART:LOGICAL text that
// `extract --at` takes) and its field values named by their labels. Entries are written as they
// arrive, so a long listing needs no memory.
#pragma once

#include "host_routines.h"
#include "listing.h"

#include <cstdio>
#include <string>
#include <utility>

namespace kelpa::host {

class JsonListing {
public:
    JsonListing(std::FILE* out, std::string archive, std::string typeName, uint16_t fileId,
                uint32_t charset);

    void Entry(const SectionInfo& section, const ListedEntry& entry);
    // Closes the document; a listing that did not end normally says why.
    void Finish(const SectionInfo& section, const ListingOutcome& outcome);

private:
    void Header(const SectionInfo& section);

    std::FILE* out_;
    std::string archive_;
    std::string typeName_;
    uint16_t fileId_;
    uint32_t charset_;
    bool headerWritten_ = false;
    bool firstEntry_ = true;
};

// `list --json-lines`: one entry object per line, written and flushed as the entry is listed,
// then one summary object with the archive's type, the count and, if it failed, the error.
class JsonLines {
public:
    JsonLines(std::FILE* out, std::string archive, std::string typeName, uint16_t fileId,
              uint32_t charset)
        : out_(out), archive_(std::move(archive)), typeName_(std::move(typeName)), fileId_(fileId),
          charset_(charset) {}

    void Entry(const SectionInfo& section, const ListedEntry& entry);
    void Finish(const ListingOutcome& outcome);

private:
    std::FILE* out_;
    std::string archive_;
    std::string typeName_;
    uint16_t fileId_;
    uint32_t charset_;
};

// One entry as a JSON object: index, position, then the fields named by their labels, with
// the keys "owner" and "group" for every kind of archive.
std::string EntryJson(const SectionInfo& section, const ListedEntry& entry);

// What both JSON forms print when the archive cannot be opened.
std::string OpenFailureJson(const std::string& archive, const std::string& error);

// A JSON string literal, always valid UTF-8. Well-formed UTF-8 (read as the filter reads it:
// no overlong form, surrogate or code point past U+10FFFF) passes unchanged but for control
// codes (C0, DEL and C1, escaped as \u00XX); any other byte is read as Latin-1 (escaped as
// \u00XX), so names in a single-byte character set still make a valid document.
std::string JsonString(const std::string& text);

} // namespace kelpa::host

// `list --json`: one JSON document with the archive's type, the section and its fields, and for
// every entry its index, its position record (also as the RESTART:LOGICAL text that
// `extract --at` takes) and its field values named by their labels. Entries are written as they
// arrive, so a long listing needs no memory.
#pragma once

#include "host_routines.h"
#include "listing.h"

#include <cstdio>
#include <string>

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

// A JSON string literal. Valid UTF-8 passes unchanged; any other byte is read as Latin-1, so
// names in a single-byte character set still make a valid document.
std::string JsonString(const std::string& text);

} // namespace kelpa::host

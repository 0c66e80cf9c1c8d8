// The output routines this host installs, and what they record: the section description and,
// field by field, the values of each listed entry. The filter calls each routine with the two
// user words last; user1 carries the OutputRecorder.
#pragma once

#include "boundary_guard.h"
#include "filter_library.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelpa::host {

enum class FieldKind { Text, Number, DosDateTime, Position, Unknown };

// One field of the section, as OutFieldDef, OutFieldFormat and OutFieldAttr described it.
struct FieldDef {
    uint32_t width = 0;
    uint32_t labelId = 0;
    uint32_t defKind = 0;
    uint32_t format[3] = {0, 0, 0};
    FieldKind kind = FieldKind::Unknown;
};

struct SectionInfo {
    uint32_t type[3] = {0, 0, 0};
    std::string name;
    std::vector<std::pair<uint32_t, uint32_t>> attributes; // OutFieldAttr before the fields
    std::vector<FieldDef> fields;
};

struct FieldValue {
    FieldKind kind = FieldKind::Unknown;
    std::string text;         // Text: UTF-8 for Unicode codes, else the codes as bytes
    bool undecodable = false; // Text: it holds U+FFFD, or a code 0 that stands as U+FFFD
    uint64_t number = 0;
    uint32_t restart = 0; // Position
    uint32_t logical = 0;
};

class OutputRecorder {
public:
    // Installs every routine this host supplies, after VwLocalUp reset them all.
    void Install(const FilterApi& api, void* proc);

    // Called for each entry break with the entry's values, which it may take (and leave other
    // values there, which are dropped); a nonzero answer ends the call.
    std::function<int32_t(std::vector<FieldValue>&)> onEntry;
    // Asked at every checkpoint break: nonzero ends the call.
    std::function<int32_t()> onCheckpoint;
    // Told of each reported code, while the filter's places are still those of the error.
    std::function<void(uint32_t)> onReportError;

    const SectionInfo& section() const { return section_; }
    bool listingEnded() const { return listingEnded_; }
    const std::vector<uint32_t>& reportedErrors() const { return reportedErrors_; }
    void ClearErrors() { reportedErrors_.clear(); }
    // A failure of this host's own inside a routine (memory ran out, say), kept from the first.
    HostFailure failure() const { return failure_; }
    void Fail(HostFailure failure) {
        if (failure_ == HostFailure::None) {
            failure_ = failure;
        }
    }

    // Used by the routines.
    void SectionType(uint32_t a, uint32_t b, uint32_t c);
    void SectionName(const char* name) { section_.name = name != nullptr ? name : ""; }
    void FieldsBegin() { inFields_ = true; }
    void FieldsEnd() { inFields_ = false; }
    void FieldDefinition(uint32_t width, uint32_t labelId, uint32_t kind);
    void FieldFormat(uint32_t a, uint32_t b, uint32_t c);
    void FieldAttribute(uint32_t code, uint32_t value);
    void TextBegin();
    void Charset(uint32_t charset);
    void Char(uint32_t code);
    void FieldEnd();
    void FieldData(const void* value);
    int32_t Break(uint32_t type);
    void ReportError(uint32_t code) {
        reportedErrors_.push_back(code);
        if (onReportError) {
            onReportError(code);
        }
    }

private:
    FieldKind KindOfNextField() const;

    SectionInfo section_;
    bool inFields_ = false;
    bool inText_ = false;
    uint32_t textCharset_ = 0;
    std::vector<uint32_t> codes_;
    std::vector<FieldValue> values_;
    bool listingEnded_ = false;
    std::vector<uint32_t> reportedErrors_;
    HostFailure failure_ = HostFailure::None;
};

// The codes of one text value as bytes: UTF-8 when the filter announced 16-bit Unicode codes
// (a surrogate pair as the one character it names, a surrogate that is not half of a pair as
// U+FFFD, so the text is always valid UTF-8), otherwise each code as it stands in the archive's
// own character set: two bytes, high first, for a two-byte character, and one for a lead byte
// that ended the text, which the filter pairs with a zero. A code 0, an undecodable byte,
// becomes U+FFFD in either form.
struct DecodedText {
    std::string text;
    // A character could not be decoded: code 0, a lone surrogate, or U+FFFD among Unicode codes
    // (where the filter cannot tell it from a U+FFFD the name really holds, which then counts
    // as undecodable too).
    bool undecodable = false;
};
DecodedText DecodeCodes(const std::vector<uint32_t>& codes, uint32_t announcedCharset);

} // namespace kelpa::host

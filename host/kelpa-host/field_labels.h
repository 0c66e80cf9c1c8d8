// The archive section's field labels as this host knows them: the one table that the listing,
// which sorts an entry's values by label, and the JSON output, which names them, both read.
#pragma once

#include "host_routines.h"

#include <cstdint>
#include <string>

namespace kelpa::host {

// What a field holds for this host. Owner and group come under two labels each: names in a
// ustar archive, numeric ids in the others.
enum class FieldRole { Name, Size, Modified, Owner, Group, Other };

struct FieldLabel {
    uint32_t id;
    const char* text; // the key of the JSON output's field list
    FieldRole role;
    bool numericId; // Owner and Group: the header's octal id, not a name
};

// The row of a label id; a label this host does not know has the role Other and no row.
const FieldLabel* FindFieldLabel(uint32_t labelId);
FieldRole RoleOfLabel(uint32_t labelId);
// The host's text for a field label; "position" or "field" for a field without a known label.
std::string FieldLabelText(uint32_t labelId, FieldKind kind);

} // namespace kelpa::host

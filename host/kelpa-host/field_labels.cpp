/*
 * Turns the archive section's label ids into a role or a text by scanning one constant table; both
 * answers go through FindFieldLabel, so a row added to the table serves them together.
 */
#include "field_labels.h"

#include <kelpa/host_abi.h>

namespace kelpa::host {
namespace {

constexpr FieldLabel kFieldLabels[] = {
    {KELPA_LABEL_NAME, "name", FieldRole::Name, false},
    {KELPA_LABEL_SIZE, "size", FieldRole::Size, false},
    {KELPA_LABEL_MODIFIED, "modified", FieldRole::Modified, false},
    {KELPA_LABEL_OWNER_NAME, "owner", FieldRole::Owner, false},
    {KELPA_LABEL_GROUP_NAME, "group", FieldRole::Group, false},
    {KELPA_LABEL_OWNER_ID, "uid", FieldRole::Owner, true},
    {KELPA_LABEL_GROUP_ID, "gid", FieldRole::Group, true},
};

} // namespace

// The pointer leads into the constant table, so it stays valid and is not freed; null means an
// unknown id.
const FieldLabel* FindFieldLabel(uint32_t labelId) {
    for (const FieldLabel& label : kFieldLabels) {
        if (label.id == labelId) {
            return &label;
        }
    }
    return nullptr;
}

FieldRole RoleOfLabel(uint32_t labelId) {
    const FieldLabel* label = FindFieldLabel(labelId);
    return label != nullptr ? label->role : FieldRole::Other;
}

std::string FieldLabelText(uint32_t labelId, FieldKind kind) {
    const FieldLabel* label = FindFieldLabel(labelId);
    if (label != nullptr) {
        return label->text;
    }
    // Only a label without a row gets here, so the kind never overrides a known text.
    return kind == FieldKind::Position ? "position" : "field";
}

} // namespace kelpa::host

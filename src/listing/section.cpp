// The archive section description: one section of type 5 and the fields every listed entry
// carries, in the order the listing writes their values. The numbers are the host's (labels,
// formats, attribute codes); the filter passes them exactly as they stand here.
#include "interface/filter_proc.h"
#include "interface/routines.h"

#include <kelpa/host_abi.h>

#include <cstdint>

namespace kelpa {
namespace {

constexpr uint32_t kArchiveSectionType = 5;
constexpr char kArchiveSectionName[] = "Archive Section";
// Attribute 84 carries the Julian day number of 1980-01-01, the first day an MS-DOS date holds.
constexpr uint32_t kAttrFirstDay = 84;
constexpr uint32_t kJulianDay19800101 = 2444240;
// Every field is followed by attribute 79 with value 2.
constexpr uint32_t kAttrField = 79;
constexpr uint32_t kAttrFieldValue = 2;
constexpr uint32_t kFieldDefKind = 5;

// Host option that, when set, refuses compressed input.
constexpr uint32_t kOptionRefuseCompressed = 0x42B5E;

// One row per field, in the order the listing writes the values. A single compressed file has
// only the rows marked for every kind: its name and the hidden position record.
struct FieldDescription {
    uint32_t width;
    uint32_t labelUstar; // label when the archive is ustar
    uint32_t labelOther; // label for every other kind
    uint32_t format[3];
    bool everyKind; // false: TAR archives only
};

// Owner and group are the header's names in ustar, its numeric ids otherwise, hence two labels.
// The position record has no width and no label.
constexpr FieldDescription kSectionFields[] = {
    {25, KELPA_LABEL_NAME, KELPA_LABEL_NAME, {0, 0x8000000, 0x1000C}, true},
    {10, KELPA_LABEL_SIZE, KELPA_LABEL_SIZE, {0, 0x10000008, 0x20010}, false}, // 64-bit
    {18, KELPA_LABEL_MODIFIED, KELPA_LABEL_MODIFIED, {0x94688, 0x142B4100, 0x10001}, false},
    {10, KELPA_LABEL_OWNER_NAME, KELPA_LABEL_OWNER_ID, {0x94688, 0, 0x1000C}, false},
    {10, KELPA_LABEL_GROUP_NAME, KELPA_LABEL_GROUP_ID, {0x94688, 0, 0x1000C}, false},
    {0, 0, 0, {0, 0, 0x10013}, true}, // entry position record
};

void DescribeField(const FieldDescription& field, uint16_t archiveKind, const FilterProc* fp) {
    uint32_t label = archiveKind == kUstarTar ? field.labelUstar : field.labelOther;
    OutFieldDef(fp, field.width, label, kFieldDefKind);
    OutFieldFormat(fp, field.format[0], field.format[1], field.format[2]);
    OutFieldAttr(fp, kAttrField, kAttrFieldValue);
}

// The host may refuse compressed input through its option; it is told with error 270 and the
// section is described all the same. An option the host cannot deliver refuses nothing.
void CheckCompressedAllowed(const FilterProc* fp) {
    uint32_t value = 0;
    uint32_t size = sizeof value;
    if (UTGetGlobalOption(kOptionRefuseCompressed, &value, &size) == 0 && value != 0) {
        OutReportError(fp, KELPA_ERROR_OPTION_REFUSES_COMPRESSED);
    }
}

} // namespace
} // namespace kelpa

extern "C" int32_t VwStreamSection(HostStream* in, void* proc) {
    (void)in;
    using namespace kelpa;
    const FilterProc* fp = AsFilterProc(proc);
    if (fp->listing.fileId == KELPA_FILE_ID_COMPRESS) {
        CheckCompressedAllowed(fp);
    }
    OutSectionType(fp, kArchiveSectionType, 0, 0);
    OutSectionName(fp, kArchiveSectionName);
    OutFieldAttr(fp, kAttrFirstDay, kJulianDay19800101);
    OutFieldsBegin(fp);
    for (const FieldDescription& field : kSectionFields) {
        if (field.everyKind || fp->tar.archiveKind != kSingleCompressedFile) {
            DescribeField(field, fp->tar.archiveKind, fp);
        }
    }
    OutFieldsEnd(fp);
    return 0;
}

// The filter's result and error codes as the one-line messages this program prints.
#pragma once

#include "listing_notes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelpa::host {

// VwStreamOpen results other than 0.
std::string OpenErrorText(int32_t result);
// The codes the filter gave OutReportError in words, each with its code after it: "the archive
// could not be read: ... (filter error 9)"; empty when there were none.
// A code with a detail says where the error lies, or for an input that ended inside an entry
// says that alone, in place of the list of causes that code stands for.
std::string ReportedErrorsText(const std::vector<uint32_t>& codes,
                               const std::vector<ErrorDetail>& details = {});
// Whether a reported code is a warning: something was passed over, but every entry was listed
// and extracts whole. A pax record passed over (273) is one: its entry is listed with the
// header's own value where the record's was unusable. Every other code means something was
// lost or damaged.
bool IsWarning(uint32_t code);

} // namespace kelpa::host

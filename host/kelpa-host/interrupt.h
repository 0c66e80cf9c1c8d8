// Ctrl-C: the signal only raises a flag; the listing's break answers and the extraction's
// progress answers pass it on to the filter, which then stops at its next report.
#pragma once

namespace kelpa::host {

void InstallInterruptHandler();
bool Interrupted();

} // namespace kelpa::host

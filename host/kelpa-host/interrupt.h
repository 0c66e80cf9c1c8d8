// Ctrl-C: the signal only raises a flag; the listing's break answers and the extraction's
// progress answers pass it on to the filter, which then stops at its next report.
#pragma once

namespace kelpa::host {

void InstallInterruptHandler();
bool Interrupted();
// The test switch: raises SIGINT through the real handler as a user's one Ctrl-C would, once
// in the program's life even when several extracting threads reach the switch. On Windows a
// handler is reset after it runs, and a second signal would end the program.
void RaiseInterruptOnce();

} // namespace kelpa::host

// Standard input, a pipe or a FIFO read once, in order, into a temporary file that the filter
// can seek in. The file has no name from the moment it exists (Windows: it is deleted when
// closed), in the user's temporary folder: TMPDIR, or /tmp without it (Windows: TMP or TEMP).
// A copy that takes more than a few seconds tells how far it has come on a terminal.
#pragma once

#include <cstdio>
#include <string>

namespace kelpa::host {

// The folder the copy goes to.
std::string TemporaryFolder();

// Copies everything `from` delivers and returns the copy open for reading at its start, or
// null with errno set. `label` names the input in the progress line.
std::FILE* SpoolToTemporaryFile(std::FILE* from, const std::string& label);

} // namespace kelpa::host

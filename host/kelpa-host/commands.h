// The commands of kelpa-host, each run against a loaded filter. They print their own one-line
// errors on stderr and return the exit status.
#pragma once

#include "command_line.h"
#include "filter_library.h"

namespace kelpa::host {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130; // as a shell reports a program ended by Ctrl-C

class ArchiveSession;
struct ListingOutcome;

void PrintError(const std::string& message);
// "ARCHIVE: warning: ..." when the filter reported warnings during the listing.
void PrintWarning(const std::string& archive, const ListingOutcome& outcome);
// With --stats: how many bytes of the input the filter read.
void PrintStats(const Options& options, const ArchiveSession& session);

int RunVersion(const FilterApi& api, const std::string& filterPath);
int RunList(const FilterApi& api, const Options& options);
int RunExtract(const FilterApi& api, const Options& options);

} // namespace kelpa::host

// Which earlier batch of entries a batch must wait for, when batches are written by several
// threads at once. Two entries touch the same place on disk when they have one name (the later
// replaces the earlier, or is refused as existing), or when one's name is a folder on the way to
// the other's (a file in the way of a folder, or a folder where a file was to go). The outcome
// of such a pair depends on which is written first, so the later entry's batch waits until the
// earlier one's is done; entries that share only folders may be written in any order.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace kelpa::host {

class NameConflicts {
public:
    static constexpr int64_t kNone = -1;

    // Names are compared as the file system meets them: "." and empty components dropped; on
    // Windows, which compares names without regard to case and takes a trailing dot or space
    // as no part of a name, ASCII folded to lower case and those trailing characters removed.
    //
    // Notes that batch `batch` (counted from 0, never smaller than before) writes `name`, and
    // returns the latest earlier batch that touched the same place, or kNone.
    int64_t Record(const std::string& name, int64_t batch);

private:
    std::unordered_map<std::string, int64_t> files_;   // name as a file -> its last batch
    std::unordered_map<std::string, int64_t> folders_; // name as a folder -> its last batch
};

} // namespace kelpa::host

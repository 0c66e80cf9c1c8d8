/*
 * Finds an earlier batch that a batch must wait for because their names meet on disk. Record
 * builds a normalized key from the name, part by part, looks it up in the maps and marks it with
 * the batch. One batch number for each key is enough, since the wait lasts until that batch and
 * all before it are done.
 */
#include "name_conflicts.h"

#include "safe_path.h"

#include <algorithm>
#include <vector>

namespace kelpa::host {
namespace {

void Normalize(std::string& component) {
#ifdef _WIN32
    for (char& c : component) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    while (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
        component.pop_back();
    }
#else
    (void)component;
#endif
}

std::vector<std::string> KeyComponents(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    auto close = [&]() {
        // Both "./a//b" and "a/b" give the parts a and b.
        if (!part.empty() && part != ".") {
            Normalize(part);
            parts.push_back(part);
        }
        part.clear();
    };
    for (char c : name) {
        if (IsPathSeparator(c)) {
            close();
        } else {
            part.push_back(c);
        }
    }
    close();
    return parts;
}

} // namespace

int64_t NameConflicts::Record(const std::string& name, int64_t batch) {
    int64_t after = kNone;
    auto earlier = [&](const std::unordered_map<std::string, int64_t>& seen,
                       const std::string& key) {
        auto found = seen.find(key);
        // A batch never waits for itself: one thread writes its entries in order.
        if (found != seen.end() && found->second < batch) {
            after = std::max(after, found->second);
        }
    };
    std::vector<std::string> parts = KeyComponents(name);
    std::string key;
    // After "a/b" in batch 0, a file "a" in batch 2 finds folders_["a"] and returns 0.
    for (size_t i = 0; i < parts.size(); ++i) {
        key += (i == 0 ? "" : "/") + parts[i];
        if (i + 1 < parts.size()) {
            earlier(files_, key);
            folders_[key] = batch;
        } else {
            earlier(files_, key);
            earlier(folders_, key);
            files_[key] = batch;
        }
    }
    return after;
}

} // namespace kelpa::host

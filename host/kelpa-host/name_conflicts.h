// Which earlier batch of entries a batch must wait for, when batches are written by several
// threads at once. Two entries touch the same place on disk when they have one name (the later
// replaces the earlier, or is refused as existing), or when one's name is a folder on the way to
// the other's (a file in the way of a folder, or a folder where a file was to go). The outcome
// of such a pair depends on which is written first, so the later entry's batch waits until the
// earlier one's is done; entries that share only folders may be written in any order.
//
// The names seen are kept as a tree of their components whose chains without a branch or a
// file are one edge (a radix tree): each folder is kept once, however many names pass through
// it, and a name costs its own bytes once, however deep it is, so a name of megabytes of "a/"
// costs a few times its size rather than its size for every one of its folders.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelpa::host {

class NameConflicts {
public:
    static constexpr int64_t kNone = -1;

    NameConflicts();

    // Names are compared as the file system meets them: "." and empty components dropped; on
    // Windows, which compares names without regard to case and takes a trailing dot or space
    // as no part of a name, ASCII folded to lower case and those trailing characters removed.
    //
    // Notes that batch `batch` (counted from 0, never smaller than before) writes `name`, and
    // returns the latest earlier batch that touched the same place, or kNone.
    int64_t Record(const std::string& name, int64_t batch);

private:
    // The last two batches that touched a place, so that the latest one before the batch being
    // recorded is known even when that batch has touched the place already.
    struct Touches {
        int64_t last = kNone;
        int64_t before = kNone; // the latest one smaller than `last`
        void Add(int64_t batch);
        int64_t Before(int64_t batch) const;
        void Merge(const Touches& other);
    };
    // A node ends an edge whose label is a run of whole components ("b/c/d") of a kept text.
    struct Node {
        uint32_t text = 0;
        size_t begin = 0;
        size_t end = 0;
        Touches file;  // batches that wrote this name as a file
        Touches below; // batches that wrote a name below it: it was their folder
    };
    struct ChildKey {
        uint32_t parent;
        std::string_view first; // the child's first component
        bool operator==(const ChildKey& other) const {
            return parent == other.parent && first == other.first;
        }
    };
    struct ChildHash {
        size_t operator()(const ChildKey& key) const;
    };

    std::string_view Label(const Node& node) const;
    // Splits `child`'s edge `length` bytes into its label (at a component boundary); returns the
    // node made there, which takes the child's place under `parent`.
    uint32_t Split(uint32_t parent, uint32_t child, size_t length);
    uint32_t AddLeaf(uint32_t parent, std::string_view rest);

    std::deque<std::string> texts_; // the rests of names that left the tree; never move
    std::vector<Node> nodes_;       // nodes_[0] is the root, the empty name
    std::unordered_map<ChildKey, uint32_t, ChildHash> children_;
};

} // namespace kelpa::host

/*
 * Finds the latest earlier batch whose names clash with a new one, using a radix tree of path
 * components. Record turns a name into its key and walks from the root along matching edges,
 * splitting an edge where the name leaves it or ends inside it, and adding a leaf where no edge
 * matches. Nodes passed are noted as folders and the node at the end as a file, while the earlier
 * touches met there give the answer. Nothing here locks, so calls must not overlap.
 */
#include "name_conflicts.h"

#include "safe_path.h"

#include <algorithm>

namespace kelpa::host {
namespace {

constexpr char kJoin = '/';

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

// The name's components as the file system compares them, joined by '/'.
std::string Key(const std::string& name) {
    std::string key;
    std::string part;
    auto close = [&]() {
        if (!part.empty() && part != ".") {
            Normalize(part);
            // On Windows a component of only dots and spaces is empty by now, and joining it would
            // leave an empty component in the key.
            if (!part.empty()) {
                key += key.empty() ? "" : std::string(1, kJoin);
                key += part;
            }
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
    return key;
}

std::string_view FirstComponent(std::string_view text) {
    return text.substr(0, text.find(kJoin));
}

// How many bytes of whole components `a` and `b`, both beginning with one component, share.
size_t CommonComponents(std::string_view a, std::string_view b) {
    const size_t limit = std::min(a.size(), b.size());
    size_t same = 0;
    while (same < limit && a[same] == b[same]) {
        ++same;
    }
    auto boundary = [](std::string_view s, size_t at) { return at == s.size() || s[at] == kJoin; };
    // "b/c/d" and "b/cx" agree for 3 bytes, but only the first has a boundary there, so the cut
    // falls back to the '/' at 1 and "b" is shared.
    if (boundary(a, same) && boundary(b, same)) {
        return same;
    }
    // The first components are one, so a '/' lies before the first difference.
    return a.substr(0, same).rfind(kJoin);
}

} // namespace

void NameConflicts::Touches::Add(int64_t batch) {
    // A batch touching a place twice must not push its own number into `before`, or the earlier
    // batch would be lost.
    if (batch != last) {
        before = last;
        last = batch;
    }
}

int64_t NameConflicts::Touches::Before(int64_t batch) const {
    return last < batch ? last : before;
}

// Keeps the two largest distinct numbers: 5 and 3 merged with 4 and 2 give 5 and 4.
void NameConflicts::Touches::Merge(const Touches& other) {
    for (int64_t batch : {other.last, other.before}) {
        if (batch > last) {
            before = last;
            last = batch;
        } else if (batch < last && batch > before) {
            before = batch;
        }
    }
}

size_t NameConflicts::ChildHash::operator()(const ChildKey& key) const {
    return std::hash<std::string_view>()(key.first) * 31 + key.parent;
}

NameConflicts::NameConflicts() : nodes_(1) {}

std::string_view NameConflicts::Label(const Node& node) const {
    return std::string_view(texts_[node.text]).substr(node.begin, node.end - node.begin);
}

// With the label "b/c/d" and length 1, the new node gets "b" and the child keeps "c/d", both
// ranges of one text. Nodes are reached by index because push_back may move them.
uint32_t NameConflicts::Split(uint32_t parent, uint32_t child, size_t length) {
    Node upper;
    upper.text = nodes_[child].text;
    upper.begin = nodes_[child].begin;
    upper.end = upper.begin + length;
    // Every name that reached the child passes through the new node as a folder.
    upper.below = nodes_[child].file;
    upper.below.Merge(nodes_[child].below);
    const auto made = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(upper);
    nodes_[child].begin = upper.end + 1; // past the '/' between the two
    // The child's old entry has this same key, so it is overwritten; the child is then entered
    // under the new node by its shortened label.
    children_[ChildKey{parent, FirstComponent(Label(nodes_[made]))}] = made;
    children_.emplace(ChildKey{made, FirstComponent(Label(nodes_[child]))}, child);
    return made;
}

uint32_t NameConflicts::AddLeaf(uint32_t parent, std::string_view rest) {
    // `rest` views a key that ends with Record, so the map's key must view this copy instead.
    texts_.emplace_back(rest);
    Node leaf;
    leaf.text = static_cast<uint32_t>(texts_.size() - 1);
    leaf.end = rest.size();
    const auto made = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(leaf);
    children_.emplace(ChildKey{parent, FirstComponent(Label(nodes_[made]))}, made);
    return made;
}

int64_t NameConflicts::Record(const std::string& name, int64_t batch) {
    const std::string key = Key(name);
    if (key.empty()) {
        return kNone;
    }
    int64_t after = kNone;
    // The largest number is enough, since a batch waits for all batches up to it.
    auto earlier = [&](const Touches& touches) { after = std::max(after, touches.Before(batch)); };
    std::string_view rest(key);
    uint32_t at = 0;
    for (;;) {
        if (at != 0 && rest.empty()) {
            Node& node = nodes_[at];
            earlier(node.file);
            earlier(node.below);
            node.file.Add(batch);
            return after;
        }
        if (at != 0) {
            // A proper prefix of the name: a file there is in the way of its folder.
            earlier(nodes_[at].file);
            // Earlier names below are not asked about, as sharing a folder is no conflict.
            nodes_[at].below.Add(batch);
        }
        auto found = children_.find(ChildKey{at, FirstComponent(rest)});
        if (found == children_.end()) {
            nodes_[AddLeaf(at, rest)].file.Add(batch);
            return after;
        }
        uint32_t child = found->second;
        const size_t label = nodes_[child].end - nodes_[child].begin;
        const size_t shared = CommonComponents(Label(nodes_[child]), rest);
        // If batch 0 wrote "a/b/c" and batch 1 writes "a", the split gives "a" a `below` of 0,
        // which the next round returns.
        if (shared < label) {
            child = Split(at, child, shared);
        }
        // Within an edge no name ends, so the places passed there hold no file to meet.
        at = child;
        // Also skips the '/' after the shared part; a name that ends here has none, hence the
        // bound.
        rest.remove_prefix(std::min(rest.size(), shared + 1));
    }
}

} // namespace kelpa::host

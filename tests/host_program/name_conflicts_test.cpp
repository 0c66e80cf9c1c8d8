// Which earlier batch a batch of names waits for: one name, or one name a folder on the way to
// the other, meet on disk; names that share only folders do not.
#include "name_conflicts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelpa::host {
namespace {

struct ConflictCase {
    const char* what;
    // (name, batch) in order, and what the last Record returns.
    std::vector<std::pair<std::string, int64_t>> names;
    int64_t waitsFor;
};

constexpr int64_t kNone = NameConflicts::kNone;

const ConflictCase kCases[] = {
    {"one name twice", {{"a/b.txt", 0}, {"a/b.txt", 1}}, 0},
    {"a file where a folder was", {{"a/b/c.txt", 0}, {"a/b", 1}}, 0},
    {"a folder where a file was", {{"a/b", 0}, {"a/b/c.txt", 1}}, 0},
    {"only a folder shared", {{"a/b/c.txt", 0}, {"a/b/d.txt", 1}}, kNone},
    {"a name inside a kept edge", {{"x/y/z/w.txt", 0}, {"x/y", 1}}, 0},
    {"a name past a kept edge", {{"x/y", 0}, {"x/y/z/w.txt", 1}}, 0},
    {"branching inside an edge", {{"x/y/z/w.txt", 0}, {"x/y/q.txt", 1}}, kNone},
    {"a component that only begins like another", {{"x/yz/w", 0}, {"x/y", 1}}, kNone},
    {"a component longer than another", {{"x/y/w", 0}, {"x/yz", 1}}, kNone},
    {"the latest of several", {{"a/b", 0}, {"a/c", 1}, {"a/b", 2}, {"a/b", 3}}, 2},
    {"the same batch again", {{"a/b", 0}, {"a/b", 1}, {"a/b", 1}}, 0},
    // The folder was last touched by the batch itself: the earlier one is still found.
    {"a folder of this batch and an earlier one", {{"d/x", 0}, {"d/y", 1}, {"d", 1}}, 0},
    {"dot and empty components dropped", {{"./a//b/./c", 0}, {"a/b/c", 1}}, 0},
    {"empty name", {{"a", 0}, {".", 1}}, kNone},
    {"a split edge keeps what passed", {{"p/q/r/s", 0}, {"p/q/t", 1}, {"p/q/r", 2}}, 0},
};

TEST(NameConflicts, ABatchWaitsForTheLatestEarlierBatchThatMeetsItsName) {
    for (const ConflictCase& c : kCases) {
        NameConflicts conflicts;
        int64_t got = kNone;
        for (const auto& [name, batch] : c.names) {
            got = conflicts.Record(name, batch);
        }
        EXPECT_EQ(got, c.waitsFor) << c.what;
    }
}

// Against the plain rule, on many names drawn from a few components: every pair of names in
// different batches that are equal or one a prefix of the other is a conflict.
TEST(NameConflicts, AgreesWithEveryPairCompared) {
    const std::vector<std::string> parts = {"a", "b", "ab", "a.b"};
    uint32_t seed = 7;
    auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    std::vector<std::pair<std::vector<std::string>, int64_t>> seen;
    NameConflicts conflicts;
    int64_t batch = 0;
    for (int i = 0; i < 3000; ++i) {
        batch += next() % 3 == 0 ? 1 : 0;
        std::vector<std::string> components(1 + next() % 5);
        std::string name;
        for (std::string& part : components) {
            part = parts[next() % parts.size()];
            name += (name.empty() ? "" : "/") + part;
        }
        int64_t expected = kNone;
        for (const auto& [other, otherBatch] : seen) {
            const size_t shorter = std::min(other.size(), components.size());
            if (otherBatch < batch &&
                std::equal(other.begin(), other.begin() + static_cast<ptrdiff_t>(shorter),
                           components.begin())) {
                expected = std::max(expected, otherBatch);
            }
        }
        ASSERT_EQ(conflicts.Record(name, batch), expected) << name << " in batch " << batch;
        seen.emplace_back(components, batch);
    }
}

} // namespace
} // namespace kelpa::host

// The matching of members against listed names, as GNU tar matches them with --wildcards.
#include "member_selection.h"

#include <gtest/gtest.h>

namespace kelpa::host {
namespace {

struct PatternCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// A pattern may match the whole name or a leading folder of it. For "*b" and "ab/cd" the star
// takes "a", and the match ends at the '/', which is enough; "su" ends inside "sub" and fails. In
// "a*d" the star takes "b/c".
constexpr PatternCase kPatternCases[] = {
    {"*.txt", "a.txt", true},
    {"*.txt", "sub/deep/c.txt", true}, // '*' takes '/'
    {"sub/?.txt", "sub/b.txt", true},
    {"?", "\xC3\xA9", true}, // one character
    {"sub", "sub/b.txt", true},
    {"su", "sub/b.txt", false}, // a folder, whole
    {"su*", "sub/b.txt", true},
    {"[ab].txt", "b.txt", true},
    {"[!ab].txt", "b.txt", false},
    {"[a-c]", "c", true},
    {"[]]", "]", true},
    {"a[", "a[", true}, // no closing ']': a plain '['
    {"\\*", "*", true},
    {"\\*", "a", false},
    {"*b", "ab/cd", true},
    {"a*d", "ab/cd", true},
    {"*.bin", "a.txt", false},
    {"", "", true},
};

TEST(MemberSelection, PatternsMatchAsTarWildcards) {
    for (const PatternCase& c : kPatternCases) {
        EXPECT_EQ(PatternMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

// A leading "." is a component, so stripping one from "./a/b" removes just that, and a run of
// slashes separates once: "a//b/c" gives "b/c".
TEST(MemberSelection, StripComponentsCountsDotAndLeavesShortNamesEmpty) {
    EXPECT_EQ(StrippedName("./a/b", 1), "a/b");
    EXPECT_EQ(StrippedName("a//b/c", 1), "b/c");
    EXPECT_EQ(StrippedName("a", 1), "");
    EXPECT_EQ(StrippedName("a/b", 0), "a/b");
}

TEST(MemberSelection, MembersFolderExcludesAndNotFound) {
    MemberSelection selection({"sub/", "./a.txt", "missing"}, {"deep"});
    EXPECT_TRUE(selection.Takes("sub/b.txt"));
    EXPECT_FALSE(selection.Takes("sub/deep/c.txt")); // excluded anywhere in the name
    EXPECT_TRUE(selection.Takes("./a.txt"));
    EXPECT_FALSE(selection.Takes("42"));
    // Must come after the Takes calls, since they are what marks a listed name as found; "missing"
    // matched none of them.
    EXPECT_EQ(selection.NotFound(), std::vector<std::string>{"missing"});
}

} // namespace
} // namespace kelpa::host

// Which entries a command takes by their names, as a tar user names members: an exact name, a
// folder's name taking everything under it, or a shell pattern; --exclude patterns leave entries
// out wherever they match; --strip-components drops leading folders from the names written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::host {

// Whether the shell pattern matches `name` or one of its leading folders ("sub" matches
// "sub/a.txt"). '*' any run of characters and '?' any one character, '/' included, as tar
// matches members; "[...]" a set (a leading '!' or '^' negates it, "a-z" a range); '\' takes
// the next character as it is.
bool PatternMatches(std::string_view pattern, std::string_view name);

// Whether `word` holds a character that makes it a pattern rather than a name.
bool IsPattern(std::string_view word);

// `name` without its first `count` components ("." counts, as in "./a"); empty when it has no
// more than that.
std::string_view StrippedName(std::string_view name, uint32_t count);

class MemberSelection {
public:
    MemberSelection(const std::vector<std::string>& members,
                    const std::vector<std::string>& excludes);

    // Whether the entry of this name is taken: it matches a member (every entry does when no
    // member is given) and no --exclude pattern. Marks every member it matches as found.
    bool Takes(const std::string& name);
    bool hasMembers() const { return !members_.empty(); }
    // The members as given that matched no entry, in the order given.
    std::vector<std::string> NotFound() const;

private:
    struct Member {
        std::string given;
        std::string text; // without a leading "./" and a trailing '/'
        bool pattern = false;
        bool found = false;
    };
    std::vector<Member> members_;
    std::vector<std::string> excludes_; // each also as "*/PATTERN": it may match after any '/'
};

} // namespace kelpa::host

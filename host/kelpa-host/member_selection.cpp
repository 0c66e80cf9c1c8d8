#include "member_selection.h"

namespace kelpa::host {
namespace {

constexpr size_t kNone = std::string_view::npos;

// Archives made with `tar -C dir .` name every entry "./..."; a user names it without that.
std::string_view WithoutLeadingDots(std::string_view name) {
    while (name.substr(0, 2) == "./") {
        name.remove_prefix(2);
    }
    return name;
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of the one character of `name` at `n`: a UTF-8 sequence counts as one, as '?'
// matches a character, not a byte.
size_t CharacterLength(std::string_view name, size_t n) {
    size_t end = n + 1;
    while (end < name.size() && IsContinuationByte(name[end])) {
        ++end;
    }
    return end - n;
}

// Whether the set "[...]" starting at pattern[p] holds byte c; p moves past it. A '[' without
// its ']' is no set but a '[' to match as it is: `isSet` false, and p stays.
bool InSet(std::string_view pattern, size_t& p, unsigned char c, bool& isSet) {
    size_t i = p + 1;
    bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) {
        ++i;
    }
    bool found = false;
    bool first = true;
    for (; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
        auto low = static_cast<unsigned char>(pattern[i]);
        auto high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = static_cast<unsigned char>(pattern[i + 2]);
            i += 3;
        } else {
            ++i;
        }
        found = found || (low <= c && c <= high);
    }
    isSet = i < pattern.size();
    if (isSet) {
        p = i + 1;
    }
    return found != negated;
}

// Matches the one element of the pattern at p (no '*') against the name at n: true with p
// moved past the element and `length` the bytes of the name it took.
bool MatchElement(std::string_view pattern, size_t& p, std::string_view name, size_t n,
                  size_t& length) {
    char c = pattern[p];
    if (c == '?') {
        ++p;
        length = CharacterLength(name, n);
        return true;
    }
    if (c == '[') {
        bool isSet = false;
        size_t at = p;
        bool in = InSet(pattern, at, static_cast<unsigned char>(name[n]), isSet);
        if (isSet) {
            p = at;
            length = 1;
            return in;
        }
    }
    if (c == '\\' && p + 1 < pattern.size()) {
        c = pattern[++p];
    }
    ++p;
    length = 1;
    return name[n] == c;
}

} // namespace

bool PatternMatches(std::string_view pattern, std::string_view name) {
    // The usual scan with one step back: at a mismatch, the last '*' takes one more character.
    // Earlier stars need no step back: the first place where what follows them matches leaves
    // the most of the name to the rest.
    size_t p = 0;
    size_t n = 0;
    size_t starP = kNone;
    size_t starN = 0;
    for (;;) {
        if (p < pattern.size() && pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*') {
                ++p;
            }
            starP = p;
            starN = n;
            continue;
        }
        if (p == pattern.size()) {
            // The pattern ends at the name's end, or at a folder of the name.
            if (n == name.size() || name[n] == '/') {
                return true;
            }
        } else if (n < name.size()) {
            size_t next = p;
            size_t length = 0;
            if (MatchElement(pattern, next, name, n, length)) {
                p = next;
                n += length;
                continue;
            }
        }
        if (starP == kNone || starN >= name.size()) {
            return false;
        }
        starN += CharacterLength(name, starN);
        n = starN;
        p = starP;
    }
}

bool IsPattern(std::string_view word) {
    return word.find_first_of("*?[\\") != std::string_view::npos;
}

std::string_view StrippedName(std::string_view name, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        size_t slash = name.find('/');
        if (slash == kNone) {
            return {};
        }
        name.remove_prefix(slash + 1);
        while (!name.empty() && name.front() == '/') {
            name.remove_prefix(1);
        }
    }
    return name;
}

MemberSelection::MemberSelection(const std::vector<std::string>& members,
                                 const std::vector<std::string>& excludes) {
    for (const std::string& given : members) {
        Member member;
        member.given = given;
        std::string_view text = WithoutLeadingDots(given);
        while (text.size() > 1 && text.back() == '/') {
            text.remove_suffix(1);
        }
        member.text = std::string(text);
        member.pattern = IsPattern(text);
        members_.push_back(member);
    }
    for (const std::string& pattern : excludes) {
        excludes_.push_back(pattern);
        excludes_.push_back("*/" + pattern);
    }
}

bool MemberSelection::Takes(const std::string& listed) {
    std::string_view name = WithoutLeadingDots(listed);
    for (const std::string& pattern : excludes_) {
        if (PatternMatches(pattern, name)) {
            return false;
        }
    }
    bool taken = members_.empty();
    for (Member& member : members_) {
        const std::string& text = member.text;
        bool matches = member.pattern
                           ? PatternMatches(text, name)
                           : name.substr(0, text.size()) == text &&
                                 (name.size() == text.size() || name[text.size()] == '/');
        member.found = member.found || matches;
        taken = taken || matches;
    }
    return taken;
}

std::vector<std::string> MemberSelection::NotFound() const {
    std::vector<std::string> missing;
    for (const Member& member : members_) {
        if (!member.found) {
            missing.push_back(member.given);
        }
    }
    return missing;
}

} // namespace kelpa::host

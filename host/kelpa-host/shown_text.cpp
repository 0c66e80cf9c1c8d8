/*
 * Rewrites text so that control codes appear as visible escapes. ShownText, AppendShownText and
 * ShownMessage share one loop, AppendEscaped, which copies plain printable ASCII whole and
 * otherwise walks the text one character at a time; they differ in whether a backslash is doubled.
 * ShownOwner escapes nothing: it puts "?" in place of a text it will not show.
 */
#include "shown_text.h"

#include "utf8_sequence.h"

#include <cstdio>

namespace kelpa::host {
namespace {

struct Escape {
    char byte;
    const char* text;
};
constexpr Escape kNamedEscapes[] = {
    {'\a', "\\a"}, {'\b', "\\b"}, {'\t', "\\t"}, {'\n', "\\n"},
    {'\v', "\\v"}, {'\f', "\\f"}, {'\r', "\\r"}, {'\\', "\\\\"},
};

constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstC1 = 0x80;
constexpr unsigned char kLastC1 = 0x9F;
constexpr unsigned char kC1LeadByte = 0xC2; // U+0080 to U+00BF in UTF-8

const char* NamedEscape(char byte) {
    for (const Escape& escape : kNamedEscapes) {
        if (escape.byte == byte) {
            return escape.text;
        }
    }
    return nullptr;
}

// Always three digits, so a digit that follows in the text cannot be read as part of the escape:
// 0x1B before "7" gives "\0337".
void AppendOctal(std::string& out, unsigned char byte) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\%03o", byte);
    out += escape;
}

bool IsControl(unsigned char byte) {
    return byte < 0x20 || byte == kDelete || (byte >= kFirstC1 && byte <= kLastC1);
}

// Whether every byte passes unchanged whatever the escapes: printable ASCII other than the
// backslash, which is most names and every usual owner.
bool PassesUnchanged(const std::string& text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= kDelete || c == '\\') {
            return false;
        }
    }
    return true;
}

void AppendEscaped(std::string& out, const std::string& text, bool doubleBackslash) {
    if (PassesUnchanged(text)) {
        out += text;
        return;
    }
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        // ASCII gets 0, not its true length of 1, so that it reaches the escape branches below
        // instead of being copied as a valid sequence.
        size_t length = byte >= 0x80 ? Utf8SequenceLength(text, i) : 0;
        // U+0085 arrives as C2 85 and leaves as "\302\205". A length of 2 guarantees that text[i +
        // 1] exists.
        bool c1Character = length == 2 && byte == kC1LeadByte &&
                           static_cast<unsigned char>(text[i + 1]) <= kLastC1;
        if (c1Character) {
            AppendOctal(out, byte);
            AppendOctal(out, static_cast<unsigned char>(text[i + 1]));
        } else if (length != 0) {
            out.append(text, i, length);
        } else if (text[i] == '\\' && !doubleBackslash) {
            // Must precede the table lookup, which would double the backslash.
            out.push_back(text[i]);
        } else if (const char* named = NamedEscape(text[i])) {
            out += named;
        } else if (IsControl(byte)) {
            // Bytes 0x80 to 0x9F get here only when they begin no valid sequence; stray bytes from
            // 0xA0 up pass unchanged.
            AppendOctal(out, byte);
        } else {
            out.push_back(text[i]);
        }
        i += length != 0 ? length : 1;
    }
}

} // namespace

std::string ShownText(const std::string& text) {
    std::string out;
    AppendEscaped(out, text, true);
    return out;
}

void AppendShownText(std::string& out, const std::string& text) {
    AppendEscaped(out, text, true);
}

std::string ShownMessage(const std::string& text) {
    std::string out;
    AppendEscaped(out, text, false);
    return out;
}

std::string ShownOwner(const std::string& text) {
    if (!text.empty() && PassesUnchanged(text) &&
        text.find_first_not_of(' ') != std::string::npos) {
        return text;
    }
    // Also true for an empty text.
    bool blank = text.find_first_not_of(' ') == std::string::npos;
    bool undecodable = text.find(kReplacementCharacterUtf8) != std::string::npos;
    return blank || undecodable || ShownText(text) != text ? "?" : text;
}

} // namespace kelpa::host

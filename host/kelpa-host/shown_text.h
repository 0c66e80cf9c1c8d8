// Archive texts on a terminal: a name comes from whoever made the archive, and control codes in
// it would move the cursor, recolour the screen or set the window title. Every name and every
// message that quotes one goes through ShownText, which escapes them as GNU tar's listing does.
#pragma once

#include <string>

namespace kelpa::host {

// The UTF-8 form of U+FFFD, which stands for a character the filter could not decode.
constexpr const char* kReplacementCharacterUtf8 = "\xEF\xBF\xBD";

// `text` with C0 controls, DEL and C1 controls escaped: "\n", "\r", "\t" and the other C
// escapes by name, the rest as three octal digits per byte ("\033"); a backslash is doubled so
// that the escapes stay unambiguous. C1 controls are U+0080 to U+009F in UTF-8 and, in a text
// that is not UTF-8, the bytes 0x80 to 0x9F themselves. Every other byte passes unchanged.
std::string ShownText(const std::string& text);
// The same, appended to `out`: a listing line is built in one string.
void AppendShownText(std::string& out, const std::string& text);

// A message for stderr: the same escapes, but a backslash stays single, as in a Windows path.
// Every message passes through here, whatever names it quotes.
std::string ShownMessage(const std::string& text);

// An owner or group text as the listing shows it: the text when it has printable characters
// and no undecodable one, else "?", so that a column is never blank or garbled.
std::string ShownOwner(const std::string& text);

} // namespace kelpa::host

// Names as the file system takes them. kelpa-host holds every name as UTF-8, the archive's names
// and the command line's alike; Windows takes names outside ASCII only through its wide calls
// (its narrow ones read the ANSI code page), so a name is widened just before each call and a
// name that comes back is narrowed again for messages.
#pragma once

#include <filesystem>
#include <string>

namespace kelpa::host {

// The path for a file system call (std::filesystem, or .c_str() for the runtime's own calls:
// wide text on Windows, the bytes elsewhere).
std::filesystem::path NativePath(const std::string& utf8);
// A path as UTF-8 again.
std::string Utf8Path(const std::filesystem::path& path);
// Whether `utf8` names a folder (links followed). Asked of the system directly: a path given to
// std::filesystem is split into components, which for a name of megabytes costs memory for each.
bool IsFolder(const std::string& utf8);

#ifdef _WIN32
// UTF-16 from UTF-8 and back; bytes that are no UTF-8 become U+FFFD.
std::wstring WideText(const std::string& utf8);
std::string Utf8Text(const std::wstring& wide);
#endif

} // namespace kelpa::host

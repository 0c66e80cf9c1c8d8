#include "safe_path.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace kelpa::host {

bool IsPathSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

namespace {

std::vector<std::string> Components(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (IsPathSeparator(c)) {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    parts.push_back(part);
    return parts;
}

#ifdef _WIN32

// The device names that Windows opens in every folder instead of a file, whatever the case and
// whatever extension follows: "nul.txt" and "Com1.tar.gz" are devices too. COM and LPT take a
// digit from 1 to 9 or a superscript one, two or three (in UTF-8).
bool IsReservedDeviceName(std::string stem) {
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* device : kDevices) {
        if (stem == device) {
            return true;
        }
    }
    if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0) {
        return false;
    }
    std::string number = stem.substr(3);
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::string Quoted(const std::string& part) {
    return "\"" + part + "\"";
}

// Why Windows cannot hold one component of a name as it stands, or would store it under
// another name (and so let two entries meet, or miss the one asked for), or empty.
std::string WindowsComponentRefusal(const std::string& part) {
    static const char kReserved[] = "<>:\"|?*";
    for (char c : part) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 1 && byte <= 31) {
            static const char kHex[] = "0123456789ABCDEF";
            return std::string("name with the control character 0x") + kHex[byte >> 4] +
                   kHex[byte & 15] + ", which Windows cannot hold";
        }
        if (std::strchr(kReserved, c) != nullptr) {
            return std::string("name with the character '") + c + "', which Windows cannot hold";
        }
    }
    char last = part.back();
    if (last == '.' || last == ' ') {
        return std::string("name with a component ending in a ") + (last == '.' ? "dot" : "space") +
               " (" + Quoted(part) + "), which Windows would drop";
    }
    // Windows reads the part before the first dot, trailing spaces dropped, as the device.
    std::string stem = part.substr(0, part.find('.'));
    stem.erase(stem.find_last_not_of(' ') + 1);
    if (IsReservedDeviceName(stem)) {
        return "name with the reserved device name " + Quoted(stem) + " (" + Quoted(part) +
               "), which Windows cannot hold as a file";
    }
    return "";
}

#endif

} // namespace

std::string NameRefusal(const std::string& name) {
    if (name.empty()) {
        return "empty name";
    }
    if (IsPathSeparator(name[0])) {
        return "absolute name";
    }
#ifdef _WIN32
    // A drive letter: "C:name" is relative to that drive's current folder.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        return "absolute name";
    }
#endif
    for (const std::string& part : Components(name)) {
        if (part == "..") {
            return "name with a '..' component";
        }
#ifdef _WIN32
        if (part.empty() || part == ".") {
            continue;
        }
        std::string refusal = WindowsComponentRefusal(part);
        if (!refusal.empty()) {
            return refusal;
        }
#endif
    }
    return "";
}

std::string TargetRefusal(const std::string& folder, const std::string& name, bool force,
                          TargetState* state) {
    TargetState ignoredState;
    TargetState& seen = state != nullptr ? *state : ignoredState;
    fs::path at = folder.empty() ? fs::path(".") : fs::path(folder);
    std::vector<std::string> parts = Components(name);
    seen.exists = true;
    seen.missingFrom = parts.size();
    seen.foundAny = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == ".") {
            continue;
        }
        at /= parts[i];
        bool last = i + 1 == parts.size();
        std::error_code ignored;
        // Unless it is a link, this is also the status of what the name leads to.
        fs::file_status status = fs::symlink_status(at, ignored);
        if (fs::is_symlink(status)) {
            // A link at the end is replaced as a name, never written through.
            if (last) {
                return force ? "" : at.string() + " exists (use --force to overwrite)";
            }
            return "name passes through a symbolic link (" + at.string() + ")";
        }
        if (!fs::exists(status)) {
            seen.exists = false;
            seen.missingFrom = i;
            return ""; // nothing further down can exist either
        }
        seen.foundAny = true;
        if (!last && !fs::is_directory(status)) {
            return at.string() + " is in the way and is not a folder";
        }
        if (last && fs::is_directory(status)) {
            return at.string() + " is a folder";
        }
        if (last && !force) {
            return at.string() + " exists (use --force to overwrite)";
        }
    }
    return "";
}

std::string TargetPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : (fs::path(folder) / name).string();
}

namespace {

// Makes one folder. When it exists already, made a moment ago by another thread perhaps, it
// must be a folder in its own right. Empty, or why not.
std::string MakeFolder(const fs::path& at, bool followLink) {
    std::error_code made;
    if (fs::create_directory(at, made)) {
        return "";
    }
    std::error_code ignored;
    fs::file_status status = followLink ? fs::status(at, ignored) : fs::symlink_status(at, ignored);
    if (fs::is_directory(status)) {
        return "";
    }
    if (fs::is_symlink(status)) {
        return "name passes through a symbolic link (" + at.string() + ")";
    }
    if (made && fs::exists(status)) {
        return at.string() + " is in the way and is not a folder";
    }
    return "cannot create " + at.string() + ": " +
           (made ? made : std::make_error_code(std::errc::not_a_directory)).message();
}

} // namespace

bool MakeEntryFolders(const std::string& folder, const std::string& name, const TargetState& state,
                      std::string& error) {
    std::vector<std::string> parts = Components(name);
    bool folderThere = folder.empty() || state.foundAny;
    if (folderThere && state.missingFrom + 1 >= parts.size()) {
        return true; // every folder on the way was there
    }
    fs::path at = folder.empty() ? fs::path(".") : fs::path(folder);
    if (!folderThere) {
        std::error_code code;
        fs::create_directories(at, code);
        // Another thread may have made a folder on the way between the test and the making.
        if (code) {
            error = MakeFolder(at, true);
            if (!error.empty()) {
                return false;
            }
        }
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == ".") {
            continue;
        }
        at /= parts[i];
        if (i >= state.missingFrom) {
            error = MakeFolder(at, false);
            if (!error.empty()) {
                return false;
            }
        }
    }
    return true;
}

bool MakeParentFolders(const std::string& path, std::string& error) {
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) {
        return true;
    }
    std::error_code code;
    fs::create_directories(parent, code);
    if (code) {
        error = "cannot create " + parent.string() + ": " + code.message();
        return false;
    }
    return true;
}

} // namespace kelpa::host

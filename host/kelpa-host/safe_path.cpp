#include "safe_path.h"

#include "native_path.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Calls visit(index, part) for each component of `name`, the empty ones between separators
// too, until it returns false; false then. The name is not copied: a name of megabytes costs
// no memory per component.
template <typename Visit> bool EachComponent(const std::string& name, Visit visit) {
    size_t index = 0;
    size_t begin = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsPathSeparator(name[i])) {
            if (!visit(index++, std::string_view(name).substr(begin, i - begin))) {
                return false;
            }
            begin = i + 1;
        }
    }
    return true;
}

size_t ComponentCount(const std::string& name) {
    size_t count = 1;
    for (char c : name) {
        count += IsPathSeparator(c) ? 1 : 0;
    }
    return count;
}

bool Passed(std::string_view part) {
    return part.empty() || part == ".";
}

// One component down from `at`, as std::filesystem's operator/ would join them.
void Descend(std::string& at, std::string_view part) {
    if (!at.empty() && !IsPathSeparator(at.back())) {
        at.push_back(kSeparator);
    }
    at.append(part);
}

#ifdef _WIN32

// The device names that Windows opens in every folder instead of a file, whatever the case and
// whatever extension follows: "nul.txt" and "Com1.tar.gz" are devices too, and so are the
// console's "CONIN$" and "CONOUT$". COM and LPT take a digit from 1 to 9 or a superscript one,
// two or three (in UTF-8).
bool IsReservedDeviceName(std::string stem) {
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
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
std::string WindowsComponentRefusal(std::string_view view) {
    const std::string part(view);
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
    std::string refusal;
    EachComponent(name, [&](size_t, std::string_view part) {
        if (part == "..") {
            refusal = "name with a '..' component";
            return false;
        }
#ifdef _WIN32
        if (!Passed(part)) {
            refusal = WindowsComponentRefusal(part);
        }
#endif
        return refusal.empty();
    });
    return refusal;
}

std::string TargetRefusal(const std::string& folder, const std::string& name, bool force,
                          TargetState* state) {
    TargetState ignoredState;
    TargetState& seen = state != nullptr ? *state : ignoredState;
    std::string at = folder.empty() ? std::string(".") : folder;
    const size_t count = ComponentCount(name);
    seen.exists = true;
    seen.missingFrom = count;
    seen.foundAny = false;
    seen.inTheWay = 0;
    std::string refusal;
    EachComponent(name, [&](size_t i, std::string_view part) {
        if (Passed(part)) {
            return true;
        }
        Descend(at, part);
        bool last = i + 1 == count;
        std::error_code ignored;
        // Unless it is a link, this is also the status of what the name leads to.
        fs::file_status status = fs::symlink_status(NativePath(at), ignored);
        if (fs::is_symlink(status)) {
            // A link at the end is replaced as a name, never written through.
            if (last) {
                refusal = force ? "" : at + " exists (use --force to overwrite)";
            } else {
                refusal = "name passes through a symbolic link (" + at + ")";
            }
            return false;
        }
        if (!fs::exists(status)) {
            seen.exists = false;
            seen.missingFrom = i;
            return false; // nothing further down can exist either
        }
        seen.foundAny = true;
        if (!last && !fs::is_directory(status)) {
            refusal = at + " is in the way and is not a folder";
            seen.inTheWay = static_cast<size_t>(part.data() - name.data()) + part.size();
        } else if (last && fs::is_directory(status)) {
            refusal = at + " is a folder";
        } else if (last && !force) {
            refusal = at + " exists (use --force to overwrite)";
        }
        return refusal.empty();
    });
    return refusal;
}

bool RemoveFileInTheWay(const std::string& path) {
    // The system's own removal of a file refuses a folder: a thread that made the folder here a
    // moment ago keeps it.
#ifdef _WIN32
    return DeleteFileW(NativePath(path).c_str()) != 0;
#else
    return unlink(path.c_str()) == 0;
#endif
}

std::string TargetPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    std::string path = folder;
    Descend(path, name);
    return path;
}

namespace {

// Makes one folder. When it exists already, made a moment ago by another thread perhaps, it
// must be a folder in its own right. Empty, or why not; *made tells whether this call made it.
std::string MakeFolder(const std::string& path, bool followLink, bool* made = nullptr) {
    const fs::path at = NativePath(path);
    std::error_code code;
    if (fs::create_directory(at, code)) {
        if (made != nullptr) {
            *made = true;
        }
        return "";
    }
    std::error_code ignored;
    fs::file_status status = followLink ? fs::status(at, ignored) : fs::symlink_status(at, ignored);
    if (fs::is_directory(status)) {
        return "";
    }
    if (fs::is_symlink(status)) {
        return "name passes through a symbolic link (" + path + ")";
    }
    if (code && fs::exists(status)) {
        return path + " is in the way and is not a folder";
    }
    return "cannot create " + path + ": " +
           (code ? code : std::make_error_code(std::errc::not_a_directory)).message();
}

} // namespace

bool MakeEntryFolders(const std::string& folder, const std::string& name, const TargetState& state,
                      std::string& error, FoldersMade* made) {
    const size_t count = ComponentCount(name);
    bool folderThere = folder.empty() || state.foundAny;
    if (folderThere && state.missingFrom + 1 >= count) {
        return true; // every folder on the way was there
    }
    std::string at = folder.empty() ? std::string(".") : folder;
    if (!folderThere) {
        std::error_code code;
        fs::create_directories(NativePath(at), code);
        // Another thread may have made a folder on the way between the test and the making.
        if (code) {
            error = MakeFolder(at, true);
            if (!error.empty()) {
                return false;
            }
        }
    }
    EachComponent(name, [&](size_t i, std::string_view part) {
        if (i + 1 >= count) {
            return false;
        }
        if (Passed(part)) {
            return true;
        }
        Descend(at, part);
        if (i >= state.missingFrom) {
            bool madeHere = false;
            error = MakeFolder(at, false, &madeHere);
            if (madeHere && made != nullptr) {
                made->first = std::min(made->first, i);
                made->last = i;
            }
        }
        return error.empty();
    });
    return error.empty();
}

void RemoveMadeFolders(const std::string& folder, const std::string& name,
                       const FoldersMade& made) {
    std::string at = folder.empty() ? std::string(".") : folder;
    std::vector<size_t> ends;
    EachComponent(name, [&](size_t i, std::string_view part) {
        if (i > made.last) {
            return false;
        }
        if (!Passed(part)) {
            Descend(at, part);
            if (i >= made.first) {
                ends.push_back(at.size());
            }
        }
        return true;
    });
    // The deepest first; one that holds anything stays, and so do those above it.
    for (size_t k = ends.size(); k-- > 0;) {
        std::error_code code;
        fs::remove(NativePath(at.substr(0, ends[k])), code);
        if (code) {
            return;
        }
    }
}

#ifndef _WIN32
// A handle that only names the folder, for the calls relative to it, where the system has one:
// a folder that may be searched but not read can be held too.
#ifdef O_PATH
constexpr int kFolderHandle = O_PATH;
#else
constexpr int kFolderHandle = O_RDONLY;
#endif
#endif

const char* EntryFolder::Leaf(const std::string& name) {
    size_t begin = name.size();
    while (begin > 0 && !IsPathSeparator(name[begin - 1])) {
        --begin;
    }
    return name.c_str() + begin;
}

bool EntryFolder::Knows(const std::string& folder, const std::string& name) const {
    const size_t prefixLength = static_cast<size_t>(Leaf(name) - name.c_str());
    return known_ && prefixLength == prefix_.size() && prefixLength < name.size() &&
           name.compare(0, prefixLength, prefix_) == 0 && folder == folder_ &&
           !Passed(std::string_view(name).substr(prefixLength));
}

void EntryFolder::Release() {
#ifndef _WIN32
    if (handle_ >= 0) {
        close(handle_);
    }
#endif
    handle_ = -1;
    known_ = false;
}

void EntryFolder::Remember(const std::string& folder, const std::string& name) {
    Release();
    folder_ = folder;
    prefix_.assign(name, 0, static_cast<size_t>(Leaf(name) - name.c_str()));
    known_ = true;
}

FoundName EntryFolder::Look(const char* leaf) const {
    FoundName found;
#ifdef _WIN32
    (void)leaf;
#else
    struct stat status;
    if (fstatat(handle_, leaf, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        found.kind = errno == ENOENT ? FoundName::kNothing : FoundName::kUnknown;
        return found;
    }
    found.kind = S_ISDIR(status.st_mode) ? FoundName::kFolder : FoundName::kOther;
    // A link is replaced as a name; whether it leads to the archive takes a look through it.
    found.identified = !S_ISLNK(status.st_mode) || fstatat(handle_, leaf, &status, 0) == 0;
    found.device = static_cast<uint64_t>(status.st_dev);
    found.file = static_cast<uint64_t>(status.st_ino);
#endif
    return found;
}

bool EntryFolder::Open(const std::string& folder, const std::string& name) {
    Release();
#ifdef _WIN32
    (void)folder;
    (void)name;
    return false;
#else
    // The -C folder is the user's own: links to it are followed, as everywhere else.
    int at = open(folder.empty() ? "." : folder.c_str(), kFolderHandle | O_DIRECTORY | O_CLOEXEC);
    const size_t count = ComponentCount(name);
    std::string part;
    EachComponent(name, [&](size_t i, std::string_view view) {
        if (at < 0 || i + 1 >= count) {
            return false;
        }
        if (Passed(view)) {
            return true;
        }
        part.assign(view);
        const int below =
            openat(at, part.c_str(), kFolderHandle | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(at);
        at = below;
        return true;
    });
    if (at < 0) {
        return false;
    }
    Remember(folder, name);
    handle_ = at;
    return true;
#endif
}

bool MakeParentFolders(const std::string& path, std::string& error) {
    fs::path parent = NativePath(path).parent_path();
    if (parent.empty()) {
        return true;
    }
    std::error_code code;
    fs::create_directories(parent, code);
    if (code) {
        error = "cannot create " + Utf8Path(parent) + ": " + code.message();
        return false;
    }
    return true;
}

} // namespace kelpa::host

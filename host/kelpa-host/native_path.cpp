/*
 * Converts names between UTF-8 and the form the system's calls take, and asks the system whether a
 * name is a folder. On Windows the path functions go through the two UTF-16 converters; elsewhere
 * the bytes pass unchanged.
 */
#include "native_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kelpa::host {

#ifdef _WIN32

std::wstring WideText(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(utf8.size());
    // The first call only counts the units and the second fills a string of that size; with an
    // explicit length, no terminating zero is added.
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), units);
    return wide;
}

std::string Utf8Text(const std::wstring& wide) {
    if (wide.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(wide.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::filesystem::path NativePath(const std::string& utf8) {
    return std::filesystem::path(WideText(utf8));
}

std::string Utf8Path(const std::filesystem::path& path) {
    return Utf8Text(path.wstring());
}

bool IsFolder(const std::string& utf8) {
    const DWORD attributes = GetFileAttributesW(WideText(utf8).c_str());
    // The failure value has every bit set, so the folder bit alone would make a missing name a
    // folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

#else

std::filesystem::path NativePath(const std::string& utf8) {
    return std::filesystem::path(utf8);
}

std::string Utf8Path(const std::filesystem::path& path) {
    return path.string();
}

bool IsFolder(const std::string& utf8) {
    struct stat status;
    // `status` is filled only when stat succeeds, so that test must come first.
    return stat(utf8.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

#endif

} // namespace kelpa::host

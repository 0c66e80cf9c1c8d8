// Reads a binary's version resource through the Windows version API, as Explorer's Details tab
// and an installer read it, and prints it in the form of read_version_info.py, so that the two
// readings can be compared line by line:
//   query_version_info FILE
// The string block is the one that the resource's own translation table names. Exit status 1 when
// Windows finds no resource, no fixed version or no translation.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

// The strings a version resource of this project carries, in the order it holds them.
const char* const kStringNames[] = {"CompanyName",  "FileDescription", "FileVersion",
                                    "InternalName", "LegalCopyright",  "OriginalFilename",
                                    "ProductName",  "ProductVersion"};

void PrintVersion(const char* what, DWORD high, DWORD low) {
    std::printf("%s: %lu.%lu.%lu.%lu\n", what, static_cast<unsigned long>(HIWORD(high)),
                static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                static_cast<unsigned long>(LOWORD(low)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: query_version_info FILE\n");
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0) {
        std::fprintf(stderr, "%s: no version resource (error %lu)\n", argv[1],
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(argv[1], 0, size, block.data())) {
        std::fprintf(stderr, "%s: the version resource cannot be read\n", argv[1]);
        return 1;
    }

    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
        std::fprintf(stderr, "%s: no fixed file information\n", argv[1]);
        return 1;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    PrintVersion("fixed file version", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    PrintVersion("fixed product version", fixed->dwProductVersionMS, fixed->dwProductVersionLS);

    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) ||
        length < 2 * sizeof(WORD)) {
        std::fprintf(stderr, "%s: no translation table\n", argv[1]);
        return 1;
    }
    const auto* translation = static_cast<const WORD*>(value);
    char language[9];
    std::snprintf(language, sizeof language, "%04X%04X", static_cast<unsigned>(translation[0]),
                  static_cast<unsigned>(translation[1]));
    std::printf("StringFileInfo %s:\n", language);
    for (const char* name : kStringNames) {
        char path[64];
        std::snprintf(path, sizeof path, "\\StringFileInfo\\%s\\%s", language, name);
        if (VerQueryValueA(block.data(), path, &value, &length) && length > 0) {
            std::printf("  %s: %s\n", name, static_cast<const char*>(value));
        }
    }
    return 0;
}

// Loads the shipped filter the way a host does: by path, at run time, resolving its entry points
// by name. Then asks for the entry-point table and the information answers and prints them.
//   load_filter <path of kelpa.dll or libkelpa.so>
// Exit status 0 when the library loaded, both entry points resolved and every answer came back.
#include <kelpa/host_abi.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The newest host version: every slot of the table is written.
constexpr uint16_t kHostVersion = 30;
constexpr uint16_t kFirstQuery = 1;
constexpr uint16_t kLastQuery = 13;
constexpr uint16_t kFileTypesCountQuery = 6;
constexpr uint16_t kFileTypesQuery = 7;
constexpr uint16_t kBuildDateQuery = 8;
constexpr uint16_t kBuildTimeQuery = 9;
constexpr size_t kAnswerSize = 256;

class Library {
public:
    explicit Library(const char* path) {
#ifdef _WIN32
        // Dependencies are then looked for beside the filter, where a host keeps them, and not
        // beside this program.
        handle_ = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
#else
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~Library() {
        if (handle_ != nullptr) {
#ifdef _WIN32
            FreeLibrary(static_cast<HMODULE>(handle_));
#else
            dlclose(handle_);
#endif
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Loaded() const {
        return handle_ != nullptr;
    }

    template <typename Fn> Fn Find(const char* name) const {
#ifdef _WIN32
        return reinterpret_cast<Fn>(
            reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)));
#else
        return reinterpret_cast<Fn>(dlsym(handle_, name));
#endif
    }

    static void ReportError(const char* path) {
#ifdef _WIN32
        std::fprintf(stderr, "cannot load %s: error %lu\n", path, GetLastError());
#else
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
#endif
    }

private:
    void* handle_ = nullptr;
};

uint16_t ReadU16(const unsigned char* bytes) {
    uint16_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

uint32_t ReadU32(const unsigned char* bytes) {
    uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

void PrintAnswer(uint16_t id, const unsigned char* answer, uint16_t fileTypeCount) {
    std::printf("  query %2u: ", id);
    if (id == kFileTypesQuery) {
        for (uint16_t row = 0; row < fileTypeCount && row < kAnswerSize / 2; ++row) {
            std::printf("%s%u", row == 0 ? "file ids " : " ", ReadU16(answer + 2 * row));
        }
    } else if (id == kBuildDateQuery || id == kBuildTimeQuery) {
        std::printf("\"%s\"", reinterpret_cast<const char*>(answer));
    } else {
        std::printf("%u (32-bit word %u)", ReadU16(answer), ReadU32(answer));
    }
    std::printf("\n");
}

int CountFilledSlots(VwGetRtnsFn getRtns) {
    void* table[KELPA_SLOT_COUNT];
    std::memset(table, 0, sizeof table);
    getRtns(table, kHostVersion);
    int filled = 0;
    for (void* slot : table) {
        filled += slot != nullptr ? 1 : 0;
    }
    return filled;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_filter <filter library>\n");
        return 2;
    }
    Library library(argv[1]);
    if (!library.Loaded()) {
        Library::ReportError(argv[1]);
        return 1;
    }
    auto getRtns = library.Find<VwGetRtnsFn>("VwGetRtns");
    auto getInfo = library.Find<VwGetInfoFn>("VwGetInfo");
    if (getRtns == nullptr || getInfo == nullptr) {
        std::fprintf(stderr, "%s lacks VwGetRtns or VwGetInfo\n", argv[1]);
        return 1;
    }
    std::printf("%s\n  entry points for host version %u: %d\n", argv[1], kHostVersion,
                CountFilledSlots(getRtns));
    uint16_t fileTypeCount = 0;
    for (uint16_t id = kFirstQuery; id <= kLastQuery; ++id) {
        unsigned char answer[kAnswerSize] = {};
        if (getInfo(answer, id) != 1) {
            std::fprintf(stderr, "query %u was not answered\n", id);
            return 1;
        }
        if (id == kFileTypesCountQuery) {
            fileTypeCount = ReadU16(answer);
        }
        PrintAnswer(id, answer, fileTypeCount);
    }
    return 0;
}

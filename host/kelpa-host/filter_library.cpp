/*
 * Finds the filter's shared library, loads it and copies the entry points this program calls into
 * api_. Load opens the library, looks up the one export VwGetRtns by name, lets it fill a table of
 * slots and takes the needed slots from that table. The platform differences stay in the small
 * helpers, so Load itself reads the same on Windows and elsewhere.
 */
#include "filter_library.h"

#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace kelpa::host {
namespace {

// The newest host version: the table then carries VwDoSpecial and every later slot is defined.
constexpr uint16_t kHostVersion = 30;

#ifdef _WIN32
constexpr const char* kFilterFileName = "kelpa.dll";
#else
constexpr const char* kFilterFileName = "libkelpa.so";
#endif

// Keeps the trailing separator, so that a file name can be appended directly. When the path cannot
// be found the result is empty, and DefaultPath is then the bare file name, which the system's
// loader looks for along its own search path.
std::string ExecutableFolder() {
    std::vector<char> path(4096, '\0');
#ifdef _WIN32
    DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::string self(path.data(), length);
    size_t slash = self.find_last_of("\\/");
#else
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    // readlink writes no terminating zero and returns -1 on failure, so the string is built from
    // the length, with a failure taken as 0.
    std::string self(path.data(), length > 0 ? static_cast<size_t>(length) : 0);
    size_t slash = self.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
}

void* OpenLibrary(const std::string& path, std::string& error) {
#ifdef _WIN32
    // The host libraries the filter imports lie beside the filter, not beside this program.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        error = "cannot load the filter " + path + " (Windows error " +
                std::to_string(GetLastError()) + ")";
    }
    return reinterpret_cast<void*>(module);
#else
    // RTLD_NOW resolves the library's undefined functions here, so that a missing one is reported
    // as a load error and not met in the middle of a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = "cannot load the filter: " + std::string(reason != nullptr ? reason : path);
    }
    return handle;
#endif
}

void* FindSymbol(void* handle, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

// The slot is stored even when it is empty; the answer tells Load whether to go on.
template <typename Fn> bool TakeSlot(void* const* table, int slot, Fn& out) {
    out = reinterpret_cast<Fn>(table[slot]);
    return out != nullptr;
}

} // namespace

// Unloading leaves the pointers in api_ dangling, so this object must outlive every use of them,
// copies included.
FilterLibrary::~FilterLibrary() {
    if (handle_ != nullptr) {
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
    }
}

std::string FilterLibrary::DefaultPath() {
    return ExecutableFolder() + kFilterFileName;
}

bool FilterLibrary::Load(const std::string& path, std::string& error) {
    // The handle is kept even if a later step fails; the destructor then unloads the library.
    handle_ = OpenLibrary(path, error);
    if (handle_ == nullptr) {
        return false;
    }
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(FindSymbol(handle_, "VwGetRtns"));
    if (getRtns == nullptr) {
        error = path + " is not the filter: it exports no VwGetRtns";
        return false;
    }
    // Zeroed first, so that a slot VwGetRtns does not fill is seen as empty and not as a stray
    // address.
    void* table[KELPA_SLOT_COUNT] = {};
    getRtns(table, kHostVersion);
    FilterApi& a = api_;
    bool complete = TakeSlot(table, KELPA_SLOT_STREAM_OPEN, a.open) &&
                    TakeSlot(table, KELPA_SLOT_STREAM_SECTION, a.section) &&
                    TakeSlot(table, KELPA_SLOT_STREAM_READ, a.read) &&
                    TakeSlot(table, KELPA_SLOT_GET_INFO, a.getInfo) &&
                    TakeSlot(table, KELPA_SLOT_LOCAL_UP, a.localUp) &&
                    TakeSlot(table, KELPA_SLOT_ALLOC_PROC, a.allocProc) &&
                    TakeSlot(table, KELPA_SLOT_FREE_PROC, a.freeProc) &&
                    TakeSlot(table, KELPA_SLOT_SET_USER, a.setUser) &&
                    TakeSlot(table, KELPA_SLOT_SET_SO_RTN, a.setSoRtn) &&
                    TakeSlot(table, KELPA_SLOT_STREAM_CLOSE, a.close) &&
                    TakeSlot(table, KELPA_SLOT_DO_SPECIAL, a.doSpecial);
    if (!complete) {
        error = path + ": VwGetRtns left an entry point this program needs empty";
        return false;
    }
    // Looked up after the check and left out of it: a null here does not make Load fail, so
    // callers test it before the call.
    a.listingNotes =
        reinterpret_cast<VwGetListingNotesFn>(FindSymbol(handle_, "VwGetListingNotes"));
    return true;
}

} // namespace kelpa::host

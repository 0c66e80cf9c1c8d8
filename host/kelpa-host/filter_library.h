// Loading the filter the way a host engine does: by file name at run time, never linked, with
// every entry point taken from the table that VwGetRtns fills.
#pragma once

#include <kelpa/host_abi.h>

#include <string>

namespace kelpa::host {

// The entry points this program calls, as VwGetRtns hands them out.
struct FilterApi {
    VwStreamOpenFn open = nullptr;
    VwStreamSectionFn section = nullptr;
    VwStreamReadFn read = nullptr;
    VwGetInfoFn getInfo = nullptr;
    VwLocalUpFn localUp = nullptr;
    VwAllocProcFn allocProc = nullptr;
    VwFreeProcFn freeProc = nullptr;
    VwSetUserFn setUser = nullptr;
    VwSetSoRtnFn setSoRtn = nullptr;
    VwStreamCloseFn close = nullptr;
    VwDoSpecialFn doSpecial = nullptr;
    // Not in the table, and absent from a filter older than it: then null.
    VwGetListingNotesFn listingNotes = nullptr;
};

class FilterLibrary {
public:
    FilterLibrary() = default;
    ~FilterLibrary();
    FilterLibrary(const FilterLibrary&) = delete;
    FilterLibrary& operator=(const FilterLibrary&) = delete;

    // The filter's file beside this program's executable (libkelpa.so or kelpa.dll).
    static std::string DefaultPath();

    // Loads the library and takes its entry-point table. On failure returns false with a
    // one-line reason in `error`.
    bool Load(const std::string& path, std::string& error);

    const FilterApi& api() const { return api_; }

private:
    void* handle_ = nullptr;
    FilterApi api_;
};

} // namespace kelpa::host

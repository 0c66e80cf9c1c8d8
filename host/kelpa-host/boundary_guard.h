// Code that the filter calls back (output routines, the progress callback) runs inside the
// filter's frames, which hold no handlers and must never be unwound: an exception thrown there,
// std::bad_alloc most of all, is caught before it reaches the boundary, kept, and answered as
// the binary interface lets a host answer a routine that failed.
#pragma once

#include <new>

namespace kelpa::host {

enum class HostFailure { None, OutOfMemory, Other };

// Runs `body`; what it throws becomes a HostFailure.
template <typename Body> HostFailure RunGuarded(Body&& body) noexcept {
    try {
        body();
        return HostFailure::None;
    } catch (const std::bad_alloc&) {
        return HostFailure::OutOfMemory;
    } catch (...) {
        return HostFailure::Other;
    }
}

// The one-line reason for a failure of this program's own; no allocation, as memory may be out.
inline const char* HostFailureText(HostFailure failure) {
    return failure == HostFailure::OutOfMemory ? "kelpa-host ran out of memory"
                                               : "kelpa-host failed unexpectedly";
}

} // namespace kelpa::host

// A FilterProc as a host prepares one: allocated, routine slots reset, user words stored.
// Closed and freed when it goes out of scope.
#pragma once

#include "interface/filter_proc.h"

#include <kelpa/host_abi.h>

namespace kelpa::test {

class TestProc {
public:
    TestProc() : proc_(VwAllocProc()) {
        void* record = nullptr;
        VwLocalUp(proc_, &record, proc_);
    }
    ~TestProc() {
        VwStreamClose(nullptr, proc_);
        VwFreeProc(proc_);
    }
    TestProc(const TestProc&) = delete;
    TestProc& operator=(const TestProc&) = delete;

    void* proc() const { return proc_; }
    FilterProc* fp() const { return static_cast<FilterProc*>(proc_); }
    FilterProc* operator->() const { return fp(); }

private:
    void* proc_;
};

} // namespace kelpa::test

// Runs the classic compress tool's decoder on a .Z file, for tests that compare with it. The
// tool's path comes from the build (empty where the tests cannot start it, as under an emulator).
#pragma once

#include "memory_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kelpa::test {

// A file name of the running test's own, so that tests running side by side never share one.
inline std::string TestTempPath(const std::string& suffix) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return ::testing::TempDir() + "kelpa_" + name + suffix;
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

struct ToolResult {
    int status;                 // the tool's exit status as the shell reports it; 0 is success
    std::vector<uint8_t> bytes; // what it wrote to its output
};

// `tool -d -c` on the file.
inline ToolResult DecodeWithTool(const std::string& tool, const std::vector<uint8_t>& file) {
    const std::string packed = TestTempPath(".Z");
    const std::string unpacked = TestTempPath(".out");
    WriteFileBytes(packed, file);
    const std::string command =
        "\"" + tool + "\" -d -c < \"" + packed + "\" > \"" + unpacked + "\" 2>/dev/null";
    ToolResult result;
    result.status = std::system(command.c_str());
    result.bytes = ReadFileBytes(unpacked);
    std::remove(packed.c_str());
    std::remove(unpacked.c_str());
    return result;
}

} // namespace kelpa::test

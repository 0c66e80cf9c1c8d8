// kelpa-host: lists and extracts TAR and compressed archives through the filter library, which
// it loads at run time as a host engine does.
#include "boundary_guard.h"
#include "command_line.h"
#include "commands.h"
#include "filter_library.h"
#include "interrupt.h"
#include "native_path.h"
#include "progress_bar.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

using namespace kelpa::host;

namespace {

constexpr const char* kFilterVariable = "KELPA_FILTER";
// Entry bytes sent to standard output go out in writes of this size rather than the runtime's
// 4 KiB: a large entry costs a sixteenth of the system calls.
constexpr size_t kStdoutBuffer = 64 * 1024;

std::string FilterPath(const Options& options) {
    if (!options.filterPath.empty()) {
        return options.filterPath;
    }
    const char* fromEnvironment = std::getenv(kFilterVariable);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    return FilterLibrary::DefaultPath();
}

int Run(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseCommandLine(argc, argv, options, error)) {
        PrintError(error + " (kelpa-host --help shows the commands)");
        return kExitUsage;
    }
    if (options.command == Command::Help) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    InstallInterruptHandler();
    std::string path = FilterPath(options);
    FilterLibrary library;
    if (!library.Load(path, error)) {
        PrintError(error);
        return kExitFailure;
    }
    switch (options.command) {
    case Command::Version:
        return RunVersion(library.api(), path);
    case Command::List:
        return RunList(library.api(), options);
    case Command::Extract:
        return RunExtract(library.api(), options);
    case Command::Help:
        break;
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    // Static: the runtime still writes from it when it flushes standard output at exit. A
    // terminal keeps its line buffering.
    static char stdoutBuffer[kStdoutBuffer];
    if (!StdoutIsTerminal()) {
        std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
    }
    // Between the filter's calls memory may run out too: a message and a failure, no abort.
    int status = kExitFailure;
    HostFailure failure = RunGuarded([&]() {
#ifdef _WIN32
        // The program holds every name as UTF-8; Windows hands narrow arguments over in its ANSI
        // code page, so they are taken from the wide command line instead.
        int count = 0;
        LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
        if (wide != nullptr) {
            std::vector<std::string> texts;
            for (int i = 0; i < count; ++i) {
                texts.push_back(Utf8Text(wide[i]));
            }
            LocalFree(wide);
            std::vector<char*> utf8;
            for (std::string& text : texts) {
                utf8.push_back(text.data());
            }
            utf8.push_back(nullptr);
            status = Run(count, utf8.data());
            return;
        }
#endif
        status = Run(argc, argv);
    });
    if (failure != HostFailure::None) {
        std::fprintf(stderr, "kelpa-host: %s\n", HostFailureText(failure));
    }
    return status;
}

// The command line of kelpa-host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelpa::host {

enum class Command { Help, Version, List, Extract };

struct Options {
    Command command = Command::Help;
    std::string archive;
    // The MEMBER words after the archive: a name, a folder taking everything under it, or a
    // shell pattern. A word of digits is a name like any other.
    std::vector<std::string> selectors;
    std::vector<std::string> excludes; // --exclude PATTERN: left out wherever it matches
    std::vector<uint32_t> indexes;     // --index N: the entry of that listing index
    uint32_t stripComponents = 0;      // --strip-components N: leading folders dropped
    bool all = false;
    bool json = false;
    bool jsonLines = false;
    bool namesOnly = false; // list --names: one name a line, as tar -t prints them
    bool verbose = false;   // extract -v: the name of each file written
    bool stats = false;     // report the bytes of input the filter read
    bool force = false;
    bool toStdout = false;
    bool progress = false; // draw the bar even when stderr is no terminal
    std::string outFile;
    std::string folder;
    bool hasAt = false;
    uint32_t atRestart = 0;
    uint32_t atLogical = 0;
    uint32_t charset = 0;
    uint32_t jobs = 0; // --jobs N: threads taking out entries for --all; 0: chosen by the machine
    std::string filterPath; // empty: KELPA_FILTER, else the filter beside the program
};

// Fills `options`; false with a one-line reason when the command line is not usable.
bool ParseCommandLine(int argc, char** argv, Options& options, std::string& error);

// A character set identifier: "UTF-8", "unicode", or a number (decimal or 0x hexadecimal).
bool ParseCharset(const std::string& text, uint32_t& charset);

// The text of --help (help.txt, from which the manual page is made too).
const char* UsageText();

} // namespace kelpa::host

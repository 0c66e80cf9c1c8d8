/*
 * Turns argv into an Options value in two stages. A loop over the arguments records the options
 * and gathers everything else as plain words; the words are then read as command, archive and
 * entry selectors, and combinations that do not fit are refused. All of it works on a local copy
 * that is assigned to the caller's Options on success, so a failed parse leaves that object as it
 * was and puts one line in `error`. The numeric helpers likewise store a number only after it has
 * passed its checks.
 */
#include "command_line.h"

#include <kelpa/host_abi.h>

#include <cerrno>
#include <cstdlib>

// kHelpText: help.txt, made into a string at build time; it is also the manual page's source.
#include "help_text.inc"

namespace kelpa::host {
namespace {

// More threads than this only wait on one another and on the file system.
constexpr uint32_t kMaxJobs = 256;

constexpr int kDecimal = 10;
constexpr int kHexadecimal = 16;

// A number of up to 32 bits in the given base, digits only: no sign, no space, no prefix.
bool ParseDigits(const std::string& text, int base, uint32_t& value) {
    // The characters are checked before strtoull sees them, because strtoull itself would accept
    // leading spaces, a sign, and in base 16 a "0x" prefix; "-1" would come back as a huge wrapped
    // value.
    const char* digits = base == kHexadecimal ? "0123456789abcdefABCDEF" : "0123456789";
    if (text.empty() || text.find_first_not_of(digits) != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    unsigned long long n = std::strtoull(text.c_str(), &end, base);
    // 4294967295 passes; 4294967296 fits the 64-bit result and is stopped by the comparison;
    // twenty nines overflow even that and are stopped by errno.
    if (errno != 0 || end == nullptr || *end != '\0' || n > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<uint32_t>(n);
    return true;
}

// Indexes, positions and counts are decimal, as the listing prints them: a leading zero is
// only a zero ("010" is ten), never the mark of an octal number.
bool ParseNumber(const std::string& text, uint32_t& value) {
    return ParseDigits(text, kDecimal, value);
}

// A character set identifier is decimal, or hexadecimal after "0x", as they are written.
bool ParseDecimalOrHex(const std::string& text, uint32_t& value) {
    // "0x4E4" is passed on as "4E4" and gives 1252. A bare "0x" is too short for this branch and
    // fails as decimal because of its x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return ParseDigits(text.substr(2), kHexadecimal, value);
    }
    return ParseDigits(text, kDecimal, value);
}

// Splits at the first colon, so "12:345" gives restart 12 and logical 345. An empty half fails in
// ParseNumber, and so does a second colon: "1:2:3" leaves "2:3" as the right half. On failure
// `restart` may already have been changed.
bool ParsePosition(const std::string& text, uint32_t& restart, uint32_t& logical) {
    size_t colon = text.find(':');
    return colon != std::string::npos && ParseNumber(text.substr(0, colon), restart) &&
           ParseNumber(text.substr(colon + 1), logical);
}

// Maps only A to Z, so the result does not depend on the locale and bytes of a multibyte character
// pass through unchanged.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Which destinations go together with which ways of naming entries.
bool CheckExtractOptions(const Options& o, std::string& error) {
    // Plain selectors and --index values count together as one way of naming entries. With one
    // NAME and one --index, `named` is 2 but `modes` is still 1: -C is accepted and -o is refused.
    // No entries at all gives `modes` 0, and --all with --at gives 2; both are refused.
    size_t named = o.selectors.size() + o.indexes.size();
    int modes = (o.all ? 1 : 0) + (o.hasAt ? 1 : 0) + (named == 0 ? 0 : 1);
    int outputs = (o.outFile.empty() ? 0 : 1) + (o.folder.empty() ? 0 : 1) + (o.toStdout ? 1 : 0);
    if (modes != 1) {
        error =
            "extract takes entries (INDEX or NAME), --all, or --at RESTART:LOGICAL: one of them";
    } else if (outputs > 1) {
        error = "-o, -C and --stdout exclude one another";
    } else if (!o.outFile.empty() && (o.all || named > 1)) {
        error = "-o FILE takes exactly one entry";
    } else if (o.hasAt && o.outFile.empty() && !o.toStdout) {
        error = "--at needs -o FILE or --stdout: the entry's name is not known without a listing";
    } else if (o.all && o.toStdout) {
        error = "--all writes files; use -C DIR";
    }
    // The verdict is read from the message itself, so `error` has to be empty on entry; text left
    // in it by the caller would refuse a good command line.
    return error.empty();
}

} // namespace

// The names are tried first, in any letter case, and anything else must be a number. `charset`
// keeps its value when the text is neither.
bool ParseCharset(const std::string& text, uint32_t& charset) {
    std::string name = Lower(text);
    if (name == "utf-8" || name == "utf8") {
        charset = KELPA_CHARSET_UTF8;
        return true;
    }
    if (name == "unicode" || name == "utf-16be") {
        charset = KELPA_CHARSET_UNICODE;
        return true;
    }
    return ParseDecimalOrHex(text, charset);
}

bool ParseCommandLine(int argc, char** argv, Options& options, std::string& error) {
    Options o;
    // Set before the loop, so that --charset replaces it; the member's own default is 0.
    o.charset = KELPA_CHARSET_UTF8;
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // After "--" an argument is a word even if it begins with a dash, which is how an entry
        // named "-x" can be selected.
        if (optionsEnded) {
            words.push_back(arg);
            continue;
        }
        // Takes the next argument whatever it looks like and moves `i` past it, so the loop does
        // not read it again: in "-o --all" the output file is named "--all". As the last argument,
        // an option has no value and the parse fails.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            // Help wins at once: the options collected so far are dropped and later arguments are
            // not looked at. --version only sets the command and lets the loop go on, so a bad
            // option after it is still an error.
            options = Options{};
            options.command = Command::Help;
            return true;
        } else if (arg == "--version") {
            o.command = Command::Version;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--json-lines") {
            o.jsonLines = true;
        } else if (arg == "--stats") {
            o.stats = true;
        } else if (arg == "--all") {
            o.all = true;
        } else if (arg == "--force") {
            o.force = true;
        } else if (arg == "--stdout") {
            o.toStdout = true;
        } else if (arg == "--progress") {
            o.progress = true;
        } else if (arg == "-o") {
            if (!value(o.outFile)) {
                return false;
            }
        } else if (arg == "-C") {
            if (!value(o.folder)) {
                return false;
            }
        } else if (arg == "--filter") {
            if (!value(o.filterPath)) {
                return false;
            }
        } else if (arg == "--charset") {
            if (!value(text)) {
                return false;
            }
            if (!ParseCharset(text, o.charset)) {
                error = "unknown character set: " + text;
                return false;
            }
        } else if (arg == "--at") {
            if (!value(text)) {
                return false;
            }
            if (!ParsePosition(text, o.atRestart, o.atLogical)) {
                error = "--at takes RESTART:LOGICAL, two numbers, as list --json prints them";
                return false;
            }
            o.hasAt = true;
        } else if (arg == "--jobs") {
            if (!value(text)) {
                return false;
            }
            // Zero cannot be asked for, since 0 in Options::jobs means that the option was not
            // given.
            if (!ParseNumber(text, o.jobs) || o.jobs == 0 || o.jobs > kMaxJobs) {
                error = "--jobs takes a number of threads from 1 to " + std::to_string(kMaxJobs);
                return false;
            }
        } else if (arg == "--index") {
            uint32_t index = 0;
            if (!value(text)) {
                return false;
            }
            if (!ParseNumber(text, index)) {
                error = "--index takes a number, an entry's index as list --json prints it";
                return false;
            }
            o.indexes.push_back(index);
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not come here, as the test wants more than one character; it becomes
            // a word and can stand for ARCHIVE.
            error = "unknown option " + arg;
            return false;
        } else {
            words.push_back(arg);
        }
    }
    // Handled before the words are examined, because --version needs neither a command nor an
    // archive.
    if (o.command == Command::Version) {
        options = o;
        return true;
    }
    if (words.empty()) {
        error = "no command given";
        return false;
    }
    if (words[0] == "list") {
        o.command = Command::List;
    } else if (words[0] == "extract") {
        o.command = Command::Extract;
    } else {
        error = "unknown command " + words[0];
        return false;
    }
    if (words.size() < 2) {
        error = words[0] + " needs an ARCHIVE";
        return false;
    }
    o.archive = words[1];
    // Needs the size check above: with exactly two words the range is empty, with fewer its start
    // would lie past the end.
    o.selectors.assign(words.begin() + 2, words.end());
    if (o.command == Command::List && !o.selectors.empty()) {
        error = "list takes one ARCHIVE";
        return false;
    }
    if (o.json && o.jsonLines) {
        error = "--json and --json-lines exclude one another";
        return false;
    }
    if (o.command == Command::Extract && !CheckExtractOptions(o, error)) {
        return false;
    }
    options = o;
    return true;
}

const char* UsageText() {
    return kHelpText;
}

} // namespace kelpa::host

#include "command_line.h"

#include <kelpa/host_abi.h>

#include <CLI/CLI.hpp>

#include <algorithm>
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
    size_t named = o.selectors.size() + o.indexes.size();
    int modes = (o.all ? 1 : 0) + (o.hasAt ? 1 : 0) + (named == 0 ? 0 : 1);
    int outputs = (o.outFile.empty() ? 0 : 1) + (o.folder.empty() ? 0 : 1) + (o.toStdout ? 1 : 0);
    if (modes != 1) {
        error = "extract takes MEMBER names or patterns (and --index N), --all, or --at "
                "RESTART:LOGICAL: one of them";
    } else if (outputs > 1) {
        error = "-o, -C and --stdout exclude one another";
    } else if (!o.outFile.empty() && (o.all || named > 1)) {
        error = "-o FILE takes exactly one entry";
    } else if (o.hasAt && o.outFile.empty() && !o.toStdout) {
        error = "--at needs -o FILE or --stdout: the entry's name is not known without a listing";
    } else if (o.hasAt && (!o.excludes.empty() || o.stripComponents != 0)) {
        error = "--at takes one entry by its position: --exclude and --strip-components choose "
                "by name";
    }
    return error.empty();
}

// What the options were given as, checked once the whole line is read so that each refusal
// names its option.
struct Typed {
    std::string charset;
    std::string at;
    std::string jobs;
    std::string strip;
    std::vector<std::string> indexes;
    std::vector<std::string> words; // ARCHIVE and MEMBER...
};

bool CheckNumbers(const Typed& t, Options& o, std::string& error) {
    if (!t.charset.empty() && !ParseCharset(t.charset, o.charset)) {
        error = "unknown character set: " + t.charset;
    } else if (!t.at.empty() && !ParsePosition(t.at, o.atRestart, o.atLogical)) {
        error = "--at takes RESTART:LOGICAL, two numbers, as list --json prints them";
    } else if (!t.jobs.empty() &&
               (!ParseNumber(t.jobs, o.jobs) || o.jobs == 0 || o.jobs > kMaxJobs)) {
        error = "--jobs takes a number of threads from 1 to " + std::to_string(kMaxJobs);
    } else if (!t.strip.empty() && !ParseNumber(t.strip, o.stripComponents)) {
        error = "--strip-components takes a number of leading folders";
    }
    o.hasAt = !t.at.empty();
    for (const std::string& text : t.indexes) {
        uint32_t index = 0;
        if (error.empty() && !ParseNumber(text, index)) {
            error = "--index takes a number, an entry's index as list --json prints it";
        }
        o.indexes.push_back(index);
    }
    return error.empty();
}

// An option that takes one value at each use and may be given again (--exclude, --index).
void Repeatable(CLI::Option* option) {
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
}

// The options of both commands. Only one command is parsed, so they share their targets.
void AddShared(CLI::App& command, Options& o, Typed& t) {
    command.add_option("--charset", t.charset);
    command.add_flag("--stats", o.stats);
    command.add_flag("--progress", o.progress);
    Repeatable(command.add_option("--exclude", o.excludes));
    command.add_option("words", t.words);
}

void AddList(CLI::App& list, Options& o) {
    list.add_flag("--json", o.json);
    list.add_flag("--json-lines", o.jsonLines);
    list.add_flag("--names", o.namesOnly);
}

void AddExtract(CLI::App& extract, Options& o, Typed& t) {
    extract.add_flag("--all", o.all);
    extract.add_flag("--force,--overwrite", o.force);
    extract.add_flag("-O,--to-stdout,--stdout", o.toStdout);
    extract.add_flag("-v,--verbose", o.verbose);
    extract.add_option("-o", o.outFile);
    extract.add_option("-C,--directory", o.folder);
    extract.add_option("--at", t.at);
    extract.add_option("--jobs", t.jobs);
    extract.add_option("--strip-components", t.strip);
    Repeatable(extract.add_option("--index", t.indexes));
}

// The option's name as typed, without a value given with '='.
std::string OptionName(const std::string& word) {
    return word.substr(0, word.find('='));
}

// The first word no command took: an option of the other command, an unknown option, or a
// command this program does not have.
std::string LeftOver(const std::string& word, const CLI::App* used, const CLI::App& list,
                     const CLI::App& extract) {
    if (word.size() < 2 || word[0] != '-') {
        return used == nullptr ? "unknown command " + word : "unexpected word " + word;
    }
    std::string name = OptionName(word);
    const CLI::App* other = used == &list ? &extract : &list;
    if (used != nullptr && other->get_option_no_throw(name) != nullptr) {
        return name + " is an option of " + other->get_name() + ", not of " + used->get_name();
    }
    return "unknown option " + word;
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
    // "--" ends the options: what follows is arguments, whatever it starts with. It is taken off
    // here, as the parser would hand a word after it to the program rather than the command.
    std::vector<std::string> args;
    std::vector<std::string> after;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!ended && (arg == "--help" || arg == "-h")) {
            options = Options{};
            return true;
        }
        if (!ended && arg == "--") {
            ended = true;
        } else {
            (ended ? after : args).push_back(arg);
        }
    }
    Options o;
    o.charset = KELPA_CHARSET_UTF8;
    Typed t;
    CLI::App app("kelpa-host", "kelpa-host");
    app.set_help_flag();
    app.allow_extras();
    // A word beginning with '/' is a path (a Windows build run on Unix paths too), never an
    // option; subcommands take this setting from the program when they are added.
    app.allow_windows_style_options(false);
    // As with tar, an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    bool version = false;
    app.add_flag("--version", version);
    app.add_option("--filter", o.filterPath);
    CLI::App* list = app.add_subcommand("list");
    CLI::App* extract = app.add_subcommand("extract");
    for (CLI::App* command : {list, extract}) {
        command->set_help_flag();
        // Options of the program as a whole (--filter) may come after the command too.
        command->fallthrough();
        command->allow_extras();
        AddShared(*command, o, t);
    }
    AddList(*list, o);
    AddExtract(*extract, o, t);
    try {
        std::reverse(args.begin(), args.end()); // the parser takes them from the back
        app.parse(args);
    } catch (const CLI::ParseError& failure) {
        error = failure.what();
        return false;
    }
    const CLI::App* used = list->parsed() ? list : extract->parsed() ? extract : nullptr;
    std::vector<std::string> leftOver = app.remaining();
    for (const CLI::App* command : {list, extract}) {
        std::vector<std::string> own = command->remaining();
        leftOver.insert(leftOver.end(), own.begin(), own.end());
    }
    if (!leftOver.empty()) {
        error = LeftOver(leftOver.front(), used, *list, *extract);
        return false;
    }
    t.words.insert(t.words.end(), after.begin(), after.end());
    if (version) {
        o.command = Command::Version;
        options = o;
        return true;
    }
    if (used == nullptr) {
        error = after.empty() ? "no command given" : "unknown command " + after.front();
        return false;
    }
    o.command = used == list ? Command::List : Command::Extract;
    if (t.words.empty()) {
        error = used->get_name() + " needs an ARCHIVE";
        return false;
    }
    o.archive = t.words.front();
    o.selectors.assign(t.words.begin() + 1, t.words.end());
    if (!CheckNumbers(t, o, error)) {
        return false;
    }
    if ((o.json ? 1 : 0) + (o.jsonLines ? 1 : 0) + (o.namesOnly ? 1 : 0) > 1) {
        error = "--json, --json-lines and --names exclude one another";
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

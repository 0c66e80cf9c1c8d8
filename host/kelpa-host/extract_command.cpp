#include "commands.h"

#include "archive_session.h"
#include "extraction.h"
#include "listing.h"
#include "safe_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kelpa::host {
namespace {

// Test switch: the progress report at which the program interrupts itself as Ctrl-C would.
constexpr const char* kInterruptAtVariable = "KELPA_HOST_TEST_INTERRUPT_AT";

ProgressOptions ProgressFrom(const Options& options) {
    ProgressOptions progress;
    progress.show = options.progress || StderrIsTerminal();
    if (const char* at = std::getenv(kInterruptAtVariable)) {
        progress.interruptAt = static_cast<uint32_t>(std::strtoul(at, nullptr, 10));
    }
    return progress;
}

bool AllDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Archives made with `tar -C dir .` name every entry "./..."; a user names it without that.
std::string WithoutLeadingDots(const std::string& name) {
    size_t start = 0;
    while (name.compare(start, 2, "./") == 0) {
        start += 2;
    }
    return name.substr(start);
}

// A listed name wins over an index; of several entries with one name the last is taken, as it
// is the one an extraction of the whole archive leaves behind.
const ListedEntry* Select(const std::vector<ListedEntry>& entries, const std::string& selector) {
    const std::string wanted = WithoutLeadingDots(selector);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->name == selector || WithoutLeadingDots(it->name) == wanted) {
            return &*it;
        }
    }
    if (AllDigits(selector) && selector.size() < 10) {
        unsigned long index = std::strtoul(selector.c_str(), nullptr, 10);
        if (index < entries.size()) {
            return &entries[index];
        }
    }
    return nullptr;
}

bool FileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

class Extractor {
public:
    Extractor(ArchiveSession& session, const Options& options)
        : session_(session), options_(options), progress_(ProgressFrom(options)) {}

    // False when the user cancelled: nothing more is to be done.
    bool One(const ListedEntry& entry) {
        EntryRef ref;
        ref.index = entry.index;
        if (options_.toStdout) {
            return Finish(entry.name, "", ExtractToStdout(session_, ref, entry.name, progress_));
        }
        std::string path = options_.outFile;
        if (path.empty()) {
            std::string refusal = NameRefusal(entry.name);
            if (refusal.empty()) {
                refusal = TargetRefusal(options_.folder, entry.name, options_.force);
            }
            if (!refusal.empty()) {
                return Skip(entry.name + ": not extracted: " + refusal);
            }
            path = TargetPath(options_.folder, entry.name);
            std::string error;
            if (!MakeParentFolders(path, error)) {
                return Skip(entry.name + ": " + error);
            }
        } else if (FileExists(path) && !options_.force) {
            return Skip(path + " exists (use --force to overwrite)");
        }
        return Finish(entry.name, path, ExtractToFile(session_, ref, entry.name, path, progress_));
    }

    bool At(uint32_t restart, uint32_t logical) {
        EntryRef ref;
        ref.byPosition = true;
        ref.restart = restart;
        ref.logical = logical;
        std::string label = std::to_string(restart) + ":" + std::to_string(logical);
        if (options_.toStdout) {
            return Finish(label, "", ExtractToStdout(session_, ref, label, progress_));
        }
        if (FileExists(options_.outFile) && !options_.force) {
            return Skip(options_.outFile + " exists (use --force to overwrite)");
        }
        return Finish(label, options_.outFile,
                      ExtractToFile(session_, ref, label, options_.outFile, progress_));
    }

    bool Skip(const std::string& message) {
        PrintError(message);
        ++failures_;
        return true;
    }

    uint32_t failures() const { return failures_; }

private:
    bool Finish(const std::string& label, const std::string& path, const ExtractReport& report) {
        if (report.status == ExtractStatus::Cancelled) {
            PrintError("cancelled" + (path.empty() ? std::string() : "; removed " + path));
            return false;
        }
        if (report.status == ExtractStatus::Failed) {
            Skip(label + ": " + report.error);
        }
        return true;
    }

    ArchiveSession& session_;
    const Options& options_;
    ProgressOptions progress_;
    uint32_t failures_ = 0;
};

} // namespace

int RunExtract(const FilterApi& api, const Options& options) {
    ArchiveSession session(api);
    std::string error;
    if (!session.Open(options.archive, options.charset, error)) {
        PrintError(error);
        return kExitFailure;
    }
    Extractor extractor(session, options);
    if (options.hasAt) {
        if (!extractor.At(options.atRestart, options.atLogical)) {
            return kExitCancelled;
        }
        return extractor.failures() == 0 ? kExitOk : kExitFailure;
    }

    std::vector<ListedEntry> entries;
    ListingOutcome listing =
        ListArchive(session, [&](const ListedEntry& entry) { entries.push_back(entry); });
    if (listing.cancelled) {
        PrintError("cancelled");
        return kExitCancelled;
    }
    bool listingFailed = !listing.complete;
    if (listingFailed) {
        // The entries listed before the damage can still be taken out.
        PrintError(options.archive + ": " + listing.error);
    }

    std::vector<const ListedEntry*> wanted;
    if (options.all) {
        for (const ListedEntry& entry : entries) {
            wanted.push_back(&entry);
        }
    } else {
        for (const std::string& selector : options.selectors) {
            const ListedEntry* entry = Select(entries, selector);
            if (entry == nullptr) {
                extractor.Skip(options.archive + ": no entry named or numbered " + selector);
            } else {
                wanted.push_back(entry);
            }
        }
    }
    for (const ListedEntry* entry : wanted) {
        if (!extractor.One(*entry)) {
            return kExitCancelled;
        }
    }
    if (extractor.failures() != 0 && wanted.size() + extractor.failures() > 1) {
        PrintError(std::to_string(extractor.failures()) + " of " +
                   std::to_string(options.all ? entries.size() : options.selectors.size()) +
                   " entries not extracted");
    }
    return extractor.failures() == 0 && !listingFailed ? kExitOk : kExitFailure;
}

} // namespace kelpa::host

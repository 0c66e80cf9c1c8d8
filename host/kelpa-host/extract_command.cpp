#include "commands.h"

#include "archive_session.h"
#include "extraction.h"
#include "listing.h"
#include "progress_bar.h"
#include "safe_path.h"
#include "shown_text.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kelpa::host {
namespace {

// Test switch: the progress report at which the program interrupts itself as Ctrl-C would.
constexpr const char* kInterruptAtVariable = "KELPA_HOST_TEST_INTERRUPT_AT";
constexpr size_t kMaxIndexDigits = 9;

ProgressOptions ProgressFrom(const Options& options) {
    ProgressOptions progress;
    progress.show = options.progress || StderrIsTerminal();
    if (const char* at = std::getenv(kInterruptAtVariable)) {
        progress.interruptAt = static_cast<uint32_t>(std::strtoul(at, nullptr, 10));
    }
    return progress;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() <= kMaxIndexDigits &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// Archives made with `tar -C dir .` name every entry "./..."; a user names it without that.
std::string WithoutLeadingDots(const std::string& name) {
    size_t start = 0;
    while (name.compare(start, 2, "./") == 0) {
        start += 2;
    }
    return name.substr(start);
}

bool FileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// One entry the user asked for. A NAME is matched against the listed names; a word of digits
// is a name too, and only when no entry has that name, once the listing has ended, the index
// of that number; --index N is an index at once.
struct Wanted {
    std::string selector;
    bool byName = true;
    bool orIndex = false; // a word of digits: the index when no name matches
    uint32_t index = 0;
    bool found = false;
    bool haveIndexEntry = false;
    ListedEntry indexEntry; // the entry at `index`, kept until the listing ends
};

std::vector<Wanted> WantedEntries(const Options& options) {
    std::vector<Wanted> wanted;
    for (const std::string& selector : options.selectors) {
        Wanted w;
        w.selector = selector;
        w.orIndex = AllDigits(selector);
        w.index =
            w.orIndex ? static_cast<uint32_t>(std::strtoul(selector.c_str(), nullptr, 10)) : 0;
        wanted.push_back(w);
    }
    for (uint32_t index : options.indexes) {
        Wanted w;
        w.selector = "--index " + std::to_string(index);
        w.byName = false;
        w.index = index;
        wanted.push_back(w);
    }
    return wanted;
}

// What an entry waiting to be taken out keeps of its listing: a compressed archive with few
// restart points may wait almost whole, so its field values and owner texts are dropped.
ListedEntry ForTakingOut(const ListedEntry& entry) {
    ListedEntry kept;
    kept.index = entry.index;
    kept.name = entry.name;
    kept.nameUndecodable = entry.nameUndecodable;
    kept.dosDateTime = entry.dosDateTime;
    kept.hasDate = entry.hasDate;
    kept.restart = entry.restart;
    kept.logical = entry.logical;
    return kept;
}

bool NameMatches(const std::string& listed, const std::string& selector) {
    return listed == selector || WithoutLeadingDots(listed) == WithoutLeadingDots(selector);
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
        FileTarget target;
        target.replace = options_.force;
        target.hasModified = entry.hasDate;
        target.modified = DosDateTimeSeconds(entry.dosDateTime);
        target.path = options_.outFile;
        if (target.path.empty()) {
            std::string refusal = NameRefusal(entry.name);
            if (refusal.empty() && entry.nameUndecodable) {
                refusal = "the name holds a byte that the character set cannot decode (shown "
                          "as U+FFFD); use -o FILE, or --charset for the archive's own";
            }
            if (refusal.empty()) {
                refusal = TargetRefusal(options_.folder, entry.name, options_.force);
            }
            if (!refusal.empty()) {
                return Skip(ShownText(entry.name) + ": not extracted: " + refusal);
            }
            target.path = TargetPath(options_.folder, entry.name);
        } else if (FileExists(target.path) && !options_.force) {
            return Skip(target.path + " exists (use --force to overwrite)");
        }
        return Write(ShownText(entry.name), ref, target);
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
        FileTarget target;
        target.path = options_.outFile;
        target.replace = options_.force;
        return Write(label, ref, target);
    }

    bool Skip(const std::string& message) {
        PrintError(message);
        ++failures_;
        return true;
    }

    uint32_t failures() const { return failures_; }

private:
    bool Write(const std::string& label, const EntryRef& ref, const FileTarget& target) {
        if (session_.IsTheArchive(target.path)) {
            return Skip(label + ": not extracted: " + target.path + " is the archive being read");
        }
        // Entries of one folder mostly come one after another: its folders are made once.
        std::string folder = std::filesystem::path(target.path).parent_path().string();
        if (folder.empty() || folder != madeFolder_) {
            std::string error;
            if (!MakeParentFolders(target.path, error)) {
                return Skip(label + ": " + error);
            }
            madeFolder_ = folder;
        }
        return Finish(label, target.path,
                      ExtractToFile(session_, ref, label, target, progress_, names_));
    }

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
    TemporaryNames names_;
    std::string madeFolder_; // the folder of the last file written, known to exist
    uint32_t failures_ = 0;
};

// Extraction during one listing pass: each entry wanted by name or index is taken out at its
// entry break, and the listing ends as soon as nothing more is wanted.
//
// With --all, entries wait while they share one restart point of the input. The filter reaches
// an entry by decoding from the entry's restart point up to it, and the listing has passed an
// entry's data before it reports the entry; taken out one at a time, every entry of a
// compressed archive would be decoded again from its restart point, which for an archive of
// many small files and few restart points is the whole archive again for every file. Taken out
// in a row once the listing has moved to the next restart point (or has ended), each entry
// starts where the one before ended, so the input is decoded about twice in all. Every entry of
// a raw archive has a restart point of its own: it is taken out as soon as the next one is
// listed.
class ExtractionPass {
public:
    ExtractionPass(const Options& options, Extractor& extractor)
        : options_(options), extractor_(extractor), wanted_(WantedEntries(options)) {}

    // True to pause the listing after this entry and take it out.
    bool OnEntry(const ListedEntry& entry) {
        ++listed_;
        if (options_.all) {
            bool moved = !waiting_.empty() && waiting_.front().restart != entry.restart;
            if (moved) {
                pending_.insert(pending_.end(), waiting_.begin(), waiting_.end());
                waiting_.clear();
            }
            waiting_.push_back(ForTakingOut(entry));
            return moved;
        }
        bool take = false;
        for (Wanted& w : wanted_) {
            if (w.found) {
                continue;
            }
            if (w.byName && NameMatches(entry.name, w.selector)) {
                w.found = true;
                take = true;
            } else if (w.index == entry.index && (!w.byName || w.orIndex)) {
                if (!w.byName) {
                    w.found = true;
                    take = true;
                } else {
                    w.haveIndexEntry = true;
                    w.indexEntry = entry;
                }
            }
        }
        if (take) {
            pending_.push_back(entry);
        }
        return take;
    }

    // Takes out what the last listing call paused for; false to end the listing.
    bool OnPause() {
        std::vector<ListedEntry> pending;
        pending.swap(pending_);
        for (const ListedEntry& entry : pending) {
            if (!extractor_.One(entry)) {
                cancelled_ = true;
                return false;
            }
        }
        return options_.all || !AllFound();
    }

    // After the listing, also one that failed: --all takes out the entries still waiting.
    // False when the user cancelled.
    bool TakeWaiting() {
        pending_.insert(pending_.end(), waiting_.begin(), waiting_.end());
        waiting_.clear();
        OnPause();
        return !cancelled_;
    }

    // After the listing: words of digits that named no entry take the entry at that index.
    bool Finish(const std::string& archive) {
        for (Wanted& w : wanted_) {
            if (w.found) {
                continue;
            }
            if (w.haveIndexEntry) {
                w.found = true;
                if (!extractor_.One(w.indexEntry)) {
                    cancelled_ = true;
                    return false;
                }
            } else {
                extractor_.Skip(archive + ": no entry " +
                                (w.byName ? "named or numbered " : "with index ") +
                                (w.byName ? w.selector : std::to_string(w.index)));
            }
        }
        return true;
    }

    bool cancelled() const { return cancelled_; }
    uint32_t listed() const { return listed_; }

private:
    bool AllFound() const {
        for (const Wanted& w : wanted_) {
            if (!w.found) {
                return false;
            }
        }
        return true;
    }

    const Options& options_;
    Extractor& extractor_;
    std::vector<Wanted> wanted_;
    std::vector<ListedEntry> pending_; // to take out at the next pause
    std::vector<ListedEntry> waiting_; // --all: listed since the listing reached their restart
    uint32_t listed_ = 0;
    bool cancelled_ = false;
};

int Extract(ArchiveSession& session, const Options& options) {
    Extractor extractor(session, options);
    if (options.hasAt) {
        if (!extractor.At(options.atRestart, options.atLogical)) {
            return kExitCancelled;
        }
        return extractor.failures() == 0 ? kExitOk : kExitFailure;
    }
    ExtractionPass pass(options, extractor);
    ListingHooks hooks;
    hooks.onEntry = [&](const ListedEntry& entry) { return pass.OnEntry(entry); };
    hooks.onPause = [&]() { return pass.OnPause(); };
    hooks.showProgress = ProgressFrom(options).show;
    hooks.progressAtOnce = options.progress;
    ListingOutcome listing = ListArchive(session, hooks);
    if (listing.cancelled || pass.cancelled()) {
        if (!pass.cancelled()) {
            PrintError("cancelled");
        }
        return kExitCancelled;
    }
    if (!pass.TakeWaiting()) {
        return kExitCancelled;
    }
    bool listingFailed = !listing.complete && !listing.stopped;
    if (listingFailed) {
        PrintError(options.archive + ": " + listing.error);
    }
    if (!pass.Finish(options.archive)) {
        return kExitCancelled;
    }
    size_t asked = options.all ? pass.listed() : options.selectors.size() + options.indexes.size();
    if (extractor.failures() != 0 && asked > 1) {
        PrintError(std::to_string(extractor.failures()) + " of " + std::to_string(asked) +
                   " entries not extracted");
    }
    return extractor.failures() == 0 && !listingFailed ? kExitOk : kExitFailure;
}

} // namespace

int RunExtract(const FilterApi& api, const Options& options) {
    ArchiveSession session(api);
    std::string error;
    if (!session.Open(options.archive, options.charset, error)) {
        PrintError(error);
        return kExitFailure;
    }
    int status = Extract(session, options);
    PrintStats(options, session);
    return status;
}

} // namespace kelpa::host

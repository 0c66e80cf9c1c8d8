#include "commands.h"

#include "archive_session.h"
#include "entry_extractor.h"
#include "extraction.h"
#include "listing.h"
#include "parallel_extraction.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace kelpa::host {
namespace {

constexpr size_t kMaxIndexDigits = 9;

// --all with threads: entries go to a thread in runs of at most this many entries or bytes,
// enough to keep the handing over cheap and the threads evenly busy. A compressed archive's
// restart point may hold more: its entries go in pieces of this size, all to one thread, which
// goes on decoding where the piece before ended while the listing goes on.
constexpr size_t kRawBatchEntries = 64;
constexpr uint64_t kRawBatchBytes = uint64_t{8} << 20;
// Beyond this many threads the file system's own locks, not the processors, set the pace.
constexpr unsigned kDefaultJobs = 8;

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
//
// With threads beside the listing, the listing never pauses: each restart point's entries (a
// run of entries of a raw archive) go to the threads as one batch once the listing has moved on.
class ExtractionPass {
public:
    ExtractionPass(const Options& options, Extractor& extractor, ArchiveSession& session,
                   ParallelExtraction* threads)
        : options_(options), extractor_(extractor), session_(session), threads_(threads),
          compressed_(session.fileId() == KELPA_FILE_ID_COMPRESS), wanted_(WantedEntries(options)) {
    }

    // True to pause the listing after this entry and take it out.
    bool OnEntry(const ListedEntry& entry) {
        ++listed_;
        if (options_.all && threads_ != nullptr) {
            bool moved =
                compressed_ && !waiting_.empty() && waiting_.front().restart != entry.restart;
            bool full = waiting_.size() >= kRawBatchEntries || waitingBytes_ >= kRawBatchBytes;
            if (moved || full) {
                HandOver();
                continuing_ = compressed_ && !moved;
            }
            waiting_.push_back(ForTakingOut(entry));
            waitingBytes_ += entry.size;
            return false;
        }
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
        if (threads_ != nullptr) {
            HandOver();
            cancelled_ = !threads_->Finish();
            return !cancelled_;
        }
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
    void HandOver() {
        if (!waiting_.empty()) {
            threads_->Submit(std::move(waiting_), session_.InputPercent(), continuing_);
        }
        waiting_.clear();
        waitingBytes_ = 0;
    }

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
    ArchiveSession& session_;
    ParallelExtraction* threads_; // null: this thread extracts
    bool compressed_;
    std::vector<Wanted> wanted_;
    std::vector<ListedEntry> pending_; // to take out at the next pause
    std::vector<ListedEntry> waiting_; // --all: listed since the listing reached their restart
    uint64_t waitingBytes_ = 0;
    bool continuing_ = false; // the waiting entries go on a restart point already handed over
    uint32_t listed_ = 0;
    bool cancelled_ = false;
};

// --jobs, or one thread per processor up to kDefaultJobs.
unsigned JobsFor(const Options& options) {
    if (options.jobs != 0) {
        return options.jobs;
    }
    unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : std::min(processors, kDefaultJobs);
}

int Extract(ArchiveSession& session, const Options& options, ParallelExtraction* threads) {
    Extractor extractor(session, options, ProgressFrom(options));
    if (options.hasAt) {
        if (!extractor.At(options.atRestart, options.atLogical)) {
            return kExitCancelled;
        }
        return extractor.failures() == 0 ? kExitOk : kExitFailure;
    }
    ExtractionPass pass(options, extractor, session, threads);
    ListingHooks hooks;
    hooks.onEntry = [&](const ListedEntry& entry) { return pass.OnEntry(entry); };
    hooks.onPause = [&]() { return pass.OnPause(); };
    // The threads' bar stands for the listing's: one bar, drawn by this thread alone.
    hooks.showProgress = threads == nullptr && ProgressFrom(options).show;
    hooks.progressAtOnce = options.progress;
    ListingOutcome listing = ListArchive(session, hooks);
    if (listing.cancelled || pass.cancelled()) {
        if (threads != nullptr) {
            threads->Cancel();
        } else if (!pass.cancelled()) {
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
    uint32_t failures = extractor.failures() + (threads != nullptr ? threads->failures() : 0);
    if (failures != 0 && asked > 1) {
        PrintError(std::to_string(failures) + " of " + std::to_string(asked) +
                   " entries not extracted");
    }
    return failures == 0 && !listingFailed ? kExitOk : kExitFailure;
}

} // namespace

int RunExtract(const FilterApi& api, const Options& options) {
    ArchiveSession session(api);
    std::string error;
    if (!session.Open(options.archive, options.charset, error)) {
        PrintError(error);
        return kExitFailure;
    }
    // Threads need the archive by its name, each to open it again; a copy of standard input or
    // of a pipe is read by this thread alone.
    unsigned jobs = JobsFor(options);
    std::unique_ptr<ParallelExtraction> threads;
    if (options.all && jobs > 1 && session.CanReopen()) {
        threads = std::make_unique<ParallelExtraction>(api, options);
        if (!threads->Start(jobs)) {
            threads.reset();
        }
    }
    int status = Extract(session, options, threads.get());
    if (threads != nullptr && options.stats) {
        uint64_t extracting = threads->bytesRead();
        PrintError("the filter read " + std::to_string(session.bytesRead() + extracting) +
                   " bytes of input: " + std::to_string(session.bytesRead()) + " listing, " +
                   std::to_string(extracting) + " extracting in " +
                   std::to_string(threads->threads()) + " threads");
    } else {
        PrintStats(options, session);
    }
    return status;
}

} // namespace kelpa::host

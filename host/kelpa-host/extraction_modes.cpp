#include "extraction_modes.h"

#include <cstdlib>
#include <utility>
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

bool NameMatches(const std::string& listed, const std::string& selector) {
    return listed == selector || WithoutLeadingDots(listed) == WithoutLeadingDots(selector);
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

// Takes out the entries of `pending` in order, leaving it empty (it is taken over first, so
// nothing added while they are taken out is lost or taken twice); false when the user cancelled.
bool TakeOut(std::vector<ListedEntry>& pending, Extractor& extractor) {
    std::vector<ListedEntry> entries;
    entries.swap(pending);
    for (const ListedEntry& entry : entries) {
        if (!extractor.One(entry)) {
            return false;
        }
    }
    return true;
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

// Entries by NAME or INDEX: each is taken out at its entry break, and the listing ends as soon
// as nothing more is wanted.
class ChosenEntries : public ExtractionMode {
public:
    ChosenEntries(const Options& options, Extractor& extractor)
        : extractor_(extractor), wanted_(WantedEntries(options)) {}

    bool OnEntry(const ListedEntry& entry) override {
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

    bool OnPause() override {
        if (!TakeOut(pending_, extractor_)) {
            cancelled_ = true;
            return false;
        }
        return !AllFound();
    }

    // A listing that failed in the call it paused in leaves that call's entries to take.
    bool TakeWaiting() override {
        cancelled_ = !TakeOut(pending_, extractor_);
        return !cancelled_;
    }

    // Words of digits that named no entry take the entry at that index.
    bool Finish(const std::string& archive) override {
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

    size_t asked() const override { return wanted_.size(); }

private:
    bool AllFound() const {
        for (const Wanted& w : wanted_) {
            if (!w.found) {
                return false;
            }
        }
        return true;
    }

    Extractor& extractor_;
    std::vector<Wanted> wanted_;
    std::vector<ListedEntry> pending_; // to take out at the next pause
};

// --all in this thread. Entries wait while they share one restart point of the input. The
// filter reaches an entry by decoding from the entry's restart point up to it, and the listing
// has passed an entry's data before it reports the entry; taken out one at a time, every entry
// of a compressed archive would be decoded again from its restart point, which for an archive
// of many small files and few restart points is the whole archive again for every file. Taken
// out in a row once the listing has moved to the next restart point (or has ended), each entry
// starts where the one before ended, so the input is decoded about twice in all. Every entry of
// a raw archive has a restart point of its own: it is taken out as soon as the next one is
// listed.
class AllInThisThread : public ExtractionMode {
public:
    explicit AllInThisThread(Extractor& extractor) : extractor_(extractor) {}

    bool OnEntry(const ListedEntry& entry) override {
        ++listed_;
        bool moved = !waiting_.empty() && waiting_.front().restart != entry.restart;
        if (moved) {
            pending_.insert(pending_.end(), waiting_.begin(), waiting_.end());
            waiting_.clear();
        }
        waiting_.push_back(ForTakingOut(entry));
        return moved;
    }

    bool OnPause() override {
        if (!TakeOut(pending_, extractor_)) {
            cancelled_ = true;
            return false;
        }
        return true;
    }

    bool TakeWaiting() override {
        pending_.insert(pending_.end(), waiting_.begin(), waiting_.end());
        waiting_.clear();
        return OnPause();
    }

    size_t asked() const override { return listed_; }

private:
    Extractor& extractor_;
    std::vector<ListedEntry> pending_; // to take out at the next pause
    std::vector<ListedEntry> waiting_; // listed since the listing reached their restart point
    uint32_t listed_ = 0;
};

// --all on threads beside the listing, which never pauses: each restart point's entries (a run
// of entries of a raw archive) go to the threads as one batch once the listing has moved on.
class AllInThreads : public ExtractionMode {
public:
    AllInThreads(ArchiveSession& session, ParallelExtraction& threads)
        : session_(session), threads_(threads),
          compressed_(session.fileId() == KELPA_FILE_ID_COMPRESS) {}

    bool OnEntry(const ListedEntry& entry) override {
        ++listed_;
        bool moved = compressed_ && !waiting_.empty() && waiting_.front().restart != entry.restart;
        bool full = waiting_.size() >= kRawBatchEntries || waitingBytes_ >= kRawBatchBytes;
        if (moved || full) {
            HandOver();
            continuing_ = compressed_ && !moved;
        }
        waiting_.push_back(ForTakingOut(entry));
        waitingBytes_ += entry.size;
        return false;
    }

    bool TakeWaiting() override {
        HandOver();
        cancelled_ = !threads_.Finish();
        return !cancelled_;
    }

    size_t asked() const override { return listed_; }

private:
    void HandOver() {
        if (!waiting_.empty()) {
            threads_.Submit(std::move(waiting_), session_.InputPercent(), continuing_);
        }
        waiting_.clear();
        waitingBytes_ = 0;
    }

    ArchiveSession& session_;
    ParallelExtraction& threads_;
    bool compressed_;
    std::vector<ListedEntry> waiting_; // listed since the last batch was handed over
    uint64_t waitingBytes_ = 0;
    bool continuing_ = false; // the waiting entries go on a restart point already handed over
    uint32_t listed_ = 0;
};

} // namespace

std::unique_ptr<ExtractionMode> MakeExtractionMode(const Options& options, Extractor& extractor,
                                                   ArchiveSession& session,
                                                   ParallelExtraction* threads) {
    if (!options.all) {
        return std::make_unique<ChosenEntries>(options, extractor);
    }
    if (threads != nullptr) {
        return std::make_unique<AllInThreads>(session, *threads);
    }
    return std::make_unique<AllInThisThread>(extractor);
}

} // namespace kelpa::host

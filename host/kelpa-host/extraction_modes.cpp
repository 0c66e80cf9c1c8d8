#include "extraction_modes.h"

#include "member_selection.h"
#include "shown_text.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace kelpa::host {
namespace {

// --all with threads: entries go to a thread in runs of at most this many entries or bytes,
// enough to keep the handing over cheap and the threads evenly busy. A compressed archive's
// restart point may hold more: its entries go in pieces of this size, all to one thread, which
// goes on decoding where the piece before ended while the listing goes on.
constexpr size_t kRawBatchEntries = 64;
constexpr uint64_t kRawBatchBytes = uint64_t{8} << 20;

// Whether an entry is chosen: its name is selected, and something of it is left to write once
// --strip-components has dropped its leading folders (tar passes over the others in silence).
bool Chosen(MemberSelection& selection, const Options& options, const ListedEntry& entry) {
    return selection.Takes(entry.name) &&
           (options.stripComponents == 0 ||
            !StrippedName(entry.name, options.stripComponents).empty());
}

// What an entry waiting to be taken out keeps of its listing: a compressed archive with few
// restart points may wait almost whole, so its field values and owner texts are dropped.
ListedEntry ForTakingOut(const ListedEntry& entry) {
    ListedEntry kept;
    kept.index = entry.index;
    kept.name = entry.name;
    kept.nameUndecodable = entry.nameUndecodable;
    kept.size = entry.size;
    kept.hasSize = entry.hasSize;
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

// Entries by MEMBER (names, folders, patterns) and by --index. A later copy of a name replaces
// an earlier one, so the listing goes on to the end whenever a member is named; entries asked
// for by index alone end it as soon as each is found.
class ChosenEntries : public ExtractionMode {
public:
    ChosenEntries(const Options& options, Extractor& extractor)
        : options_(options), extractor_(extractor), selection_(options.selectors, options.excludes),
          indexes_(options.indexes), foundIndexes_(options.indexes.size(), false) {}

    bool OnEntry(const ListedEntry& entry) override {
        bool take = selection_.hasMembers() && Chosen(selection_, options_, entry);
        for (size_t i = 0; i < indexes_.size(); ++i) {
            if (!foundIndexes_[i] && indexes_[i] == entry.index) {
                foundIndexes_[i] = true;
                take = true;
            }
        }
        if (take && OneFileTaken(entry)) {
            ++taken_;
            pending_.push_back(ForTakingOut(entry));
        }
        return take;
    }

    bool OnPause() override {
        if (!TakeOut(pending_, extractor_)) {
            cancelled_ = true;
            return false;
        }
        return selection_.hasMembers() || !AllIndexesFound();
    }

    // A listing that failed in the call it paused in leaves that call's entries to take.
    bool TakeWaiting() override {
        cancelled_ = !TakeOut(pending_, extractor_);
        return !cancelled_;
    }

    bool Finish(const std::string& archive) override {
        for (const std::string& member : selection_.NotFound()) {
            ++taken_;
            extractor_.Skip(archive + ": " + member + ": not found in archive");
        }
        for (size_t i = 0; i < indexes_.size(); ++i) {
            if (!foundIndexes_[i]) {
                ++taken_;
                extractor_.Skip(archive + ": no entry with index " + std::to_string(indexes_[i]));
            }
        }
        return true;
    }

    size_t asked() const override { return taken_; }

private:
    bool AllIndexesFound() const {
        for (bool found : foundIndexes_) {
            if (!found) {
                return false;
            }
        }
        return true;
    }

    // -o FILE holds one entry: a member that matches a second name leaves that one out (a
    // later copy of the same name is the same entry, and replaces it).
    bool OneFileTaken(const ListedEntry& entry) {
        if (options_.outFile.empty()) {
            return true;
        }
        if (oneName_.empty() || oneName_ == entry.name) {
            oneName_ = entry.name;
            return true;
        }
        ++taken_;
        extractor_.Skip(ShownText(entry.name) + ": not extracted: -o FILE holds one entry, " +
                        ShownText(oneName_));
        return false;
    }

    const Options& options_;
    Extractor& extractor_;
    MemberSelection selection_;
    std::vector<uint32_t> indexes_;
    std::vector<bool> foundIndexes_;
    std::string oneName_;              // -o FILE: the name written there
    std::vector<ListedEntry> pending_; // to take out at the next pause
    size_t taken_ = 0;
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
    AllInThisThread(const Options& options, Extractor& extractor)
        : options_(options), extractor_(extractor), selection_({}, options.excludes) {}

    bool OnEntry(const ListedEntry& entry) override {
        if (!Chosen(selection_, options_, entry)) {
            return false;
        }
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
    const Options& options_;
    Extractor& extractor_;
    MemberSelection selection_;
    std::vector<ListedEntry> pending_; // to take out at the next pause
    std::vector<ListedEntry> waiting_; // listed since the listing reached their restart point
    uint32_t listed_ = 0;
};

// --all on threads beside the listing, which never pauses: each restart point's entries (a run
// of entries of a raw archive) go to the threads as one batch once the listing has moved on.
class AllInThreads : public ExtractionMode {
public:
    AllInThreads(const Options& options, ArchiveSession& session, ParallelExtraction& threads)
        : options_(options), session_(session), threads_(threads),
          compressed_(session.fileId() == KELPA_FILE_ID_COMPRESS),
          selection_({}, options.excludes) {}

    bool OnEntry(const ListedEntry& entry) override {
        if (!Chosen(selection_, options_, entry)) {
            return false;
        }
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

    const Options& options_;
    ArchiveSession& session_;
    ParallelExtraction& threads_;
    bool compressed_;
    MemberSelection selection_;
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
        return std::make_unique<AllInThreads>(options, session, *threads);
    }
    return std::make_unique<AllInThisThread>(options, extractor);
}

} // namespace kelpa::host

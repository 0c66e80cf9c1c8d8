// extract --all on several threads beside the listing. The listing hands over batches of
// entries in the archive's order: for a compressed archive the entries of one restart point,
// which the filter reaches by decoding from there, so each batch is decoded once; for a raw one
// a run of entries. Each thread has a session of its own over its own open stream of the
// archive (sessions share nothing) and takes its batches out by their position records, with
// the same checks and the same safe writing as one thread. The listing gives each batch to a
// thread, in turn or, for the next piece of one restart point, to the thread that has the piece
// before: a session positioned by its previous batch reads less for the next, so a share fixed
// by the archive alone keeps what each reads, and --stats, the same from run to run. A batch
// whose names meet those of an earlier batch on disk waits until that batch is done (see
// NameConflicts), so every file comes out as one thread would leave it. Messages are printed in the
// archive's order, batch after batch, whatever order the threads finish in; a Ctrl-C stops every
// thread at its next progress report, each removing its unfinished file.
#pragma once

#include "archive_session.h"
#include "boundary_guard.h"
#include "command_line.h"
#include "entry_extractor.h"
#include "listing.h"
#include "name_conflicts.h"
#include "progress_bar.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelpa::host {

class ParallelExtraction {
public:
    ParallelExtraction(const FilterApi& api, const Options& options, WrittenNames& written);
    ~ParallelExtraction();
    ParallelExtraction(const ParallelExtraction&) = delete;
    ParallelExtraction& operator=(const ParallelExtraction&) = delete;

    // Opens the archive once for each of `threads` threads and starts them; false when not even
    // one session could be opened (then one thread does the work).
    bool Start(unsigned threads);
    // From the listing: entries to take out in this order, by one thread; `percent` of the
    // input the listing had read when it handed them over, for the progress bar. `continuing`:
    // they follow the last batch's entries in one stretch of decoding, so the same thread
    // takes them and decodes on from there.
    void Submit(std::vector<ListedEntry> entries, uint32_t percent, bool continuing);
    // Prints what the batches finished so far in order reported, without waiting.
    void PrintFinished();
    // After the listing: waits for every batch and prints the rest. False when the user
    // cancelled; a "cancelled" message is printed then.
    bool Finish();
    // Ctrl-C during the listing: stops the threads, dropping batches not yet begun.
    void Cancel();

    uint32_t failures() const { return failures_; }
    // The bytes of input all the threads' sessions read.
    uint64_t bytesRead() const;
    unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

private:
    struct Batch {
        std::vector<ListedEntry> entries;
        int64_t after = NameConflicts::kNone; // begin only once this batch and all before are done
        size_t worker = 0;                    // the thread that takes it
        uint32_t percent = 0;
        std::vector<Said> messages;
        uint32_t failures = 0;
        HostFailure hostFailure = HostFailure::None; // this thread's own, not the filter's
        bool cancelled = false;
        bool done = false;
    };
    struct Worker {
        explicit Worker(const FilterApi& api) : session(api) {}
        ArchiveSession session;
        std::vector<Said> messages; // of the batch being taken out
        std::unique_ptr<Extractor> extractor;
        size_t number = 0;    // this thread's place among them
        size_t nextBatch = 0; // where to look for its next batch
        std::thread thread;
    };

    void Work(Worker& worker);
    void Run(Worker& worker, Batch& batch);
    // Prints finished batches in order from printed_ on; false once a cancelled one is printed.
    bool PrintInOrder(size_t upTo);
    void Stop();

    const Options& options_;
    const FilterApi& api_;
    WrittenNames& written_;
    ProgressOptions progress_;
    ProgressBar bar_;
    NameConflicts conflicts_;
    std::vector<std::unique_ptr<Worker>> workers_;

    std::mutex mutex_;
    std::condition_variable work_;     // a batch was handed over, or the work ends
    std::condition_variable finished_; // a batch is done
    std::vector<std::unique_ptr<Batch>> batches_;
    size_t donePrefix_ = 0; // batches done from the first on
    size_t nextWorker_ = 0; // the listing's thread alone: whose turn the next batch is
    bool closing_ = false;  // no more batches come
    bool stopping_ = false; // cancelled: begin nothing more

    // The listing's thread alone:
    size_t printed_ = 0;
    bool cancelPrinted_ = false;
    uint32_t failures_ = 0;
};

} // namespace kelpa::host

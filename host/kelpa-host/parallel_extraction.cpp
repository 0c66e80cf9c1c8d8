#include "parallel_extraction.h"

#include "commands.h"
#include "interrupt.h"
#include "member_selection.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kelpa::host {
namespace {

// On a terminal the bar appears, as the listing's does, once the work has taken this long.
constexpr std::chrono::milliseconds kLongWork(500);
constexpr const char* kBarLabel = "extracting";

ProgressOptions WorkerProgress(const ProgressOptions& shown) {
    // One bar for the whole extraction, drawn by the listing's thread; the threads only watch
    // for Ctrl-C (and the test switch that raises it) in the filter's progress reports.
    ProgressOptions progress = shown;
    progress.show = false;
    return progress;
}

} // namespace

ParallelExtraction::ParallelExtraction(const FilterApi& api, const Options& options,
                                       WrittenNames& written)
    : options_(options), api_(api), written_(written), progress_(ProgressFrom(options)),
      bar_(progress_.show, kBarLabel, options.progress ? std::chrono::milliseconds(0) : kLongWork) {
}

ParallelExtraction::~ParallelExtraction() {
    Stop();
}

bool ParallelExtraction::Start(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        auto worker = std::make_unique<Worker>(api_);
        std::string error;
        if (!worker->session.Open(options_.archive, options_.charset, error)) {
            break; // out of files to open, say: fewer threads do the work
        }
        worker->extractor = std::make_unique<Extractor>(
            worker->session, options_, WorkerProgress(progress_), written_, &worker->messages);
        worker->extractor->ByListedPosition();
        worker->number = i;
        workers_.push_back(std::move(worker));
    }
    for (auto& worker : workers_) {
        Worker* w = worker.get();
        w->thread = std::thread([this, w]() { Work(*w); });
    }
    return !workers_.empty();
}

void ParallelExtraction::Submit(std::vector<ListedEntry> entries, uint32_t percent,
                                bool continuing) {
    auto batch = std::make_unique<Batch>();
    if (continuing && !batches_.empty()) {
        batch->worker = batches_.back()->worker;
    } else {
        batch->worker = nextWorker_;
        nextWorker_ = (nextWorker_ + 1) % workers_.size();
    }
    auto number = static_cast<int64_t>(batches_.size());
    for (const ListedEntry& entry : entries) {
        const std::string name(StrippedName(entry.name, options_.stripComponents));
        batch->after = std::max(batch->after, conflicts_.Record(name, number));
    }
    batch->entries = std::move(entries);
    batch->percent = percent;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batches_.push_back(std::move(batch));
    }
    work_.notify_all(); // the one thread whose turn it is may be any of them
    PrintFinished();
}

void ParallelExtraction::Work(Worker& worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        auto mine = [&]() {
            while (worker.nextBatch < batches_.size() &&
                   batches_[worker.nextBatch]->worker != worker.number) {
                ++worker.nextBatch;
            }
            return worker.nextBatch < batches_.size();
        };
        work_.wait(lock, [&]() { return stopping_ || closing_ || mine(); });
        if (stopping_ || !mine()) {
            return;
        }
        Batch& batch = *batches_[worker.nextBatch++];
        finished_.wait(
            lock, [&]() { return stopping_ || batch.after < static_cast<int64_t>(donePrefix_); });
        if (stopping_) {
            return; // the batch stays undone: nothing after it is printed
        }
        lock.unlock();
        Run(worker, batch);
        lock.lock();
        batch.done = true;
        stopping_ = stopping_ || batch.cancelled;
        while (donePrefix_ < batches_.size() && batches_[donePrefix_]->done) {
            ++donePrefix_;
        }
        finished_.notify_all();
        if (stopping_) {
            work_.notify_all();
        }
    }
}

void ParallelExtraction::Run(Worker& worker, Batch& batch) {
    uint32_t failedBefore = worker.extractor->failures();
    // Nothing may escape a thread's body (that would end the program); memory running out here
    // ends the extraction as a failed entry does, with the reason printed in the batch's turn.
    batch.hostFailure = RunGuarded([&]() {
        for (const ListedEntry& entry : batch.entries) {
            if (Interrupted()) {
                worker.messages.push_back({"cancelled", false});
                batch.cancelled = true;
                break;
            }
            if (!worker.extractor->One(entry)) {
                batch.cancelled = true; // its message is the last one
                break;
            }
        }
    });
    if (batch.hostFailure != HostFailure::None) {
        batch.cancelled = true;
    }
    batch.messages.swap(worker.messages);
    worker.messages.clear();
    batch.failures = worker.extractor->failures() - failedBefore +
                     (batch.hostFailure != HostFailure::None ? 1 : 0);
}

void ParallelExtraction::PrintFinished() {
    size_t upTo = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        upTo = donePrefix_;
    }
    PrintInOrder(upTo);
}

bool ParallelExtraction::PrintInOrder(size_t upTo) {
    // Only this thread adds batches, and a thread leaves a batch alone once it is done.
    for (; printed_ < upTo && !cancelPrinted_; ++printed_) {
        Batch& batch = *batches_[printed_];
        if (!batch.done) {
            break;
        }
        if (!batch.messages.empty()) {
            bar_.Wipe();
        }
        for (const Said& said : batch.messages) {
            if (said.written) {
                PrintWritten(said.text, options_.toStdout);
            } else {
                PrintError(said.text);
            }
        }
        if (batch.hostFailure != HostFailure::None) {
            bar_.Wipe();
            PrintError(HostFailureText(batch.hostFailure));
        }
        failures_ += batch.failures;
        if (batch.cancelled) {
            cancelPrinted_ = true;
            return false;
        }
        bar_.Draw(batch.percent);
        batch.entries = std::vector<ListedEntry>();
        batch.messages = std::vector<Said>();
    }
    return !cancelPrinted_;
}

void ParallelExtraction::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    finished_.notify_all();
    for (auto& worker : workers_) {
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
    }
}

bool ParallelExtraction::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    work_.notify_all();
    for (auto& worker : workers_) {
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
    }
    if (PrintInOrder(batches_.size()) && printed_ == batches_.size()) {
        bar_.Draw(100);
        bar_.End();
        return true;
    }
    if (!cancelPrinted_) {
        bar_.Wipe();
        PrintError("cancelled");
    }
    return false;
}

void ParallelExtraction::Cancel() {
    Stop();
    PrintInOrder(batches_.size());
    if (!cancelPrinted_) {
        bar_.Wipe();
        PrintError("cancelled");
        cancelPrinted_ = true;
    }
}

uint64_t ParallelExtraction::bytesRead() const {
    uint64_t total = 0;
    for (const auto& worker : workers_) {
        total += worker->session.bytesRead();
    }
    return total;
}

} // namespace kelpa::host

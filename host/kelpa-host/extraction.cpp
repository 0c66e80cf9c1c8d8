#include "extraction.h"

#include "boundary_guard.h"
#include "filter_errors.h"
#include "interrupt.h"
#include "progress_bar.h"
#include "safe_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelpa::host {
namespace {

// Most extracted files fit in one buffer, so each costs one write call instead of one per 4 KiB.
constexpr size_t kWriteBuffer = 64 * 1024;

// Belongs to one extraction. It must outlive the session.Extract call that is given its address,
// as the callback writes its findings here for Run to read afterwards.
struct ProgressState {
    ProgressState(const ProgressOptions& o, const std::string& label)
        : options(o), bar(o.show, label) {}
    ProgressOptions options;
    ProgressBar bar;
    uint32_t reports = 0;
    bool cancelled = false;
    HostFailure failure = HostFailure::None; // of this program's own, inside the callback
};

// Returns 0 to go on and 1 to cancel the copy. The reason for a 1 is left in the state, because
// the caller sees only that the copy did not finish.
int32_t OnProgress(uint64_t context, uint32_t percent) noexcept {
    auto* state = reinterpret_cast<ProgressState*>(context);
    HostFailure failure = RunGuarded([&]() {
        ++state->reports;
        // Reports are counted from 1, so an interruptAt of 3 acts at the third report, and 0 turns
        // the switch off.
        if (state->options.interruptAt != 0 && state->reports == state->options.interruptAt) {
            // Goes through the real Ctrl-C handler, so a test sees what a user's Ctrl-C does.
            RaiseInterruptOnce();
        }
        state->bar.Draw(percent);
    });
    // Tested before the interrupt, so that when both happen in one report the failure is what gets
    // told.
    if (failure != HostFailure::None) {
        // The copy is cancelled: nothing of it is kept, and the failure is told instead.
        state->failure = failure;
        return 1;
    }
    if (Interrupted()) {
        state->cancelled = true;
        return 1;
    }
    return 0;
}

// Why a copy that ran did not complete, in one cause. A copy that never reported progress read
// no entry at all: for a position the user gave, nothing is there (the filter reads no header at
// it); otherwise the input ended inside the entry, or its data is damaged.
std::string IncompleteCopyText(const ArchiveSession& session, const EntryRef& entry,
                               const std::string& label, bool progressed, const FileStream& out) {
    const bool ended = session.ReadingEnd() != InputEnd::Before;
    if (!progressed && entry.byPosition && !entry.listed) {
        return ended ? "no entry at position " + label + ": the input ends before it"
                     : "no entry at position " + label + ": no header starts there";
    }
    if (!ended) {
        return "the entry's data could not be copied completely: the archive is damaged";
    }
    return "the input ended inside the entry after " + std::to_string(out.bytesWritten) +
           (entry.hasSize ? " of its " + std::to_string(entry.size) : std::string()) + " bytes";
}

ExtractReport Run(ArchiveSession& session, const EntryRef& entry, const std::string& label,
                  FileStream& out, const ProgressOptions& options) {
    ProgressState state(options, label);
    session.recorder().ClearErrors();
    ExtractOutcome outcome =
        session.Extract(entry, out.host(), &OnProgress, reinterpret_cast<uint64_t>(&state));
    state.bar.End();
    ExtractReport report;
    if (outcome.result != 0) {
        std::string reported = ReportedErrorsText(session.recorder().reportedErrors());
        report.error = (entry.byPosition && !entry.listed
                            ? std::string("no entry can be read at that position")
                            : std::string("no entry with that index")) +
                       (reported.empty() ? "" : ": " + reported) + " (extraction result " +
                       std::to_string(outcome.result) + ")";
        return report;
    }
    if (state.failure != HostFailure::None) {
        report.error = std::string(HostFailureText(state.failure)) + " during the copy";
        return report;
    }
    if (state.cancelled) {
        report.status = ExtractStatus::Cancelled;
        return report;
    }
    if (out.writeFailed) {
        report.error = "cannot write the output: " + std::string(std::strerror(errno));
        return report;
    }
    if (outcome.word != 0) {
        report.error = IncompleteCopyText(session, entry, label, state.reports != 0, out) +
                       " (result word " + std::to_string(outcome.word) + ")";
        return report;
    }
    report.status = ExtractStatus::Done;
    return report;
}

} // namespace

ExtractReport ExtractToFile(ArchiveSession& session, const EntryRef& entry,
                            const std::string& label, const FileTarget& target,
                            const ProgressOptions& progress, TemporaryNames& names, bool mayExist) {
    TemporaryFile temporary(target.folder);
    const std::string& name = target.folder >= 0 ? target.leaf : target.path;
    // A name that nothing has is written in place; only a file to replace needs a temporary
    // name. Something that took the name since it was looked at is left alone.
    std::FILE* created = nullptr;
    if (!mayExist || !target.replace) {
        created = temporary.CreateInPlace(name);
        if (created == nullptr && errno == EEXIST && !target.replace) {
            return {ExtractStatus::Failed, target.path + ": exists (use --force to overwrite)",
                    true};
        }
    }
    if (created == nullptr && (errno == EEXIST || mayExist)) {
        created = temporary.Create(name, names);
    }
    if (created == nullptr) {
        return {ExtractStatus::Failed,
                "cannot create a file beside " + target.path + ": " + std::strerror(errno), true};
    }
    FileStream out;
    out.Adopt(created, target.path);
    out.BufferWrites(kWriteBuffer);
    ExtractReport report = Run(session, entry, label, out, progress);
    if (report.status == ExtractStatus::Done && target.hasModified && out.Flush()) {
        TemporaryFile::SetModified(out.file, target.modified);
    }
    std::string error;
    bool committed = false;
    if (report.status == ExtractStatus::Done && temporary.nameless() && out.Flush()) {
        // Every write has returned: the file gets its name while it is still open.
        if (!temporary.Commit(target.replace, error)) {
            return {ExtractStatus::Failed, target.path + ": " + error};
        }
        committed = true;
    }
    bool closed = out.Close();
    if (report.status == ExtractStatus::Done && !closed) {
        report = {ExtractStatus::Failed,
                  "cannot write " + target.path + ": " + std::strerror(errno)};
    }
    if (report.status != ExtractStatus::Done) {
        return report; // the temporary file goes with `temporary`
    }
    if (!committed && !temporary.Commit(target.replace, error)) {
        return {ExtractStatus::Failed, target.path + ": " + error};
    }
    return report;
}

// Nothing can be taken back here: bytes that went out before a failure or a cancel stay written,
// and only the report tells that they are incomplete.
ExtractReport ExtractToStdout(ArchiveSession& session, const EntryRef& entry,
                              const std::string& label, const ProgressOptions& progress) {
    FileStream out;
    out.AttachStdout();
    ExtractReport report = Run(session, entry, label, out, progress);
    // The stream is closed in every case, but a close error replaces only a success and never an
    // earlier reason.
    if (!out.Close() && report.status == ExtractStatus::Done) {
        report = {ExtractStatus::Failed, "cannot write to standard output"};
    }
    return report;
}

} // namespace kelpa::host

#include "extraction.h"

#include "filter_errors.h"
#include "interrupt.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kelpa::host {
namespace {

constexpr int kBarWidth = 30;
constexpr int kLabelWidth = 40;

struct ProgressState {
    ProgressOptions options;
    std::string label;
    uint32_t reports = 0;
    int drawn = -1; // the percentage on screen, -1 before the first
    bool cancelled = false;
};

void DrawBar(ProgressState& state, uint32_t percent) {
    int shown = static_cast<int>(percent > 100 ? 100 : percent);
    if (shown == state.drawn) {
        return;
    }
    state.drawn = shown;
    std::string bar(static_cast<size_t>(kBarWidth), ' ');
    for (int i = 0; i < shown * kBarWidth / 100; ++i) {
        bar[static_cast<size_t>(i)] = '#';
    }
    std::string label = state.label.size() > static_cast<size_t>(kLabelWidth)
                            ? "..." + state.label.substr(state.label.size() - kLabelWidth + 3)
                            : state.label;
    std::fprintf(stderr, "\r%-*s [%s] %3d%%", kLabelWidth, label.c_str(), bar.c_str(), shown);
    std::fflush(stderr);
}

int32_t OnProgress(uint64_t context, uint32_t percent) {
    auto* state = reinterpret_cast<ProgressState*>(context);
    ++state->reports;
    if (state->options.interruptAt != 0 && state->reports == state->options.interruptAt) {
        // Goes through the real Ctrl-C handler, so a test sees what a user's Ctrl-C does.
        std::raise(SIGINT);
    }
    if (state->options.show) {
        DrawBar(*state, percent);
    }
    if (Interrupted()) {
        state->cancelled = true;
        return 1;
    }
    return 0;
}

ExtractReport Run(ArchiveSession& session, const EntryRef& entry, const std::string& label,
                  FileStream& out, const ProgressOptions& options) {
    ProgressState state;
    state.options = options;
    state.label = label;
    session.recorder().ClearErrors();
    ExtractOutcome outcome =
        session.Extract(entry, out.host(), &OnProgress, reinterpret_cast<uint64_t>(&state));
    if (state.drawn >= 0) {
        std::fputc('\n', stderr);
    }
    ExtractReport report;
    if (outcome.result != 0) {
        std::string reported = ReportedErrorsText(session.recorder().reportedErrors());
        report.error = (entry.byPosition ? std::string("no entry can be read at that position")
                                         : std::string("no entry with that index")) +
                       " (extraction result " + std::to_string(outcome.result) +
                       (reported.empty() ? "" : "; " + reported) + ")";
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
        report.error = "the entry's data could not be copied completely (damaged or truncated "
                       "archive; result word " +
                       std::to_string(outcome.word) + ")";
        return report;
    }
    report.status = ExtractStatus::Done;
    return report;
}

} // namespace

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

ExtractReport ExtractToFile(ArchiveSession& session, const EntryRef& entry,
                            const std::string& label, const std::string& path,
                            const ProgressOptions& progress) {
    FileStream out;
    if (!out.CreateForWriting(path)) {
        return {ExtractStatus::Failed, "cannot create " + path + ": " + std::strerror(errno)};
    }
    ExtractReport report = Run(session, entry, label, out, progress);
    bool closed = out.Close();
    if (report.status == ExtractStatus::Done && !closed) {
        report = {ExtractStatus::Failed, "cannot write " + path + ": " + std::strerror(errno)};
    }
    if (report.status != ExtractStatus::Done) {
        std::remove(path.c_str());
    }
    return report;
}

ExtractReport ExtractToStdout(ArchiveSession& session, const EntryRef& entry,
                              const std::string& label, const ProgressOptions& progress) {
    FileStream out;
    out.AttachStdout();
    ExtractReport report = Run(session, entry, label, out, progress);
    if (!out.Close() && report.status == ExtractStatus::Done) {
        report = {ExtractStatus::Failed, "cannot write to standard output"};
    }
    return report;
}

} // namespace kelpa::host

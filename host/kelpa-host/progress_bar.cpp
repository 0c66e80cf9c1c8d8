/*
 * Draws one progress line on stderr, each time returning to the start of the line and printing
 * over the old text. Draw records the shown percentage in drawn_; End and Wipe act only while it
 * is not negative, then reset it, so calling either twice prints nothing more.
 */
#include "progress_bar.h"

#include "shown_text.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kelpa::host {
namespace {

constexpr int kBarWidth = 30;
constexpr int kLabelWidth = 40;
// The 8 covers the brackets, two spaces and a percentage such as "100%".
constexpr int kLineWidth = kLabelWidth + kBarWidth + 8;

bool IsTerminal(std::FILE* file) {
#ifdef _WIN32
    return _isatty(_fileno(file)) != 0;
#else
    return isatty(fileno(file)) != 0;
#endif
}

} // namespace

bool StderrIsTerminal() {
    return IsTerminal(stderr);
}

bool StdoutIsTerminal() {
    return IsTerminal(stdout);
}

void ProgressBar::Draw(uint32_t percent) {
    int shown = static_cast<int>(percent > 100 ? 100 : percent);
    if (!show_ || shown == drawn_ || std::chrono::steady_clock::now() < showFrom_) {
        return;
    }
    drawn_ = shown;
    std::string bar(static_cast<size_t>(kBarWidth), ' ');
    for (int i = 0; i < shown * kBarWidth / 100; ++i) {
        bar[static_cast<size_t>(i)] = '#';
    }
    std::string label = ShownText(label_);
    if (label.size() > static_cast<size_t>(kLabelWidth)) {
        // Keeps the end of the label: of 50 bytes, the last 37 follow the dots, 40 in all.
        label = "..." + label.substr(label.size() - kLabelWidth + 3);
    }
    std::fprintf(stderr, "\r%-*s [%s] %3d%%", kLabelWidth, label.c_str(), bar.c_str(), shown);
    std::fflush(stderr);
}

void ProgressBar::End() {
    if (drawn_ >= 0) {
        std::fputc('\n', stderr);
        drawn_ = -1;
    }
}

void ProgressBar::Wipe() {
    if (drawn_ >= 0) {
        std::fprintf(stderr, "\r%*s\r", kLineWidth, "");
        std::fflush(stderr);
        drawn_ = -1;
    }
}

} // namespace kelpa::host

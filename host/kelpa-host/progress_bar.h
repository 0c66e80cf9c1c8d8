// The one-line progress bar on stderr: a label, a bar and a percentage, redrawn in place only
// when the percentage changes, and ended with a newline (or wiped, for a bar that gives way to
// other output) when the work is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace kelpa::host {

// Whether a bar is drawn by default: only when stderr is a terminal.
bool StderrIsTerminal();
bool StdoutIsTerminal();

class ProgressBar {
public:
    ProgressBar(bool show, std::string label) : show_(show), label_(std::move(label)) {}
    // A bar that appears only once the work has taken `delay`: a short listing draws nothing.
    ProgressBar(bool show, std::string label, std::chrono::milliseconds delay)
        : show_(show), label_(std::move(label)),
          showFrom_(std::chrono::steady_clock::now() + delay) {}
    ~ProgressBar() { End(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Draw(uint32_t percent);
    // Leaves the bar on screen and moves to the next line.
    void End();
    // Removes the bar from the screen, for output that follows on the same line.
    void Wipe();
    bool drawn() const { return drawn_ >= 0; }

private:
    bool show_;
    std::string label_;
    int drawn_ = -1; // the percentage on screen, -1 while none is
    std::chrono::steady_clock::time_point showFrom_{};
};

} // namespace kelpa::host

// A one-line progress bar on stderr for long runs, redrawn in place with a
// carriage return. Whether to show it is the caller's decision (see
// stderr_is_terminal): a bar in a log file or a pipe is only noise.
#ifndef PCMCHANGE_CLI_PROGRESS_H
#define PCMCHANGE_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace pcmchange {

// True when stderr is a terminal.
bool stderr_is_terminal();

// The program named at the start of warnings: "pcmchange" unless a program
// that reads WAV files through this library sets its own name at start-up.
void set_program_name(std::string name);

// Writes `line` and a newline to stderr, prefixed by the program's name and
// ": ". A progress
// bar on the terminal's current line is wiped first and drawn again at its
// next update, so the line stands alone.
void print_warning(const std::string& line);

class ProgressBar {
public:
    // A disabled bar never writes anything.
    ProgressBar(std::string label, bool enabled);
    // A bar that was drawn but not finished (the run failed) is wiped, so the
    // error message that follows has the line to itself.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Shows `done` of `total`; redraws at most ten times a second.
    void update(int64_t done, int64_t total);
    // Shows the full bar and ends its line.
    void finish();

private:
    friend void print_warning(const std::string& line);
    void draw(int percent);
    void wipe();

    std::string label_;
    bool enabled_;
    bool drawn_ = false;  // a bar is on the terminal's current line
    std::size_t drawn_width_ = 0;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace pcmchange

#endif

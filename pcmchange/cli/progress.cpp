/*
 * Draws a single progress bar on stderr and keeps warnings from landing mid-bar. A file-scope
 * pointer records which bar holds the terminal's current line: draw sets it, and wipe and finish
 * clear it, so print_warning can erase that bar first.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <utility>

namespace pcmchange {

namespace {

constexpr int kBarCells = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string& program_name() {
    static std::string name = "pcmchange";
    return name;
}

// The bar that is drawn on the terminal's current line, if any.
ProgressBar* g_drawn_bar = nullptr;

}  // namespace

void set_program_name(std::string name) { program_name() = std::move(name); }

void print_warning(const std::string& line) {
    if (g_drawn_bar != nullptr) g_drawn_bar->wipe();
    std::cerr << program_name() << ": " << line << '\n' << std::flush;
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled) {}

ProgressBar::~ProgressBar() { wipe(); }

void ProgressBar::wipe() {
    if (drawn_) std::cerr << '\r' << std::string(drawn_width_, ' ') << '\r' << std::flush;
    drawn_ = false;
    if (g_drawn_bar == this) g_drawn_bar = nullptr;
}

void ProgressBar::update(int64_t done, int64_t total) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // A bar not on screen, at first or after a wipe, skips the throttle and redraws at once.
    if (drawn_ && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    const int64_t clamped = std::clamp<int64_t>(done, 0, total);
    // Example: 30 of 120 frames gives 25 percent; a zero total shows 100.
    draw(total > 0 ? static_cast<int>(clamped * 100 / total) : 100);
}

void ProgressBar::finish() {
    if (!enabled_) return;
    draw(100);
    // The newline leaves the full bar in place, so later warnings must not wipe it.
    std::cerr << '\n' << std::flush;
    drawn_ = false;
    g_drawn_bar = nullptr;
}

void ProgressBar::draw(int percent) {
    // Example: 25 percent fills 10 of the 40 cells.
    const int filled = percent * kBarCells / 100;
    std::string line = label_ + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarCells - filled), '-') + "] ";
    const std::string number = std::to_string(percent);
    // Pads the number to three characters, so " 5%" and "100%" end in the same column.
    line += std::string(3 - std::min<std::size_t>(number.size(), 3), ' ') + number + "%";
    std::cerr << '\r' << line << std::flush;
    drawn_ = true;
    g_drawn_bar = this;
    drawn_width_ = line.size();
}

}  // namespace pcmchange

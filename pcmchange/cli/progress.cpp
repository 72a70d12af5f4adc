#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <utility>

namespace pcmchange {

namespace {

constexpr int kBarCells = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled) {}

ProgressBar::~ProgressBar() {
    if (drawn_) std::cerr << '\r' << std::string(drawn_width_, ' ') << '\r' << std::flush;
}

void ProgressBar::update(int64_t done, int64_t total) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    const int64_t clamped = std::clamp<int64_t>(done, 0, total);
    draw(total > 0 ? static_cast<int>(clamped * 100 / total) : 100);
}

void ProgressBar::finish() {
    if (!enabled_) return;
    draw(100);
    std::cerr << '\n' << std::flush;
    drawn_ = false;
}

void ProgressBar::draw(int percent) {
    const int filled = percent * kBarCells / 100;
    std::string line = label_ + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarCells - filled), '-') + "] ";
    const std::string number = std::to_string(percent);
    line += std::string(3 - std::min<std::size_t>(number.size(), 3), ' ') + number + "%";
    std::cerr << '\r' << line << std::flush;
    drawn_ = true;
    drawn_width_ = line.size();
}

}  // namespace pcmchange

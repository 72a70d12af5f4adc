/*
 * Builds the byte buffers of captured sound that the display tests draw, and registers an
 * offscreen Qt GUI application as a global test environment. A per-frame sample function, such as
 * tone()'s sine, is rounded, clamped and copied into every channel of each frame, as 16-bit
 * little-endian or 8-bit offset bytes.
 */
#include "display_test_support.h"
#include "offscreen_qt.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <ostream>

// Lets gtest print colours in failure messages as their three components.
void PrintTo(const QColor& c, std::ostream* os) {
    *os << "RGB(" << c.red() << ", " << c.green() << ", " << c.blue() << ")";
}

namespace {

// The renderer draws with QPainter on images, which needs a GUI
// application for fonts; no window is shown.
[[maybe_unused]] const auto* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new vexa::ui::testing::OffscreenQt<QGuiApplication>("display_tests"));

}  // namespace

namespace vexa::display::test_signals {

std::vector<unsigned char> pcm16(int frames, int channels, const std::function<double(int)>& value) {
    std::vector<unsigned char> out;
    out.reserve(static_cast<size_t>(frames * channels * 2));
    for (int n = 0; n < frames; ++n) {
        // For example, 40000.4 rounds to 40000 and clamps to 32767.
        const auto v = static_cast<int16_t>(std::clamp(std::lround(value(n)), -32768L, 32767L));
        for (int c = 0; c < channels; ++c) {
            // Low byte first: -2 (0xFFFE) gives 0xFE, then 0xFF.
            out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) & 0xFF));
            out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8));
        }
    }
    return out;
}

std::vector<unsigned char> pcm8(int frames, int channels, const std::function<double(int)>& value) {
    std::vector<unsigned char> out;
    out.reserve(static_cast<size_t>(frames * channels));
    for (int n = 0; n < frames; ++n) {
        // For example, -200 becomes -72 and clamps to 0.
        const auto v = static_cast<unsigned char>(std::clamp(std::lround(value(n)) + 128, 0L, 255L));
        for (int c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

std::function<double(int)> tone(double amplitude, double hz, int rate) {
    // Captures by value, so the returned function outlives the call.
    return [=](int n) { return amplitude * std::sin(2 * std::numbers::pi * hz * n / rate); };
}

}  // namespace vexa::display::test_signals

// Buffers of captured sound and colour printing for the live display's tests.
#ifndef VEXA_DISPLAY_TESTS_DISPLAY_TEST_SUPPORT_H
#define VEXA_DISPLAY_TESTS_DISPLAY_TEST_SUPPORT_H

#include <QColor>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <vector>

void PrintTo(const QColor& c, std::ostream* os);

namespace vexa::display::test_signals {

// `frames` frames of `channels` interleaved 16-bit little-endian samples;
// every channel of frame n holds value(n), rounded and limited to 16 bits.
std::vector<unsigned char> pcm16(int frames, int channels, const std::function<double(int)>& value);

// The same for 8-bit samples: value(n) is added to 128.
std::vector<unsigned char> pcm8(int frames, int channels, const std::function<double(int)>& value);

// A tone of `amplitude` (in sample steps) and `hz` at `rate`.
std::function<double(int)> tone(double amplitude, double hz, int rate);

}  // namespace vexa::display::test_signals

#endif

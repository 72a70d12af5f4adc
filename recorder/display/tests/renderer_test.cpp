// The live display's renderer: the transform length per sample rate, the
// transform's output order, the waveform's decimation, background and grid,
// the spectrum's bars, transforms per buffer and level bar. Pictures are
// read back pixel by pixel. Also saves a picture of each style under
// screenshots/ in the build tree.
#include "display_test_support.h"
#include "live_display_renderer.h"
#include "real_transform.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vexa::display;
using vexa::display::test_signals::pcm16;
using vexa::display::test_signals::pcm8;
using vexa::display::test_signals::tone;

// --- Transform length and order

TEST(FftLength, ChosenForEachRate) {
    struct Case {
        int32_t rate;
        FftLength previous;
        FftLength expected;
    };
    const Case cases[] = {
        {8000, {}, {1000, 4, 250}},
        {11025, {}, {1378, 13, 106}},
        {16000, {}, {2000, 8, 250}},
        {22050, {}, {2756, 13, 212}},
        {32000, {}, {4000, 16, 250}},
        {44100, {}, {5512, 26, 212}},
        {4088, {}, {511, 1, 511}},
        // A prime base of 1024 or more has no divisor below 1024: the
        // previous length stays, and without one there is none.
        {8248, {}, {1031, 0, 0}},
        {8248, {1000, 4, 250}, {1031, 4, 250}},
        // Found lengths do not depend on the previous one.
        {8000, {2756, 13, 212}, {1000, 4, 250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const FftLength got = choose_fft_length(c.rate, c.previous);
        EXPECT_EQ(got.base, c.expected.base);
        EXPECT_EQ(got.divisor, c.expected.divisor);
        EXPECT_EQ(got.size, c.expected.size);
    }
}

// Half-complex order: r0, r1, ..., r(N/2), then the imaginary parts from
// i((N+1)/2 - 1) down to i1; unnormalised, e^(-2 pi i k n / N).
TEST(RealTransform, MatchesPlainDftInHalfComplexOrder) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (int32_t n : {1, 7, 8, 212, 511}) {
        SCOPED_TRACE(n);
        std::vector<double> in(static_cast<size_t>(n));
        for (double& v : in) v = value(random);
        std::vector<double> expected(static_cast<size_t>(n));
        for (int32_t k = 0; k <= n / 2; ++k) {
            double re = 0;
            double im = 0;
            for (int32_t j = 0; j < n; ++j) {
                const double angle = 2 * std::numbers::pi * k * j / n;
                re += in[static_cast<size_t>(j)] * std::cos(angle);
                im -= in[static_cast<size_t>(j)] * std::sin(angle);
            }
            expected[static_cast<size_t>(k)] = re;
            if (k > 0 && k < (n + 1) / 2) expected[static_cast<size_t>(n - k)] = im;
        }
        RealTransform transform(n);
        std::vector<double> out(static_cast<size_t>(n));
        transform.run(in.data(), out.data());
        for (int32_t k = 0; k < n; ++k) EXPECT_NEAR(out[static_cast<size_t>(k)], expected[static_cast<size_t>(k)], 1e-9) << k;
    }
}

// --- The spectrum across recordings

const QSize kBox(120, 100);

// 500 frames of 16-bit mono at 8000 Hz: two blocks of 250, one transform.
const DisplayFormat kMono8k{8000, 1, 16, 1000};

TEST(Renderer, RateWithoutTransformLengthKeepsThePreviousOrHasNoSpectrum) {
    const DisplayFormat odd{8248, 1, 16, 1000};
    const auto buffer = pcm16(500, 1, tone(8000, 1000, 8248));
    LiveDisplayRenderer r;

    ASSERT_TRUE(r.begin_recording(odd, QSize(200, 60), kBox));
    EXPECT_FALSE(r.has_spectrum());
    r.render(buffer.data(), 1000, 1, false);
    EXPECT_FALSE(r.spectrum_drawn());
    EXPECT_TRUE(r.spectrum_image().isNull());
    EXPECT_FALSE(r.spectrum_box_size().isValid());
    EXPECT_FALSE(r.waveform_image().isNull());

    ASSERT_TRUE(r.begin_recording(kMono8k, QSize(200, 60), kBox));
    EXPECT_EQ(r.fft_size(), 250);

    ASSERT_TRUE(r.begin_recording(odd, QSize(200, 60), kBox));
    EXPECT_TRUE(r.has_spectrum());
    EXPECT_EQ(r.fft_base(), 1031);
    EXPECT_EQ(r.fft_size(), 250);
    r.render(buffer.data(), 1000, 1, false);
    EXPECT_TRUE(r.spectrum_drawn());
}

TEST(Renderer, NoSpectrumBelow2048Hz) {
    LiveDisplayRenderer r;
    ASSERT_TRUE(r.begin_recording(kMono8k, QSize(200, 60), kBox));
    ASSERT_TRUE(r.begin_recording({2000, 1, 16, 1000}, QSize(200, 60), kBox));
    EXPECT_FALSE(r.has_spectrum());
    EXPECT_EQ(r.fft_size(), 250);  // the length of the last set-up stays
    const auto buffer = pcm16(500, 1, tone(8000, 100, 2000));
    r.render(buffer.data(), 1000, 1, false);
    EXPECT_FALSE(r.spectrum_drawn());
    EXPECT_EQ(r.spectrum_history().count(), 0);
}

TEST(Renderer, RefusesFormatsAndAreasItCannotDraw) {
    struct Case {
        const char* name;
        DisplayFormat format;
        QSize area;
    };
    const Case cases[] = {
        {"12 bits", {8000, 1, 12, 1000}, QSize(200, 60)},
        {"3 channels", {8000, 3, 16, 1000}, QSize(200, 60)},
        {"no whole frame", {8000, 2, 16, 3}, QSize(200, 60)},
        {"area too narrow", kMono8k, QSize(2, 60)},
        {"area without rows", kMono8k, QSize(200, 0)},
    };
    const auto buffer = pcm16(500, 1, tone(8000, 1000, 8000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveDisplayRenderer r;
        EXPECT_FALSE(r.begin_recording(c.format, c.area, kBox));
        r.render(buffer.data(), 1000, 1, false);  // draws nothing, and does not crash
        EXPECT_TRUE(r.spectrum_image().isNull());
    }
}

// The box keeps its height and takes one column per bar: half the
// transform length, at most its width before.
TEST(Renderer, SpectrumBoxFitsTheBars) {
    struct Case {
        int32_t rate;
        QSize box;
        QSize expected;
    };
    const Case cases[] = {
        {8000, QSize(188, 122), QSize(125, 122)},   // N 250
        {44100, QSize(188, 122), QSize(106, 122)},  // N 212
        {4088, QSize(188, 122), QSize(188, 122)},   // N 511: 256 bars do not fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        LiveDisplayRenderer r;
        const DisplayFormat format{c.rate, 1, 8, 2048};
        ASSERT_TRUE(r.begin_recording(format, QSize(200, 60), c.box));
        const auto buffer = pcm8(2048, 1, tone(60, 440, c.rate));
        r.render(buffer.data(), 2048, 1, false);
        EXPECT_EQ(r.spectrum_box_size(), c.expected);
        EXPECT_EQ(r.spectrum_image().size(), c.expected);
    }
}

// --- Waveform

const QColor kStyle1Pen(0, 255, 0);

// Few samples are spread over the width at a whole number of pixels each;
// many are averaged U at a time (truncating), one point per pixel. 16-bit
// samples enter as their high byte around 128, rounded toward zero.
TEST(Renderer, WaveformDecimation) {
    struct Case {
        const char* name;
        int bits;
        int channels;
        std::vector<int> samples;  // interleaved; 8-bit as bytes
        int width;
        int32_t samples_per_point;
        int32_t x_advance;
        std::vector<uint8_t> first_points;
        QPoint on_line;  // a pixel the waveform passes through (area 64 rows high)
        bool level;      // the waveform is a level line there: the rows beside it are free
    };
    const auto repeat = [](std::vector<int> pattern, size_t count) {
        std::vector<int> out;
        while (out.size() < count) out.insert(out.end(), pattern.begin(), pattern.end());
        out.resize(count);
        return out;
    };
    std::vector<int> ramp(100);
    for (int i = 0; i < 100; ++i) ramp[static_cast<size_t>(i)] = 50 + i;
    std::vector<int> dip(400, 128);
    dip[7] = 0;
    const Case cases[] = {
        // 100 samples over 400 columns: 4 pixels apart. Point 10 (60) at
        // x 40, row trunc(-68 * 64/255) + 32 = 15.
        {"8-bit, fewer samples than pixels", 8, 1, ramp, 402, 1, 4, {50, 51, 52}, QPoint(40, 15), false},
        {"8-bit, as many samples as pixels", 8, 1, dip, 402, 1, 1, {128, 128, 128}, QPoint(7, 0), false},
        {"8-bit, mean of two, truncated", 8, 1, repeat({200, 201}, 1000), 402, 2, 1, {200, 200, 200},
         QPoint(100, 50), true},
        // Both channels enter the mean: 255, 128, 128, 128 -> 159, row 39.
        {"16-bit stereo, mean of four", 16, 2, repeat({32767, 0, 0, 0}, 2048), 440, 4, 1, {159, 159, 159},
         QPoint(200, 39), true},
        {"16-bit, high byte toward zero", 16, 1, {-300, 300, -32768, 32767, -255, -256, 255, 256}, 402, 1, 50,
         {127, 129, 0, 255, 128, 127, 128, 129}, QPoint(150, 63), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> buffer;
        for (int v : c.samples) {
            if (c.bits == 8) {
                buffer.push_back(static_cast<unsigned char>(v));
            } else {
                buffer.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) & 0xFF));
                buffer.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8));
            }
        }
        const auto bytes = static_cast<int32_t>(buffer.size());
        LiveDisplayRenderer r;
        ASSERT_TRUE(r.begin_recording({1000, c.channels, c.bits, bytes}, QSize(c.width, 64), kBox));
        r.render(buffer.data(), bytes, 1, false);
        EXPECT_EQ(r.samples_per_point(), c.samples_per_point);
        EXPECT_EQ(r.x_advance(), c.x_advance);
        EXPECT_EQ(static_cast<int>(r.points().size()),
                  std::min<int>(static_cast<int>(c.samples.size()) / c.samples_per_point, c.width - 2));
        for (size_t k = 0; k < c.first_points.size(); ++k) EXPECT_EQ(r.points()[k], c.first_points[k]) << k;
        EXPECT_EQ(r.waveform_image().pixelColor(c.on_line), kStyle1Pen);
        if (c.level) {
            EXPECT_NE(r.waveform_image().pixelColor(c.on_line + QPoint(0, 1)), kStyle1Pen);
            EXPECT_NE(r.waveform_image().pixelColor(c.on_line - QPoint(0, 1)), kStyle1Pen);
        }
    }
}

// A buffer shorter than the recording's buffers is drawn with silence
// after its end, not with what an earlier buffer left there.
TEST(Renderer, ShortBufferEndsInSilence) {
    LiveDisplayRenderer r;
    ASSERT_TRUE(r.begin_recording({8000, 1, 8, 400}, QSize(402, 64), kBox));
    const std::vector<unsigned char> loud(400, 255);
    r.render(loud.data(), 400, 1, false);
    r.render(loud.data(), 100, 1, false);
    EXPECT_EQ(r.points()[99], 255);
    EXPECT_EQ(r.points()[100], 128);
    EXPECT_EQ(r.points()[399], 128);
}

// Bands of four rows, coloured by the distance of the band's end from the
// midline: styles 1 and 3 bright in the middle, 2 and 4 at the edges. The
// two columns right of the grid and the last row are covered too. Any
// other style draws as style 1.
TEST(Renderer, WaveformBackgroundPerStyle) {
    struct Case {
        int style;
        QColor mid;     // row 49: band 48..51, 2 rows from the midline (50)
        QColor inner;   // row 40: band 40..43, ends 6 rows away
        QColor top;     // row 1: band 0..3, ends 46 rows away
        QColor bottom;  // row 99: the last row, 49 rows away
    };
    const Case cases[] = {
        {1, QColor(59, 59, 237), QColor(50, 50, 201), QColor(0, 0, 0), QColor(0, 0, 0)},
        {2, QColor(16, 8, 0), QColor(48, 24, 0), QColor(255, 127, 0), QColor(255, 127, 0)},
        {3, QColor(237, 79, 79), QColor(201, 67, 67), QColor(0, 0, 0), QColor(0, 0, 0)},
        {4, QColor(16, 16, 16), QColor(48, 48, 48), QColor(255, 255, 255), QColor(255, 255, 255)},
        {0, QColor(59, 59, 237), QColor(50, 50, 201), QColor(0, 0, 0), QColor(0, 0, 0)},
        {5, QColor(59, 59, 237), QColor(50, 50, 201), QColor(0, 0, 0), QColor(0, 0, 0)},
    };
    const std::vector<unsigned char> silence(1000, 128);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        LiveDisplayRenderer r;
        ASSERT_TRUE(r.begin_recording({8000, 1, 8, 1000}, QSize(202, 100), kBox));
        r.render(silence.data(), 1000, c.style, false);
        const QImage& image = r.waveform_image();
        for (int x : {5, 201}) {
            SCOPED_TRACE(x);
            EXPECT_EQ(image.pixelColor(x, 49), c.mid);
            EXPECT_EQ(image.pixelColor(x, 40), c.inner);
            EXPECT_EQ(image.pixelColor(x, 1), c.top);
            EXPECT_EQ(image.pixelColor(x, 99), c.bottom);
        }
    }
}

// Area 202 x 100: w = 200, rows every 16 (H/6) with the midline (50) for
// the fourth, a row at H - 2, columns every 10 and at w - 2; horizontal
// lines stop short of w - 2.
TEST(Renderer, WaveformGrid) {
    const std::vector<unsigned char> silence(1000, 128);
    LiveDisplayRenderer r;
    ASSERT_TRUE(r.begin_recording({8000, 1, 8, 1000}, QSize(202, 100), kBox));
    r.render(silence.data(), 1000, 1, false);
    const QImage& image = r.waveform_image();
    const QColor grid(0, 32, 0);
    for (QPoint p : {QPoint(5, 0), QPoint(5, 16), QPoint(5, 32), QPoint(5, 64), QPoint(5, 80), QPoint(5, 98),
                     QPoint(0, 20), QPoint(10, 20), QPoint(190, 20), QPoint(198, 20), QPoint(197, 16)})
        EXPECT_EQ(image.pixelColor(p), grid) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(5, 48), QPoint(5, 99), QPoint(199, 16), QPoint(15, 20), QPoint(10, 99)})
        EXPECT_NE(image.pixelColor(p), grid) << p.x() << "," << p.y();
    EXPECT_EQ(image.pixelColor(5, 50), kStyle1Pen);  // the silent waveform lies on the midline
}

// --- Spectrum

// 500 frames at 8000 Hz, 16-bit mono: the first block of 250 is
// transformed. Each cosine at a whole bin b of amplitude a sample steps
// gives S[b] = a / 32767 * 125 and nothing elsewhere.
std::vector<unsigned char> cosines(std::initializer_list<int> bins, double amplitude) {
    return pcm16(500, 1, [=](int n) {
        double v = 0;
        for (int b : bins) v += amplitude * std::cos(2 * std::numbers::pi * b * n / 250.0);
        return v;
    });
}

// The box 120 x 100: I = 76, bar height K = trunc(|S| * 0.5 * 56). 192
// steps give 20.5, so K = 20 for bars 29, 30 and 31; 10000 steps pass I.
// Column 30 lies in the background band of columns 24..31.
TEST(Renderer, OneBarOfEachStyle) {
    struct Case {
        int style;
        double amplitude;
        int row;
        QColor expected;
    };
    const QColor white(255, 255, 255);
    const Case cases[] = {
        // Stacked blocks: n = (K - 3) / 2 = 8 of two rows up from I + 8,
        // shade falling by 12; a dark cap, then a white one.
        {1, 192, 83, QColor(255, 255, 0)},
        {1, 192, 82, QColor(255, 255, 0)},
        {1, 192, 69, QColor(171, 171, 0)},
        {1, 192, 67, QColor(64, 64, 64)},
        {1, 192, 64, white},
        {1, 192, 63, QColor(42, 42, 168)},
        {2, 192, 82, QColor(255, 255, 255)},
        {2, 192, 68, QColor(171, 171, 171)},
        {2, 192, 66, QColor(128, 0, 255)},
        {2, 192, 65, white},
        {2, 192, 63, QColor(58, 38, 0)},
        // A floating marker: red, green, yellow stripes from I - K + 2.
        {3, 192, 57, QColor(168, 56, 56)},
        {3, 192, 58, QColor(255, 0, 0)},
        {3, 192, 61, QColor(0, 255, 0)},
        {3, 192, 63, QColor(255, 255, 0)},
        {3, 192, 64, QColor(168, 56, 56)},
        {3, 10000, 2, QColor(255, 0, 0)},  // K stops at I
        {3, 10000, 7, QColor(255, 255, 0)},
        // A line graph: white at I - K + 8, black a row above.
        {4, 192, 62, QColor(95, 95, 95)},
        {4, 192, 63, QColor(0, 0, 0)},
        {4, 192, 64, white},
        {4, 192, 65, QColor(95, 95, 95)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "style " << c.style << " amplitude " << c.amplitude << " row " << c.row);
        const auto buffer = cosines({29, 30, 31}, c.amplitude);
        LiveDisplayRenderer r;
        ASSERT_TRUE(r.begin_recording(kMono8k, QSize(200, 60), kBox));
        r.render(buffer.data(), 1000, c.style, false);
        ASSERT_TRUE(r.spectrum_drawn());
        EXPECT_EQ(r.spectrum_image().pixelColor(30, c.row), c.expected);
    }
}

// A buffer of fewer than two whole blocks adds no spectrum; more add one
// per whole block but the last.
TEST(Renderer, TransformsPerBuffer) {
    struct Case {
        int32_t frames;
        int transforms;
    };
    const Case cases[] = {{249, 0}, {250, 0}, {499, 0}, {500, 1}, {1253, 4}};
    const auto buffer = pcm8(1500, 1, tone(60, 440, 8000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        LiveDisplayRenderer r;
        ASSERT_TRUE(r.begin_recording({8000, 1, 8, 1500}, QSize(200, 60), kBox));
        r.render(buffer.data(), c.frames, 1, false);
        EXPECT_EQ(r.spectrum_history().count(), c.transforms);
        EXPECT_EQ(r.spectrum_drawn(), c.transforms > 0);
    }
}

TEST(Renderer, OneWholeBlockShowsThePreviousSpectrum) {
    LiveDisplayRenderer r;
    ASSERT_TRUE(r.begin_recording({8000, 1, 8, 1500}, QSize(200, 60), kBox));
    const auto first = pcm8(1500, 1, tone(60, 440, 8000));
    r.render(first.data(), 500, 2, false);
    r.render(first.data(), 500, 2, false);  // the level bar shows from the second frame on
    ASSERT_EQ(r.spectrum_history().count(), 2);
    const QImage before = r.spectrum_image().copy();

    const auto other = pcm8(1500, 1, tone(100, 2000, 8000));
    r.render(other.data(), 250, 2, false);
    EXPECT_EQ(r.spectrum_history().count(), 2);
    EXPECT_TRUE(r.spectrum_drawn());
    EXPECT_EQ(r.spectrum_image(), before);
}

TEST(Renderer, HistoryKeepsTheNewest51) {
    LiveDisplayRenderer r;
    ASSERT_TRUE(r.begin_recording({8000, 1, 8, 6000}, QSize(200, 60), kBox));
    const auto buffer = pcm8(6000, 1, tone(60, 440, 8000));
    r.render(buffer.data(), 6000, 1, false);  // 23 transforms
    r.render(buffer.data(), 6000, 1, false);
    EXPECT_EQ(r.spectrum_history().count(), 46);
    r.render(buffer.data(), 6000, 1, false);
    EXPECT_EQ(r.spectrum_history().count(), SpectrumHistory::kHistoryLimit);
}

// Spectra of another transform length are not carried into a recording:
// they would be read past their end.
TEST(Renderer, NewTransformLengthStartsANewHistory) {
    LiveDisplayRenderer r;
    ASSERT_TRUE(r.begin_recording({8000, 1, 8, 1500}, QSize(200, 60), kBox));
    const auto buffer = pcm8(1500, 1, tone(60, 440, 8000));
    r.render(buffer.data(), 1500, 1, false);
    ASSERT_GT(r.spectrum_history().count(), 0);
    ASSERT_TRUE(r.begin_recording({16000, 1, 8, 1500}, QSize(200, 60), kBox));  // same length, 250
    EXPECT_GT(r.spectrum_history().count(), 0);
    ASSERT_TRUE(r.begin_recording({11025, 1, 8, 1500}, QSize(200, 60), kBox));  // 106
    EXPECT_EQ(r.spectrum_history().count(), 0);
    EXPECT_EQ(r.spectrum_history().vector_size(), 107);
}

// The level bar's full length (the box's bars less 10) belongs to the
// loudest frame of the recording; a quieter frame gets its share. A new
// recording starts over.
TEST(Renderer, LevelBarScaledToTheLoudestFrame) {
    const auto loud = cosines({30}, 16384);
    const auto quiet = cosines({30}, 8192);
    const int row = 76 + 13;  // I + 13, the bar's top row
    // Two-pixel columns, greyer to the right; past the bar the blue
    // background of style 1.
    const auto bar_grey = [](int x) {
        const int g = 255 - 2 * (x / 2 * 2);
        return QColor(g, g, g);
    };
    const auto is_grey = [](QColor c) { return c.red() == c.green() && c.green() == c.blue(); };

    LiveDisplayRenderer r;
    ASSERT_TRUE(r.begin_recording(kMono8k, QSize(200, 60), kBox));
    r.render(loud.data(), 1000, 1, false);  // sizes the box: 120 bars
    r.render(loud.data(), 1000, 1, false);
    EXPECT_EQ(r.level_bar_length(), 110);
    EXPECT_EQ(r.spectrum_image().pixelColor(0, row), bar_grey(0));
    EXPECT_EQ(r.spectrum_image().pixelColor(109, row + 8), bar_grey(109));
    EXPECT_FALSE(is_grey(r.spectrum_image().pixelColor(110, row)));
    EXPECT_FALSE(is_grey(r.spectrum_image().pixelColor(50, row - 1)));
    EXPECT_FALSE(is_grey(r.spectrum_image().pixelColor(50, row + 9)));

    r.render(quiet.data(), 1000, 1, false);
    const int half = static_cast<int>(r.level_bar_length());
    EXPECT_GE(half, 50);
    EXPECT_LE(half, 58);
    EXPECT_EQ(r.spectrum_image().pixelColor(half - 1, row), bar_grey(half - 1));
    EXPECT_FALSE(is_grey(r.spectrum_image().pixelColor(half + 1, row)));

    ASSERT_TRUE(r.begin_recording(kMono8k, QSize(200, 60), kBox));
    r.render(quiet.data(), 1000, 1, false);
    EXPECT_EQ(r.level_bar_length(), 110);
}

// Paused: the waveform goes on, the spectrum picture stays as it was.
TEST(Renderer, PauseStopsTheSpectrumOnly) {
    LiveDisplayRenderer r;
    ASSERT_TRUE(r.begin_recording(kMono8k, QSize(200, 60), kBox));
    const auto a = cosines({30}, 4000);
    const auto b = cosines({60}, 4000);
    r.render(a.data(), 1000, 1, false);
    const QImage spectrum = r.spectrum_image().copy();
    const QImage waveform = r.waveform_image().copy();
    r.render(b.data(), 1000, 1, true);
    EXPECT_FALSE(r.spectrum_drawn());
    EXPECT_EQ(r.spectrum_image(), spectrum);
    EXPECT_NE(r.waveform_image(), waveform);
    r.render(b.data(), 1000, 1, false);
    EXPECT_NE(r.spectrum_image(), spectrum);
}

// A picture handed to another thread is never drawn over.
TEST(Renderer, HandedOverPicturesStayAsTheyWere) {
    LiveDisplayRenderer r;
    ASSERT_TRUE(r.begin_recording(kMono8k, QSize(200, 60), kBox));
    const auto a = cosines({30}, 4000);
    const auto b = cosines({60}, 12000);
    r.render(a.data(), 1000, 1, false);
    const QImage shared_wave = r.waveform_image();
    const QImage shared_spectrum = r.spectrum_image();
    const QImage wave_copy = shared_wave.copy();
    const QImage spectrum_copy = shared_spectrum.copy();
    r.render(b.data(), 1000, 4, false);
    EXPECT_EQ(shared_wave, wave_copy);
    EXPECT_EQ(shared_spectrum, spectrum_copy);
    EXPECT_NE(r.waveform_image(), wave_copy);
}

// --- Pictures for the eye

// A 1 kHz tone at 44100 Hz, 16-bit stereo, 4096-byte buffers, in the
// window's display area (438 x 122) and spectrum box (188 x 122), as the
// window would show it: the box fitted to the bars on the left, the
// waveform beside it.
TEST(Renderer, SavesAPicturePerStyle) {
    const QString folder = QStringLiteral(VEXA_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const DisplayFormat format{44100, 2, 16, 4096};
    for (int style = 1; style <= 4; ++style) {
        SCOPED_TRACE(style);
        LiveDisplayRenderer r;
        ASSERT_TRUE(r.begin_recording(format, QSize(438, 122), QSize(188, 122)));
        // A louder frame first, so the level bar of the last is not full.
        int start = 0;
        for (double amplitude : {16000.0, 14000.0, 11000.0}) {
            const auto buffer = pcm16(1024, 2, [&](int n) { return tone(amplitude, 1000, 44100)(n + start); });
            r.render(buffer.data(), 4096, style, false);
            start += 1024;
        }
        ASSERT_TRUE(r.spectrum_drawn());
        const QImage& spectrum = r.spectrum_image();
        const QImage& waveform = r.waveform_image();
        QImage picture(spectrum.width() + 8 + waveform.width() + 16, 122 + 16, QImage::Format_RGB32);
        picture.fill(QColor(239, 239, 239));
        QPainter painter(&picture);
        painter.drawImage(8, 8, spectrum);
        painter.drawImage(8 + spectrum.width() + 8, 8, waveform);
        painter.end();
        const QString path = folder + QStringLiteral("/renderer-style%1.png").arg(style);
        EXPECT_TRUE(picture.save(path)) << path.toStdString();
    }
}

}  // namespace

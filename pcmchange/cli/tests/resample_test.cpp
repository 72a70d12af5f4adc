// Tests of `pcmchange resample`: the output's length and format, its
// contents against the converter run directly, a tone keeping its frequency,
// level and phase, exact copies at equal rates, and the progress bar on a
// terminal. Bad command lines and inputs are in cli_test.cpp's table.
#include "test_support.h"
#include "vexapcmchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using pcmtest::Audio;
using pcmtest::RunResult;
using pcmtest::make_audio;
using pcmtest::read_wav;
using pcmtest::run_pcmchange;
using pcmtest::write_wav;

constexpr double kPi = 3.141592653589793;

// Output frames for `frames` input frames: frames x to / from to the nearest
// frame. The quotient of two exact integers is correctly rounded, and it is
// at least 1 / (2 from) away from any half it does not equal, so llround
// sees the true value's side of every half.
int64_t expected_frames(int64_t frames, int from, int to) {
    return std::llround(static_cast<double>(frames) * to / from);
}

// Noise, different on every channel, so lost, repeated or swapped samples
// show.
Audio noise(int rate, int channels, int bits, int64_t frames, uint32_t seed) {
    return make_audio(rate, channels, bits, frames, [&](int64_t, int) {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 1.6;
    });
}

// A 1 kHz sine starting at phase 0, at `amplitude[c]` on channel c.
Audio tone(int rate, int bits, int64_t frames, std::vector<double> amplitude) {
    const int channels = static_cast<int>(amplitude.size());
    return make_audio(rate, channels, bits, frames, [&](int64_t f, int c) {
        const double t = static_cast<double>(f) / rate;
        return amplitude[static_cast<std::size_t>(c)] * std::sin(2 * kPi * 1000.0 * t);
    });
}

// Least-squares fit of a sine of known frequency to one channel over
// [from, to): amplitude (fraction of full scale), phase in radians (0 for a
// sine starting at frame 0) and the residual relative to the fitted sine, in
// dB.
struct Fit {
    double amplitude;
    double phase;
    double residual_db;
};

Fit fit_sine(const Audio& a, int channel, double hz, int64_t from, int64_t to) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (int64_t i = from; i < to; ++i) {
        const double w = 2 * kPi * hz * static_cast<double>(i) / a.rate;
        const double s = std::sin(w), c = std::cos(w), x = a.sample(i, channel) / 32767.0;
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x * s;
        xc += x * c;
    }
    const double det = ss * cc - sc * sc;
    const double sine = (xs * cc - xc * sc) / det;
    const double cosine = (xc * ss - xs * sc) / det;
    double residual = 0, signal = 0;
    for (int64_t i = from; i < to; ++i) {
        const double w = 2 * kPi * hz * static_cast<double>(i) / a.rate;
        const double model = sine * std::sin(w) + cosine * std::cos(w);
        const double error = a.sample(i, channel) / 32767.0 - model;
        residual += error * error;
        signal += model * model;
    }
    return {std::hypot(sine, cosine), std::atan2(cosine, sine), 10 * std::log10(residual / signal)};
}

// The converter run directly over the whole input followed by silence, fed
// as fast as its FIFO takes it and collected in large buffers, cut to
// `frames` output frames. Nothing about the tool's own chunking.
std::vector<unsigned char> convert_directly(const Audio& in, int rate, int out_bits, int out_channels,
                                            int64_t frames) {
    Cvexapcmchange pcm;
    if (pcm.pcm_init(static_cast<double>(rate) / in.rate, 0, in.channels, in.bits) == 0) {
        ADD_FAILURE() << "pcm_init refused " << in.rate << " -> " << rate;
        return {};
    }
    pcm.pcm_setbit(out_bits);
    pcm.pcm_setch(out_channels);
    // Two blocks of input and the filter's length in silence push out every
    // output frame that stands within the signal.
    const int silence_frames = 2 * pcm.m_in_block + pcm.m_poly.ncmax;
    std::vector<unsigned char> signal = in.bytes;
    signal.resize(signal.size() + static_cast<std::size_t>(silence_frames * in.frame_bytes()),
                  in.bits == 8 ? 128 : 0);
    std::vector<unsigned char> out;
    std::vector<unsigned char> block(1 << 20);
    const int capacity = static_cast<int>(block.size());
    for (std::size_t offset = 0; offset < signal.size();) {
        const int room = (pcm.m_fifo_size - pcm.m_fifo_fill) / in.channels * in.frame_bytes();
        const auto n = std::min(signal.size() - offset, static_cast<std::size_t>(room));
        int got = pcm.pcm_change(signal.data() + offset, static_cast<int>(n), block.data(), capacity, true);
        offset += n;
        while (got > 0) {
            out.insert(out.end(), block.begin(), block.begin() + got);
            got = pcm.pcm_change(nullptr, 0, block.data(), capacity, true);
        }
    }
    const auto wanted = static_cast<std::size_t>(frames * out_channels * (out_bits / 8));
    EXPECT_GE(out.size(), wanted) << "the converter gave too little for the reference";
    out.resize(std::min(out.size(), wanted));
    return out;
}

class ResampleTest : public ::testing::Test {
protected:
    // Writes `input`, runs resample with RATE, `options`, IN and OUT, expects
    // success with nothing on stderr, and reads the output back.
    Audio resample(const Audio& input, int rate, std::vector<std::string> options = {}) {
        write_wav(dir_.path() / "in.wav", input);
        std::vector<std::string> args{"resample", std::to_string(rate)};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir_.path() / "in.wav");
        args.push_back(dir_.path() / "out.wav");
        const RunResult r = run_pcmchange(args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return read_wav(dir_.path() / "out.wav");
    }

    pcmtest::TempDir dir_;
};

// ---------------------------------------------------------------- length and contents

struct LengthCase {
    const char* name;
    int from, to;
    int64_t frames;
    int channels, bits;
    std::optional<int> out_bits, out_channels;  // --bits, --channels when given
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class ResampleLengthTest : public ResampleTest, public ::testing::WithParamInterface<LengthCase> {};

// The output holds exactly round(frames x ratio) frames in the format asked
// for, and they are the converter's output for the whole signal, byte for
// byte: nothing dropped at the FIFO, nothing repeated, the tail pushed out
// by silence and then cut.
TEST_P(ResampleLengthTest, ExactLengthAndTheConvertersOutput) {
    const LengthCase& c = GetParam();
    const Audio input = noise(c.from, c.channels, c.bits, c.frames, 977);
    std::vector<std::string> options;
    if (c.out_bits) options.insert(options.end(), {"--bits", std::to_string(*c.out_bits)});
    if (c.out_channels) options.insert(options.end(), {"--channels", std::to_string(*c.out_channels)});
    const int out_bits = c.out_bits.value_or(c.bits);
    const int out_channels = c.out_channels.value_or(c.channels);

    const Audio output = resample(input, c.to, options);
    EXPECT_EQ(output.rate, c.to);
    ASSERT_EQ(output.bits, out_bits);
    ASSERT_EQ(output.channels, out_channels);
    const int64_t frames = expected_frames(c.frames, c.from, c.to);
    ASSERT_EQ(output.frames(), frames);
    EXPECT_TRUE(output.bytes == convert_directly(input, c.to, out_bits, out_channels, frames));
}

// 138000 samples fill the converter's FIFO; a block is about 4000 output
// frames near ratio 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResampleLengthTest,
    ::testing::Values(
        LengthCase{"empty", 44100, 48000, 0, 2, 16, {}, {}},
        LengthCase{"empty_to_8bit_mono", 22050, 8000, 0, 2, 16, 8, 1},
        LengthCase{"one_frame", 44100, 48000, 1, 1, 16, {}, {}},
        LengthCase{"one_frame_half_rounds_up", 44100, 22050, 1, 1, 8, {}, {}},
        LengthCase{"one_frame_rounds_to_none", 44100, 8000, 1, 2, 16, {}, {}},
        LengthCase{"three_frames_down", 44100, 8000, 3, 1, 16, {}, {}},
        LengthCase{"five_frames_up", 8000, 44100, 5, 2, 8, {}, {}},
        LengthCase{"below_one_block", 48000, 44100, 1000, 2, 8, {}, {}},
        LengthCase{"about_one_block", 22050, 44100, 4095, 1, 16, {}, {}},
        LengthCase{"lowest_rate", 16000, 300, 777, 1, 16, {}, {}},
        LengthCase{"highest_rate", 300, 384000, 7, 1, 16, {}, {}},
        LengthCase{"past_fifo_stereo", 44100, 48000, 70001, 2, 16, {}, {}},
        LengthCase{"past_fifo_mono_8bit_to_16bit_stereo", 44100, 32000, 140001, 1, 8, 16, 2},
        LengthCase{"past_fifo_stereo_to_8bit_mono", 48000, 44100, 70001, 2, 16, 8, 1}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- a tone through the converter

struct ToneCase {
    int from, to;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.from << " -> " << c.to << " Hz"; }

class ResampleToneTest : public ResampleTest, public ::testing::WithParamInterface<ToneCase> {};

// A 1 kHz sine, louder on the left, stays a 1 kHz sine at the new rate: the
// fit at 1 kHz leaves little residual, the level is kept on each channel,
// and the phase is 0, i.e. output sample m is the input at time m / ratio.
// The first and last 20 ms, where the filter meets the silence around the
// signal, are left out.
TEST_P(ResampleToneTest, StaysA1kHzSineAtTheSameLevelAndPhase) {
    const ToneCase& c = GetParam();
    const std::vector<double> level{0.5, 0.25};
    const Audio output = resample(tone(c.from, 16, c.from / 2, level), c.to);
    ASSERT_EQ(output.frames(), expected_frames(c.from / 2, c.from, c.to));
    const int64_t edge = c.to / 50;
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const Fit fit = fit_sine(output, channel, 1000.0, edge, output.frames() - edge);
        EXPECT_LT(fit.residual_db, -70.0);
        EXPECT_NEAR(fit.amplitude, level[static_cast<std::size_t>(channel)], 0.002);
        EXPECT_NEAR(fit.phase, 0.0, 2e-3);  // a hundredth of an output sample is 1.3e-3 rad
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResampleToneTest,
                         ::testing::Values(ToneCase{44100, 48000}, ToneCase{48000, 44100}),
                         [](const auto& test) {
                             return std::to_string(test.param.from) + "_to_" + std::to_string(test.param.to);
                         });

// Every combination of input and output bits and channels: the header says
// what was asked for, and the tone on the left lands where it should. Mono to
// stereo copies it to both sides; stereo to mono mixes it with the silent
// right side, which leaves it as it was.
TEST_F(ResampleTest, FormatsCarryTheSignalToTheRightChannels) {
    for (const int in_bits : {8, 16}) {
        for (const int in_channels : {1, 2}) {
            const Audio input = tone(22050, in_bits, 4410, in_channels == 1 ? std::vector<double>{0.5}
                                                                             : std::vector<double>{0.5, 0.0});
            for (const int out_bits : {8, 16}) {
                for (const int out_channels : {1, 2}) {
                    SCOPED_TRACE(std::to_string(in_bits) + " bits " + std::to_string(in_channels) + " ch -> " +
                                 std::to_string(out_bits) + " bits " + std::to_string(out_channels) + " ch");
                    // Options only where the format changes: the defaults are the input's.
                    std::vector<std::string> options;
                    if (out_bits != in_bits) options.insert(options.end(), {"--bits", std::to_string(out_bits)});
                    if (out_channels != in_channels)
                        options.insert(options.end(), {"--channels", std::to_string(out_channels)});
                    const Audio output = resample(input, 32000, options);
                    EXPECT_EQ(output.rate, 32000);
                    ASSERT_EQ(output.bits, out_bits);
                    ASSERT_EQ(output.channels, out_channels);
                    ASSERT_EQ(output.frames(), expected_frames(4410, 22050, 32000));
                    // Two 8-bit steps: 8-bit samples are truncated, which
                    // shrinks a sine by up to about one step.
                    const double tolerance = in_bits == 8 || out_bits == 8 ? 2 * 256 / 32767.0 : 0.002;
                    const int64_t edge = 640;
                    const Fit left = fit_sine(output, 0, 1000.0, edge, output.frames() - edge);
                    EXPECT_NEAR(left.amplitude, 0.5, tolerance);
                    EXPECT_NEAR(left.phase, 0.0, 0.01);
                    if (out_channels == 2) {
                        const Fit right = fit_sine(output, 1, 1000.0, edge, output.frames() - edge);
                        EXPECT_NEAR(right.amplitude, in_channels == 1 ? 0.5 : 0.0, tolerance);
                    }
                }
            }
        }
    }
}

// At equal rates the converter is the identity: the samples are copied
// exactly, over several blocks.
TEST_F(ResampleTest, EqualRatesCopyTheSamples) {
    for (const int bits : {8, 16}) {
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
            const Audio input = noise(16000, channels, bits, 20001, 31);
            const Audio output = resample(input, 16000);
            EXPECT_EQ(output.rate, 16000);
            ASSERT_EQ(output.bits, bits);
            ASSERT_EQ(output.channels, channels);
            EXPECT_TRUE(output.bytes == input.bytes);
        }
    }
}

// ---------------------------------------------------------------- progress

// What a terminal shows after `written`: a carriage return goes back to the
// line's start, later characters overwrite earlier ones. Trailing spaces are
// dropped.
std::vector<std::string> screen_lines(const std::string& written) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char ch : written) {
        if (ch == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (ch == '\r') {
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size())
                line[column] = ch;
            else
                line.push_back(ch);
            ++column;
        }
    }
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

struct ProgressCase {
    const char* name;
    bool terminal;
    int seconds;
    bool quiet;
    bool bar;  // a finished bar is expected
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class ResampleProgressTest : public ResampleTest, public ::testing::WithParamInterface<ProgressCase> {};

// A finished bar is one line on the terminal, ending at 100% and a newline.
// Short files, --quiet and a stderr that is not a terminal get nothing.
TEST_P(ResampleProgressTest, BarOnlyForLongFilesOnATerminal) {
    const ProgressCase& c = GetParam();
    write_wav(dir_.path() / "in.wav", noise(8000, 1, 8, 8000 * c.seconds, 5));
    std::vector<std::string> args{"resample", "16000", dir_.path() / "in.wav", dir_.path() / "out.wav"};
    if (c.quiet) args.emplace_back("--quiet");
    const RunResult r = run_pcmchange(args, -1, c.terminal);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_wav(dir_.path() / "out.wav").frames(), 16000 * c.seconds);
    if (!c.bar) {
        EXPECT_EQ(r.err, "");
        return;
    }
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.front(), '\r');
    EXPECT_EQ(r.err.back(), '\n');
    const std::vector<std::string> lines = screen_lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;  // the bar, then the empty line after its newline
    EXPECT_EQ(lines[0].rfind("pcmchange: resample [", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("] 100%")) << lines[0];
    EXPECT_EQ(lines[0].find('-'), std::string::npos) << lines[0];  // no empty cells left
    EXPECT_EQ(lines[1], "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResampleProgressTest,
    ::testing::Values(ProgressCase{"long_on_terminal", true, 11, false, true},
                      ProgressCase{"long_on_terminal_quiet", true, 11, true, false},
                      ProgressCase{"short_on_terminal", true, 9, false, false},
                      ProgressCase{"long_not_on_terminal", false, 11, false, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A run that fails after the bar was drawn wipes it: the terminal shows the
// error message alone on its line.
TEST_F(ResampleTest, FailureAfterTheBarLeavesOnlyTheMessage) {
    write_wav(dir_.path() / "in.wav", noise(8000, 1, 16, 8000 * 11, 7));
    // The first 64 KiB of input give about 128 KiB of output, so the bar is
    // drawn before a write fails at the limit.
    const std::vector<std::string> args{"resample", "16000", dir_.path() / "in.wav", dir_.path() / "out.wav"};
    const RunResult r = run_pcmchange(args, 200 * 1024, true);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    const std::size_t message = r.err.rfind("pcmchange: /");
    ASSERT_NE(message, std::string::npos) << r.err;
    const std::string before = r.err.substr(0, message);
    EXPECT_NE(before.find('['), std::string::npos) << "no bar was drawn: " << r.err;
    EXPECT_EQ(screen_lines(before).back(), "") << "the message does not start on a clear line";
    const std::vector<std::string> lines = screen_lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0].rfind("pcmchange: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("write failed"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find('#'), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out.wav"));
}

}  // namespace

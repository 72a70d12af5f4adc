// Tests of the pcmchange binary: each subcommand on generated WAV files, the
// chunked output against one library call on the whole signal, and bad
// input rejected with one line on stderr and no output written.
#include "test_support.h"
#include "vexapcmchange.h"

#include <sndfile.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using pcmtest::Audio;
using pcmtest::RunResult;
using pcmtest::make_audio;
using pcmtest::make_tone;
using pcmtest::read_wav;
using pcmtest::rms;
using pcmtest::run_pcmchange;
using pcmtest::write_wav;
namespace fs = std::filesystem;

constexpr double kPi = 3.141592653589793;

// A deterministic mix of noise and two tones, different on every channel,
// so a filter that mixes up channels or loses state between chunks shows.
Audio busy_signal(int rate, int channels, int bits, int64_t frames) {
    uint32_t seed = 12345;
    return make_audio(rate, channels, bits, frames, [&](int64_t f, int c) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 0.3;
        const double t = static_cast<double>(f) / rate;
        return noise + 0.3 * std::sin(2 * kPi * (60 + 40 * c) * t) +
               0.2 * std::sin(2 * kPi * (2500 + 700 * c) * t);
    });
}

void expect_success(const RunResult& r) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

class PcmchangeTest : public ::testing::Test {
protected:
    fs::path in(const std::string& name) const { return dir_.path() / name; }
    fs::path out(const std::string& name = "out.wav") const { return dir_.path() / name; }

    // Writes `audio` to a fixture, runs `args` with IN and OUT filled in, and
    // reads the output back.
    Audio run_on(const Audio& audio, std::vector<std::string> args) {
        write_wav(in("in.wav"), audio);
        args.push_back(in("in.wav"));
        args.push_back(out());
        expect_success(run_pcmchange(args));
        return read_wav(out());
    }

    pcmtest::TempDir dir_;
};

// ---------------------------------------------------------------- help

TEST(PcmchangeHelp, ListsEveryCommand) {
    const RunResult r = run_pcmchange({"--help"});
    expect_success(r);
    for (const char* command :
         {"noise", "bandpass", "highpass", "lowpass", "bits", "channels", "extract", "mix", "resample"})
        EXPECT_NE(r.out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
}

TEST(PcmchangeHelp, EveryCommandHasUsage) {
    for (const std::string command :
         {"noise", "bandpass", "highpass", "lowpass", "bits", "channels", "extract", "mix", "resample"}) {
        SCOPED_TRACE(command);
        const RunResult r = run_pcmchange({command, "--help"});
        expect_success(r);
        EXPECT_EQ(r.out.rfind("Usage: pcmchange " + command + " ", 0), 0u) << r.out;
    }
}

// ---------------------------------------------------------------- noise filter

struct NoiseFormat {
    int bits;
    int channels;
};

void PrintTo(const NoiseFormat& f, std::ostream* os) { *os << f.bits << " bits, " << f.channels << " channels"; }

class NoiseFilterTest : public PcmchangeTest, public ::testing::WithParamInterface<NoiseFormat> {};

// With the default cut-offs (300 Hz and 3200 Hz), hum at 50 Hz and hiss at
// 10 kHz lose most of their level and speech-band 1 kHz keeps it. Each
// channel gets a different tone, and the tones rotate over the channels, so a
// filter that runs one channel's state on another fails too.
TEST_P(NoiseFilterTest, CutsHumAndHissKeepsSpeechBand) {
    const auto [bits, channels] = GetParam();
    constexpr int kRate = 22050;
    struct Tone {
        double hz;
        double min_ratio;
        double max_ratio;
    };
    constexpr Tone kTones[] = {{50, 0.0, 0.1}, {1000, 0.7, 1.5}, {10000, 0.0, 0.1}};
    for (int shift = 0; shift < 3; ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        const auto tone_of = [&](int c) { return kTones[(c + shift) % 3]; };
        const Audio input = make_audio(kRate, channels, bits, kRate, [&](int64_t f, int c) {
            return 0.25 * std::sin(2 * kPi * tone_of(c).hz * static_cast<double>(f) / kRate);
        });
        const Audio output = run_on(input, {"noise"});
        ASSERT_EQ(output.bits, bits);
        ASSERT_EQ(output.channels, channels);
        EXPECT_EQ(output.rate, kRate);
        ASSERT_EQ(output.frames(), input.frames());
        for (int c = 0; c < channels; ++c) {
            const double ratio = rms(output, c, kRate / 5) / rms(input, c, kRate / 5);
            EXPECT_GE(ratio, tone_of(c).min_ratio) << "channel " << c << " at " << tone_of(c).hz << " Hz";
            EXPECT_LE(ratio, tone_of(c).max_ratio) << "channel " << c << " at " << tone_of(c).hz << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, NoiseFilterTest,
                         ::testing::Values(NoiseFormat{16, 1}, NoiseFormat{16, 2}, NoiseFormat{16, 3},
                                           NoiseFormat{8, 1}, NoiseFormat{8, 2}, NoiseFormat{8, 3}),
                         [](const auto& test) {
                             return std::to_string(test.param.bits) + "bit_" +
                                    std::to_string(test.param.channels) + "ch";
                         });

TEST_F(PcmchangeTest, NoiseFilterFollowsItsCutOffs) {
    // Moving the lower cut-off above 1 kHz must now cut a 1 kHz tone that the
    // defaults keep.
    const Audio input = make_tone(22050, 1, 16, 22050, 1000, 0.25);
    const Audio output = run_on(input, {"noise", "--low", "4000", "--high", "8000", "--resonance", "0"});
    EXPECT_LT(rms(output, 0, 4410) / rms(input, 0, 4410), 0.15);
}

// ---------------------------------------------------------------- chunked = one call

using Reference = std::function<void(Cvexapcmchange&, Audio&)>;

struct StreamCase {
    const char* name;
    std::vector<std::string> args;
    int bits;
    int channels;
    Reference reference;  // the same filter over the whole signal in one call
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamingTest : public PcmchangeTest, public ::testing::WithParamInterface<StreamCase> {};

// The tool reads 64 KiB at a time; the filters carry state across calls, so
// its output must equal one call over the whole signal, byte for byte. The
// length is no multiple of the chunk, and for 3 channels of 8 bits the chunk
// is no power of two either.
TEST_P(StreamingTest, ChunkedOutputEqualsOneCall) {
    const StreamCase& c = GetParam();
    constexpr int kRate = 44100;
    const Audio input = busy_signal(kRate, c.channels, c.bits, 300001);
    ASSERT_GT(input.bytes.size(), 4u * 65536);

    Audio expected = input;
    Cvexapcmchange pcm;
    c.reference(pcm, expected);

    const Audio output = run_on(input, c.args);
    EXPECT_EQ(output.bits, c.bits);
    EXPECT_EQ(output.channels, c.channels);
    ASSERT_EQ(output.bytes.size(), expected.bytes.size());
    EXPECT_TRUE(output.bytes == expected.bytes);
    EXPECT_FALSE(output.bytes == input.bytes);  // the filter did something
}

Reference noise_reference(int low, int high, float resonance) {
    return [=](Cvexapcmchange& pcm, Audio& a) {
        const int bytes = static_cast<int>(a.bytes.size());
        pcm.set_low_filter(high, resonance, a.rate, a.channels);
        pcm.set_high_filter(low, resonance, a.rate, a.channels);
        pcm.low_filter_data(a.bytes.data(), bytes, a.channels, a.bits);
        pcm.high_filter_data(a.bytes.data(), bytes, a.channels, a.bits);
    };
}

using PassCall = int (Cvexapcmchange::*)(unsigned char*, int, int, int);

Reference pass_reference(int order, int f1, int f2, PassCall call) {
    return [=](Cvexapcmchange& pcm, Audio& a) {
        pcm.set_filter(order, f1, f2, a.rate, 1);
        (pcm.*call)(a.bytes.data(), static_cast<int>(a.bytes.size()), a.channels, a.bits);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Filters, StreamingTest,
    ::testing::Values(
        StreamCase{"noise_16bit_stereo", {"noise"}, 16, 2, noise_reference(300, 3200, 0.8f)},
        StreamCase{"noise_8bit_3ch", {"noise", "--low", "100", "--high=5000", "--resonance", "0.3"}, 8, 3,
                   noise_reference(100, 5000, 0.3f)},
        StreamCase{"bandpass_16bit_stereo", {"bandpass", "--low", "200", "--high", "4000", "--order", "3"},
                   16, 2, pass_reference(3, 200, 4000, &Cvexapcmchange::bandfilter_data)},
        StreamCase{"bandpass_8bit_mono", {"bandpass", "--low", "200", "--high", "4000"}, 8, 1,
                   pass_reference(2, 200, 4000, &Cvexapcmchange::bandfilter_data)},
        StreamCase{"highpass_16bit_stereo", {"highpass", "--cutoff", "1000", "--order", "10"}, 16, 2,
                   pass_reference(10, 1000, 1000, &Cvexapcmchange::highpass_data)},
        StreamCase{"lowpass_16bit_mono", {"lowpass", "--cutoff", "800", "--order", "1"}, 16, 1,
                   pass_reference(1, 800, 800, &Cvexapcmchange::lowpass_data)},
        StreamCase{"lowpass_8bit_stereo", {"lowpass", "--cutoff", "800"}, 8, 2,
                   pass_reference(2, 800, 800, &Cvexapcmchange::lowpass_data)}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- pass filters

struct PassCase {
    const char* name;
    std::vector<std::string> args;
    double hz;
    bool passes;  // kept (at least 0.7 of its level) or cut (below 0.1)
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class PassFilterTest : public PcmchangeTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassFilterTest, KeepsOrCutsTone) {
    const PassCase& c = GetParam();
    constexpr int kRate = 44100;
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const Audio input = make_tone(kRate, channels, 16, kRate / 2, c.hz, 0.2);
        const Audio output = run_on(input, c.args);
        ASSERT_EQ(output.frames(), input.frames());
        ASSERT_EQ(output.channels, channels);
        for (int ch = 0; ch < channels; ++ch) {
            const double ratio = rms(output, ch, kRate / 10) / rms(input, ch, kRate / 10);
            if (c.passes)
                EXPECT_GT(ratio, 0.7) << "channel " << ch;
            else
                EXPECT_LT(ratio, 0.1) << "channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tones, PassFilterTest,
    ::testing::Values(
        PassCase{"highpass_cuts_100Hz", {"highpass", "--cutoff", "2000", "--order", "4"}, 100, false},
        PassCase{"highpass_keeps_10kHz", {"highpass", "--cutoff", "2000", "--order", "4"}, 10000, true},
        PassCase{"lowpass_keeps_50Hz", {"lowpass", "--cutoff", "500", "--order", "4"}, 50, true},
        PassCase{"lowpass_cuts_10kHz", {"lowpass", "--cutoff", "500", "--order", "4"}, 10000, false},
        PassCase{"bandpass_cuts_50Hz", {"bandpass", "--low", "300", "--high", "2000"}, 50, false},
        PassCase{"bandpass_keeps_1kHz", {"bandpass", "--low", "300", "--high", "2000"}, 1000, true},
        PassCase{"bandpass_cuts_10kHz", {"bandpass", "--low", "300", "--high", "2000"}, 10000, false}),
    [](const auto& test) { return std::string(test.param.name); });

// The sections are stable only for cut-offs below rate / pi: the tool takes
// a cut-off just below that limit and refuses one at it, naming the limit
// for the file's rate. The band filter's upper cut-off from a third of the
// rate on means no low-pass stage and stays allowed.
struct CutoffLimitCase {
    int rate;
    std::vector<std::string> args;
    const char* refusal;  // a word of the message, or nullptr when the run succeeds
};

void PrintTo(const CutoffLimitCase& c, std::ostream* os) {
    *os << c.rate << " Hz:";
    for (const std::string& a : c.args) *os << " " << a;
}

class PassCutoffLimitTest : public PcmchangeTest, public ::testing::WithParamInterface<CutoffLimitCase> {};

TEST_P(PassCutoffLimitTest, RefusedFromRateOverPi) {
    const CutoffLimitCase& c = GetParam();
    const Audio input = make_tone(c.rate, 2, 16, c.rate / 4, 440, 0.5);
    write_wav(in("in.wav"), input);
    std::vector<std::string> args = c.args;
    args.push_back(in("in.wav"));
    args.push_back(out());
    const RunResult r = run_pcmchange(args);
    if (c.refusal == nullptr) {
        expect_success(r);
        const Audio output = read_wav(out());
        EXPECT_EQ(output.frames(), input.frames());
        return;
    }
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pi"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out()));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PassCutoffLimitTest,
    ::testing::Values(
        // 8000 / pi = 2546.48 Hz; a third of 8000 is 2666 Hz.
        CutoffLimitCase{8000, {"highpass", "--cutoff", "2546"}, nullptr},
        CutoffLimitCase{8000, {"highpass", "--cutoff", "2547"}, "2546.5 Hz"},
        CutoffLimitCase{8000, {"lowpass", "--cutoff", "2547"}, "2546.5 Hz"},
        CutoffLimitCase{8000, {"bandpass", "--low", "100", "--high", "2546"}, nullptr},
        CutoffLimitCase{8000, {"bandpass", "--low", "100", "--high", "2600"}, "2546.5 Hz"},
        CutoffLimitCase{8000, {"bandpass", "--low", "100", "--high", "2665"}, "2666 Hz or more"},
        CutoffLimitCase{8000, {"bandpass", "--low", "100", "--high", "2666"}, nullptr},
        CutoffLimitCase{8000, {"bandpass", "--low", "2547", "--high", "4000"}, "--low 2547 Hz"},
        // 44100 / pi = 14037.47 Hz; a third of 44100 is 14700 Hz.
        CutoffLimitCase{44100, {"lowpass", "--cutoff", "14037"}, nullptr},
        CutoffLimitCase{44100, {"lowpass", "--cutoff", "14038"}, "14037.5 Hz"},
        CutoffLimitCase{44100, {"highpass", "--cutoff", "20000"}, "14037.5 Hz"},
        CutoffLimitCase{44100, {"bandpass", "--low", "300", "--high", "14038"}, "14037.5 Hz"},
        CutoffLimitCase{44100, {"bandpass", "--low", "300", "--high", "14700"}, nullptr},
        CutoffLimitCase{44100, {"bandpass", "--low", "14100", "--high", "22050"}, "--low 14100 Hz"}));

// ---------------------------------------------------------------- conversions

TEST_F(PcmchangeTest, BitsRoundTrips) {
    const Audio wide = busy_signal(8000, 2, 16, 70001);
    write_wav(in("wide.wav"), wide);
    expect_success(run_pcmchange({"bits", "8", in("wide.wav"), out("narrow.wav")}));
    expect_success(run_pcmchange({"bits", "16", out("narrow.wav"), out("back.wav")}));
    expect_success(run_pcmchange({"bits", "8", out("back.wav"), out("narrow_again.wav")}));
    const Audio narrow = read_wav(out("narrow.wav"));
    const Audio back = read_wav(out("back.wav"));

    ASSERT_EQ(narrow.bits, 8);
    ASSERT_EQ(back.bits, 16);
    EXPECT_EQ(narrow.channels, 2);
    EXPECT_EQ(narrow.rate, 8000);
    ASSERT_EQ(narrow.frames(), wide.frames());
    ASSERT_EQ(back.frames(), wide.frames());
    int worst = 0;
    for (int64_t f = 0; f < wide.frames(); ++f)
        for (int c = 0; c < 2; ++c) worst = std::max(worst, std::abs(back.sample(f, c) - wide.sample(f, c)));
    EXPECT_LT(worst, 256);  // 16 -> 8 -> 16 loses the low byte, nothing more
    // 8 -> 16 -> 8 loses nothing.
    EXPECT_TRUE(read_wav(out("narrow_again.wav")).bytes == narrow.bytes);
}

TEST_F(PcmchangeTest, MonoToStereoDuplicates) {
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const Audio mono = busy_signal(11025, 1, bits, 40000);
        const Audio stereo = run_on(mono, {"channels", "2"});
        ASSERT_EQ(stereo.channels, 2);
        ASSERT_EQ(stereo.bits, bits);
        ASSERT_EQ(stereo.frames(), mono.frames());
        int64_t mismatches = 0;
        for (int64_t f = 0; f < mono.frames(); ++f)
            mismatches += stereo.sample(f, 0) != mono.sample(f, 0) || stereo.sample(f, 1) != mono.sample(f, 0);
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(PcmchangeTest, StereoToMonoMixesThePair) {
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        // Left carries a signal, right is silent: the mix is the left side.
        const Audio left_only = make_audio(11025, 2, bits, 40000, [](int64_t f, int c) {
            return c == 0 ? 0.6 * std::sin(static_cast<double>(f) / 7) : 0.0;
        });
        const Audio mono = run_on(left_only, {"channels", "1"});
        ASSERT_EQ(mono.channels, 1);
        ASSERT_EQ(mono.frames(), left_only.frames());
        int64_t mismatches = 0;
        for (int64_t f = 0; f < mono.frames(); ++f) mismatches += mono.sample(f, 0) != left_only.sample(f, 0);
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(PcmchangeTest, ExtractPicksTheNamedChannel) {
    for (const int bits : {8, 16}) {
        const Audio input = busy_signal(16000, 3, bits, 50000);
        for (int channel = 1; channel <= 3; ++channel) {
            SCOPED_TRACE(std::to_string(bits) + " bits, channel " + std::to_string(channel));
            const Audio output = run_on(input, {"extract", "--channel", std::to_string(channel)});
            ASSERT_EQ(output.channels, 1);
            ASSERT_EQ(output.bits, bits);
            ASSERT_EQ(output.frames(), input.frames());
            int64_t mismatches = 0;
            for (int64_t f = 0; f < input.frames(); ++f)
                mismatches += output.sample(f, 0) != input.sample(f, channel - 1);
            EXPECT_EQ(mismatches, 0);
        }
    }
}

struct MixCase {
    const char* name;
    int bits;
    int64_t frames_a;
    int64_t frames_b;
    bool a_silent;
    bool b_silent;
};

void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

class MixTest : public PcmchangeTest, public ::testing::WithParamInterface<MixCase> {};

// The output is as long as the longer input; past the shorter one's end the
// result is what mixing with silence gives: the longer one unchanged. A
// silent input leaves the other unchanged throughout.
TEST_P(MixTest, MatchesMixWithSilencePadding) {
    const MixCase& c = GetParam();
    const auto signal = [&](bool silent, int64_t frames, int seed_shift) {
        if (silent) return make_audio(22050, 2, c.bits, frames, [](int64_t, int) { return 0.0; });
        return make_audio(22050, 2, c.bits, frames, [=](int64_t f, int ch) {
            return 0.5 * std::sin(static_cast<double>(f * (3 + seed_shift) + ch) / 11);
        });
    };
    const Audio a = signal(c.a_silent, c.frames_a, 0);
    const Audio b = signal(c.b_silent, c.frames_b, 1);
    write_wav(in("a.wav"), a);
    write_wav(in("b.wav"), b);
    expect_success(run_pcmchange({"mix", in("a.wav"), in("b.wav"), out()}));
    const Audio mixed = read_wav(out());

    Audio expected = c.frames_a >= c.frames_b ? a : b;
    if (!c.a_silent && !c.b_silent) {
        // The library's mix over the whole signal, the shorter side padded.
        const unsigned char silence = c.bits == 8 ? 128 : 0;
        std::vector<unsigned char> pa = a.bytes;
        std::vector<unsigned char> pb = b.bytes;
        pa.resize(expected.bytes.size(), silence);
        pb.resize(expected.bytes.size(), silence);
        Cvexapcmchange pcm;
        pcm.pcm_combine(pa.data(), pb.data(), static_cast<int>(pa.size()), c.bits);
        expected.bytes = pa;
    } else if (c.a_silent != c.b_silent) {
        expected = c.a_silent ? b : a;
        expected.bytes.resize(std::max(a.bytes.size(), b.bytes.size()), c.bits == 8 ? 128 : 0);
    }
    ASSERT_EQ(mixed.bits, c.bits);
    ASSERT_EQ(mixed.channels, 2);
    ASSERT_EQ(mixed.frames(), std::max(c.frames_a, c.frames_b));
    EXPECT_TRUE(mixed.bytes == expected.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, MixTest,
    ::testing::Values(MixCase{"silent_shorter_b_16bit", 16, 60000, 10000, false, true},
                      MixCase{"silent_shorter_a_16bit", 16, 10000, 60000, true, false},
                      MixCase{"silent_shorter_a_8bit", 8, 10000, 60000, true, false},
                      MixCase{"silent_longer_b_8bit", 8, 10000, 60000, false, true},
                      MixCase{"both_sounding_8bit", 8, 50000, 23456, false, false},
                      MixCase{"both_sounding_16bit", 16, 23456, 50000, false, false}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- replacing the output

TEST_F(PcmchangeTest, SuccessReplacesExistingOutputAndLeavesNothingElse) {
    write_wav(in("in.wav"), make_tone(8000, 1, 16, 8000, 440, 0.5));
    pcmtest::write_file(out(), "previous contents");
    ASSERT_EQ(::chmod(out().c_str(), 0640), 0);
    expect_success(run_pcmchange({"bits", "8", in("in.wav"), out()}));
    EXPECT_EQ(read_wav(out()).bits, 8);
    struct stat st {};
    ASSERT_EQ(::stat(out().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // a replaced output keeps its permissions
    const auto files = pcmtest::snapshot(dir_.path());
    EXPECT_EQ(files.size(), 2u);  // in.wav and out.wav, no temporary file
}

// ---------------------------------------------------------------- bad input

// Fixture files every bad-input case can name, in the folder "in"; the
// output goes to the otherwise empty folder "out".
class BadInputFixtures {
public:
    BadInputFixtures() {
        fs::create_directory(in_dir());
        fs::create_directory(out_dir());
        write_wav(in_path("mono16.wav"), make_tone(44100, 1, 16, 4410, 440, 0.5));
        write_wav(in_path("stereo16.wav"), make_tone(44100, 2, 16, 4410, 440, 0.5));
        write_wav(in_path("stereo8.wav"), make_tone(44100, 2, 8, 4410, 440, 0.5));
        write_wav(in_path("mono16_8k.wav"), make_tone(8000, 1, 16, 800, 440, 0.5));
        write_wav(in_path("three16.wav"), make_tone(44100, 3, 16, 4410, 440, 0.5));
        write_wav(in_path("four16.wav"), make_tone(44100, 4, 16, 4410, 440, 0.5));
        pcmtest::write_sndfile(in_path("float.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1);
        pcmtest::write_sndfile(in_path("pcm24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 1);
        pcmtest::write_sndfile(in_path("alaw.wav"), SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1);
        pcmtest::write_sndfile(in_path("bigendian.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG,
                               44100, 1);
        pcmtest::write_sndfile(in_path("sound.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 1);
        pcmtest::write_file(in_path("text.wav"), "this is a text file, not a sound\n");
        pcmtest::write_file(in_path("empty.wav"), "");
        fs::create_directory(in_path("folder.wav"));
        fs::create_hard_link(in_path("mono16.wav"), in_path("mono16_link.wav"));
        ::mkfifo(in_path("pipe.wav").c_str(), 0600);
        const std::string silence(400, '\0');
        pcmtest::write_file(in_path("rate0.wav"), pcmtest::wav_header(1, 1, 0, 16, 400) + silence);
        pcmtest::write_file(in_path("float16x.wav"), pcmtest::wav_header(3, 1, 44100, 16, 400, true) + silence);
        pcmtest::write_sndfile(in_path("float32x.wav"), SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 44100, 2);
        write_wav(in_path("rate1.wav"), make_tone(1, 1, 16, 100, 0, 0));
        write_wav(in_path("rate5.wav"), make_tone(5, 1, 16, 100, 0, 0));
    }

    fs::path in_dir() const { return dir_.path() / "in"; }
    fs::path out_dir() const { return dir_.path() / "out"; }
    fs::path in_path(const std::string& name) const { return in_dir() / name; }

    // "@name" stands for in/name, "@OUT" for the output, "@DIR" for the
    // scratch folder.
    std::vector<std::string> expand(const std::vector<std::string>& args) const {
        std::vector<std::string> expanded;
        for (const std::string& a : args) {
            if (a == "@OUT")
                expanded.push_back(out_dir() / "result.wav");
            else if (a.rfind("@DIR/", 0) == 0)
                expanded.push_back(dir_.path() / a.substr(5));
            else if (a.rfind('@', 0) == 0)
                expanded.push_back(in_path(a.substr(1)));
            else
                expanded.push_back(a);
        }
        return expanded;
    }

private:
    pcmtest::TempDir dir_;
};

struct BadCase {
    const char* name;
    std::vector<std::string> args;
    int exit_status;
    const char* word;  // the message has to contain it
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInputTest : public ::testing::TestWithParam<std::tuple<BadCase, bool>> {};

// Every case fails with the right status and one line on stderr naming the
// problem; nothing in "in" changes, and "out" ends as it began: empty, or
// holding the untouched earlier output.
TEST_P(BadInputTest, FailsCleanly) {
    const auto& [c, existing_output] = GetParam();
    BadInputFixtures fixtures;
    const fs::path result = fixtures.out_dir() / "result.wav";
    if (existing_output) pcmtest::write_file(result, "earlier output");
    const auto inputs_before = pcmtest::snapshot(fixtures.in_dir());
    const auto outputs_before = pcmtest::snapshot(fixtures.out_dir());

    const RunResult r = run_pcmchange(fixtures.expand(c.args));

    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    EXPECT_EQ(r.err.rfind("pcmchange: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.word), std::string::npos) << "'" << c.word << "' not in: " << r.err;
    EXPECT_EQ(r.err.find("nternal"), std::string::npos) << "internal wording: " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(pcmtest::snapshot(fixtures.in_dir()), inputs_before);
    EXPECT_EQ(pcmtest::snapshot(fixtures.out_dir()), outputs_before);
}

const BadCase kBadCases[] = {
    // The command line itself.
    {"no_command", {}, 2, "no command"},
    {"unknown_command", {"reverse", "@mono16.wav", "@OUT"}, 2, "unknown command"},
    {"unknown_option", {"noise", "--bogus", "1", "@mono16.wav", "@OUT"}, 2, "unknown option"},
    {"missing_value", {"noise", "@mono16.wav", "@OUT", "--low"}, 2, "needs a value"},
    {"option_twice", {"noise", "--low", "100", "--low", "200", "@mono16.wav", "@OUT"}, 2, "more than once"},
    {"too_few_files", {"noise", "@mono16.wav"}, 2, "expected"},
    {"too_many_files", {"bits", "8", "@mono16.wav", "@stereo16.wav", "@OUT"}, 2, "expected"},
    {"trailing_garbage_in_number", {"noise", "--low", "12abc", "@mono16.wav", "@OUT"}, 2, "12abc"},
    {"empty_number", {"highpass", "--cutoff=", "@mono16.wav", "@OUT"}, 2, "not a whole number"},
    {"fraction_for_whole_number", {"lowpass", "--cutoff", "300.5", "@mono16.wav", "@OUT"}, 2, "300.5"},
    {"huge_number", {"lowpass", "--cutoff", "99999999999", "@mono16.wav", "@OUT"}, 2, "out of range"},
    {"garbage_resonance", {"noise", "--resonance", "0.5x", "@mono16.wav", "@OUT"}, 2, "not a number"},
    {"nan_resonance", {"noise", "--resonance", "nan", "@mono16.wav", "@OUT"}, 2, "not a number"},
    {"resonance_above_1", {"noise", "--resonance", "1.5", "@mono16.wav", "@OUT"}, 2, "--resonance"},
    {"resonance_below_0", {"noise", "--resonance", "-0.1", "@mono16.wav", "@OUT"}, 2, "--resonance"},
    {"noise_low_not_below_high", {"noise", "--low", "3000", "--high", "3000", "@mono16.wav", "@OUT"}, 2, "below"},
    {"noise_low_zero", {"noise", "--low", "0", "@mono16.wav", "@OUT"}, 2, "--low"},
    {"noise_high_above_half_rate", {"noise", "--high", "22051", "@mono16.wav", "@OUT"}, 2, "half the sample rate"},
    {"lowpass_above_half_rate_8k", {"lowpass", "--cutoff", "4001", "@mono16_8k.wav", "@OUT"}, 2, "half the sample rate"},
    {"highpass_cutoff_zero", {"highpass", "--cutoff", "0", "@mono16.wav", "@OUT"}, 2, "--cutoff"},
    {"highpass_needs_cutoff", {"highpass", "@mono16.wav", "@OUT"}, 2, "required"},
    {"bandpass_needs_high", {"bandpass", "--low", "300", "@mono16.wav", "@OUT"}, 2, "required"},
    {"bandpass_low_above_high", {"bandpass", "--low", "3000", "--high", "300", "@mono16.wav", "@OUT"}, 2, "below"},
    {"order_zero", {"lowpass", "--cutoff", "300", "--order", "0", "@mono16.wav", "@OUT"}, 2, "--order"},
    {"order_eleven", {"bandpass", "--low", "300", "--high", "900", "--order", "11", "@mono16.wav", "@OUT"}, 2, "--order"},
    {"bits_12", {"bits", "12", "@mono16.wav", "@OUT"}, 2, "8 or 16"},
    {"bits_word", {"bits", "eight", "@mono16.wav", "@OUT"}, 2, "eight"},
    {"channels_3", {"channels", "3", "@mono16.wav", "@OUT"}, 2, "1 or 2"},
    {"extract_channel_past_last", {"extract", "--channel", "3", "@stereo16.wav", "@OUT"}, 2, "--channel"},
    {"extract_channel_zero", {"extract", "--channel", "0", "@stereo16.wav", "@OUT"}, 2, "--channel"},
    {"extract_needs_channel", {"extract", "@stereo16.wav", "@OUT"}, 2, "required"},
    {"resample_needs_rate", {"resample", "@mono16.wav", "@OUT"}, 2, "expected"},
    {"resample_rate_zero", {"resample", "0", "@mono16.wav", "@OUT"}, 2, "300..384000"},
    {"resample_rate_5", {"resample", "5", "@mono16.wav", "@OUT"}, 2, "300..384000"},
    {"resample_rate_above_max", {"resample", "384001", "@mono16.wav", "@OUT"}, 2, "300..384000"},
    {"resample_rate_garbage", {"resample", "48k", "@mono16.wav", "@OUT"}, 2, "48k"},
    {"resample_rate_fraction", {"resample", "44100.5", "@mono16.wav", "@OUT"}, 2, "not a whole number"},
    {"resample_bits_24", {"resample", "48000", "--bits", "24", "@mono16.wav", "@OUT"}, 2, "--bits"},
    {"resample_channels_3", {"resample", "48000", "--channels=3", "@mono16.wav", "@OUT"}, 2, "--channels"},
    {"resample_quiet_with_value", {"resample", "48000", "--quiet=yes", "@mono16.wav", "@OUT"}, 2, "no value"},
    {"resample_quiet_twice", {"resample", "48000", "--quiet", "--quiet", "@mono16.wav", "@OUT"}, 2, "more than once"},
    // Output naming an input.
    {"output_is_input", {"noise", "@mono16.wav", "@mono16.wav"}, 2, "same file"},
    {"output_is_input_respelled", {"bits", "8", "@mono16.wav", "@DIR/out/../in/./mono16.wav"}, 2, "same file"},
    {"output_is_hard_link_to_input", {"bits", "8", "@mono16.wav", "@mono16_link.wav"}, 2, "same file"},
    {"mix_output_is_second_input", {"mix", "@mono16.wav", "@mono16_link.wav", "@mono16_link.wav"}, 2, "same file"},
    {"resample_output_is_input", {"resample", "48000", "@stereo16.wav", "@stereo16.wav"}, 2, "same file"},
    // The input files.
    {"missing_input", {"noise", "@missing.wav", "@OUT"}, 1, "No such file"},
    {"input_is_folder", {"noise", "@folder.wav", "@OUT"}, 1, "directory"},
    {"text_input", {"noise", "@text.wav", "@OUT"}, 1, "not a WAV file"},
    {"empty_input", {"bits", "8", "@empty.wav", "@OUT"}, 1, "WAV file"},
    {"float_input", {"noise", "@float.wav", "@OUT"}, 1, "unsupported sample format"},
    {"pcm24_input", {"bits", "16", "@pcm24.wav", "@OUT"}, 1, "unsupported sample format"},
    {"alaw_input", {"extract", "--channel", "1", "@alaw.wav", "@OUT"}, 1, "unsupported sample format"},
    {"big_endian_input", {"channels", "2", "@bigendian.wav", "@OUT"}, 1, "unsupported sample format"},
    {"aiff_input", {"lowpass", "--cutoff", "300", "@sound.aiff", "@OUT"}, 1, "the file is AIFF"},
    {"rate_zero_input", {"bits", "8", "@rate0.wav", "@OUT"}, 1, "sample rate of 0 Hz"},
    {"float_extensible_16bit_input", {"noise", "@float16x.wav", "@OUT"}, 1, "16-bit float"},
    {"float_extensible_32bit_input", {"bits", "8", "@float32x.wav", "@OUT"}, 1, "32-bit float"},
    {"noise_rate_too_low", {"noise", "@rate1.wav", "@OUT"}, 1, "too low to filter"},
    {"bandpass_rate_too_low", {"bandpass", "--low", "1", "--high", "2", "@rate1.wav", "@OUT"}, 1, "too low to filter"},
    {"resample_rate_too_low_to_raise", {"resample", "44100", "@rate5.wav", "@OUT"}, 1, "raises a rate at most"},
    {"mix_second_input_missing", {"mix", "@mono16.wav", "@missing.wav", "@OUT"}, 1, "No such file"},
    {"noise_four_channels", {"noise", "@four16.wav", "@OUT"}, 1, "channels"},
    {"highpass_three_channels", {"highpass", "--cutoff", "300", "@three16.wav", "@OUT"}, 1, "each pass filter works on 1 to 2"},
    {"channels_from_three", {"channels", "1", "@three16.wav", "@OUT"}, 1, "channels"},
    {"mix_rates_differ", {"mix", "@mono16.wav", "@mono16_8k.wav", "@OUT"}, 1, "sample rate"},
    {"mix_bits_differ", {"mix", "@stereo16.wav", "@stereo8.wav", "@OUT"}, 1, "bits"},
    {"mix_channels_differ", {"mix", "@stereo16.wav", "@mono16.wav", "@OUT"}, 1, "channels"},
    {"resample_three_channels", {"resample", "48000", "@three16.wav", "@OUT"}, 1, "channels"},
    {"resample_pcm24_input", {"resample", "48000", "@pcm24.wav", "@OUT"}, 1, "unsupported sample format"},
    // 44100 Hz to 300 Hz is beyond the converter's filter.
    {"resample_rate_change_too_large", {"resample", "300", "@mono16.wav", "@OUT"}, 1, "too large"},
    // The output's place.
    {"output_folder_missing", {"bits", "8", "@mono16.wav", "@DIR/out/missing/result.wav"}, 1, "folder"},
    {"output_folder_is_a_file", {"bits", "8", "@mono16.wav", "@mono16.wav/result.wav"}, 1, "no folder"},
    {"output_is_a_folder", {"bits", "8", "@mono16.wav", "@folder.wav"}, 1, "is a folder"},
    {"output_is_a_device", {"bits", "8", "@mono16.wav", "/dev/null"}, 1, "regular file"},
    {"output_is_a_fifo", {"bits", "8", "@mono16.wav", "@pipe.wav"}, 1, "FIFO"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest,
                         ::testing::Combine(::testing::ValuesIn(kBadCases), ::testing::Bool()),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) ? "_with_earlier_output" : "");
                         });

TEST(PcmchangeOutput, DeviceOutputIsLeftAlone) {
    BadInputFixtures fixtures;
    run_pcmchange(fixtures.expand({"bits", "8", "@mono16.wav", "/dev/null"}));
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A write that fails part-way (here the file-size limit, as a full disk
// would) reports the failure and leaves neither a partial output nor the
// temporary file, and an earlier output stays as it was.
// The file-size limit stands for any write failure: whether SIGXFSZ arrives
// ignored from the parent or at its default action (which would kill the
// process and leave the temporary file), the run ends with exit status 1.
TEST(PcmchangeOutput, WriteFailureLeavesNoPartialOutput) {
    for (const bool signal_ignored : {true, false}) {
        for (const bool existing_output : {false, true}) {
            SCOPED_TRACE(std::string(signal_ignored ? "SIGXFSZ ignored" : "SIGXFSZ default") +
                         (existing_output ? ", with earlier output" : ", without earlier output"));
            BadInputFixtures fixtures;
            const Audio big = make_tone(44100, 2, 16, 3 * 44100, 440, 0.5);  // about 530 kB
            write_wav(fixtures.in_path("big.wav"), big);
            if (existing_output) pcmtest::write_file(fixtures.out_dir() / "result.wav", "earlier output");
            const auto before = pcmtest::snapshot(fixtures.out_dir());

            pcmtest::RunOptions options;
            options.file_size_limit = 200 * 1024;
            options.ignore_file_size_signal = signal_ignored;
            const RunResult r = run_pcmchange(fixtures.expand({"noise", "@big.wav", "@OUT"}), options);

            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.exit_status, 1) << r.err;
            EXPECT_EQ(r.err.rfind("pcmchange: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("write failed: File too large"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(pcmtest::snapshot(fixtures.out_dir()), before);
        }
    }
}

// An output that is a link: the file it points to is replaced, the link
// stays a link.
TEST(PcmchangeOutput, LinkedOutputReplacesTheFileItPointsTo) {
    BadInputFixtures fixtures;
    const fs::path target = fixtures.out_dir() / "target.wav";
    pcmtest::write_file(target, "earlier output");
    fs::create_symlink("target.wav", fixtures.out_dir() / "result.wav");
    const RunResult r = run_pcmchange(fixtures.expand({"bits", "8", "@mono16.wav", "@OUT"}));
    expect_success(r);
    EXPECT_TRUE(fs::is_symlink(fixtures.out_dir() / "result.wav"));
    EXPECT_EQ(read_wav(target).bits, 8);
    EXPECT_EQ(pcmtest::snapshot(fixtures.out_dir()).size(), 2u);  // the link and its file, nothing else
}

// ---------------------------------------------------------------- data shorter than its header

struct ShortDataCase {
    const char* name;
    bool through_pipe;  // the input arrives on stdin rather than as a file
    std::vector<std::string> command;
    int64_t out_per_in;  // output frames per input frame
};

void PrintTo(const ShortDataCase& c, std::ostream* os) { *os << c.name; }

class ShortDataTest : public PcmchangeTest, public ::testing::WithParamInterface<ShortDataCase> {};

// A WAV whose data stops before the length its header declares, in the
// middle of a frame: one warning naming both frame counts, then the whole
// frames that are there, processed as usual, and exit status 0.
TEST_P(ShortDataTest, WarnsAndProcessesTheFramesThatAreThere) {
    const ShortDataCase& c = GetParam();
    constexpr int64_t kDeclared = 20000;
    constexpr int64_t kPresent = 7000;
    const Audio audio = busy_signal(8000, 2, 16, kPresent);
    const std::string bytes = pcmtest::wav_header(1, 2, 8000, 16, static_cast<uint32_t>(kDeclared * 4)) +
                              std::string(audio.bytes.begin(), audio.bytes.end()) + "\x01";
    const std::string source = c.through_pipe ? std::string("/dev/stdin") : in("short.wav").string();
    if (!c.through_pipe) pcmtest::write_file(source, bytes);
    std::vector<std::string> args = c.command;
    args.push_back(source);
    args.push_back(out());

    const RunResult r = run_pcmchange(args, pcmtest::RunOptions{}, c.through_pipe ? &bytes : nullptr);

    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "pcmchange: " + source + ": warning: the header declares 20000 frames, the data holds 7000;"
                     " processing those 7000\n");
    const Audio output = read_wav(out());
    ASSERT_EQ(output.frames(), kPresent * c.out_per_in);
    if (c.out_per_in == 1) {
        EXPECT_TRUE(output.bytes == audio.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ShortDataTest,
    ::testing::Values(ShortDataCase{"copy_from_file", false, {"bits", "16"}, 1},
                      ShortDataCase{"copy_from_pipe", true, {"bits", "16"}, 1},
                      ShortDataCase{"resample_from_file", false, {"resample", "16000"}, 2},
                      ShortDataCase{"resample_from_pipe", true, {"resample", "16000"}, 2}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- outputs past 4 GiB

namespace {

// A folder on a RAM file system for outputs of gigabytes, removed with what
// it holds; none when the machine has no such room to spare.
std::optional<fs::path> scratch_in_memory(uint64_t bytes_needed) {
    struct statvfs st {};
    if (::statvfs("/dev/shm", &st) != 0) return std::nullopt;
    if (static_cast<uint64_t>(st.f_bavail) * st.f_frsize < bytes_needed) return std::nullopt;
    std::string pattern = "/dev/shm/pcmchange-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return fs::path(pattern);
}

struct RemoveTree {
    fs::path path;
    ~RemoveTree() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

// 8-bit to 16-bit doubles the data: an input of 2 GiB and a bit (a sparse
// file, so it costs no room) gives an output past what a WAV header can
// describe. It is written as RF64, which libsndfile reads back whole, with
// every sample where it belongs.
TEST(PcmchangeLargeOutput, PastFourGibibytesIsRf64) {
    constexpr uint32_t kFrames = (1u << 31) + (1u << 16);  // 8-bit mono: one byte a frame
    const std::optional<fs::path> scratch = scratch_in_memory(7ull << 30);
    if (!scratch) GTEST_SKIP() << "needs about 5 GiB free in /dev/shm";
    const RemoveTree cleanup{*scratch};
    const fs::path input = *scratch / "in.wav";
    const fs::path output = *scratch / "out.wav";
    const std::string header = pcmtest::wav_header(1, 1, 8000, 8, kFrames);
    pcmtest::write_file(input, header);
    fs::resize_file(input, header.size() + kFrames);  // zero bytes: 8-bit full negative
    {
        // Known samples at the very end.
        std::fstream tail(input, std::ios::in | std::ios::out | std::ios::binary);
        tail.seekp(static_cast<std::streamoff>(header.size() + kFrames - 4));
        tail.write("\x80\xff\x01\x40", 4);
    }

    const RunResult r = run_pcmchange({"bits", "16", input.string(), output.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    fs::remove(input);

    SF_INFO info{};
    SNDFILE* file = sf_open(output.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(kFrames));
    short first[2] = {};
    EXPECT_EQ(sf_read_short(file, first, 2), 2);
    EXPECT_EQ(first[0], -32768);
    short last[4] = {};
    ASSERT_EQ(sf_seek(file, static_cast<sf_count_t>(kFrames) - 4, SEEK_SET), static_cast<sf_count_t>(kFrames) - 4);
    EXPECT_EQ(sf_read_short(file, last, 4), 4);
    EXPECT_EQ(last[0], 0);
    EXPECT_EQ(last[1], 127 * 256);
    EXPECT_EQ(last[2], -127 * 256);
    EXPECT_EQ(last[3], -64 * 256);
    sf_close(file);
}

// An input that promised more than 4 GiB of output but ended early (a pipe
// cut short) is written as RF64 to begin with and ends as a WAV file: the
// header always matches the data there is.
TEST_F(PcmchangeTest, RfSixtyFourOutputThatFitsBecomesAWavFile) {
    const Audio audio = busy_signal(8000, 1, 8, 1000);
    const std::string bytes = pcmtest::wav_header(1, 1, 8000, 8, 0xfff00000u) +
                              std::string(audio.bytes.begin(), audio.bytes.end());
    const RunResult r = run_pcmchange({"bits", "16", "/dev/stdin", out()}, pcmtest::RunOptions{}, &bytes);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_EQ(pcmtest::read_file(out()).substr(0, 4), "RIFF");
    SF_INFO info{};
    SNDFILE* file = sf_open(out().c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 1000);
    sf_close(file);
}

// ---------------------------------------------------------------- signals

// Ctrl+C, kill, a closed terminal and Ctrl+\ all end a run without leaving
// its temporary output behind, and an earlier output stays as it was. The
// input comes through a pipe that is held open, so the run is surely busy.
TEST(PcmchangeSignals, TemporaryOutputIsRemoved) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(::strsignal(sig));
        BadInputFixtures fixtures;
        pcmtest::write_file(fixtures.out_dir() / "result.wav", "earlier output");
        const auto before = pcmtest::snapshot(fixtures.out_dir());
        const Audio audio = busy_signal(8000, 1, 16, 80000);
        const std::string head = pcmtest::wav_header(1, 1, 8000, 16, 8000 * 2 * 60) +
                                 std::string(audio.bytes.begin(), audio.bytes.end());

        pcmtest::RunOptions options;
        options.stdin_pipe = true;
        pcmtest::PcmchangeProcess process(fixtures.expand({"noise", "/dev/stdin", "@OUT"}), options);
        ASSERT_TRUE(process.write_stdin(head));
        // Wait for the temporary file, so the signal finds it.
        bool temporary = false;
        for (int i = 0; i < 500 && !temporary; ++i) {
            temporary = pcmtest::snapshot(fixtures.out_dir()).size() > 1;
            if (!temporary) ::usleep(10000);
        }
        ASSERT_TRUE(temporary) << "no temporary output appeared";
        process.signal(sig);
        const RunResult r = process.wait();

        EXPECT_EQ(r.signal, sig) << r.err;
        EXPECT_EQ(pcmtest::snapshot(fixtures.out_dir()), before);
    }
}

}  // namespace

// Noise filters: measured frequency response at the recorder's settings,
// streaming (split calls), channel independence, 8-bit re-quantisation,
// range limits and rejected arguments.
#include "signal.h"
#include "vexapcmchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace vexa::test;

constexpr float kResonance = 0.8f;

// The recorder's noise filter: low-pass at `high`, then high-pass at `low`.
void band(Cvexapcmchange& pcm, Bytes& b, int channels, int bits) {
    pcm.low_filter_data(b.data(), static_cast<int>(b.size()), channels, bits);
    pcm.high_filter_data(b.data(), static_cast<int>(b.size()), channels, bits);
}

std::unique_ptr<Cvexapcmchange> recorder_filter(int rate, int channels, int low = 300, int high = 3200) {
    auto pcm = std::make_unique<Cvexapcmchange>();
    pcm->set_low_filter(high, kResonance, rate, channels);
    pcm->set_high_filter(low, kResonance, rate, channels);
    return pcm;
}

struct ResponseCase {
    int rate;
    int bits;
    double freq;
    double min_db;  // gain of the steady state must lie within [min_db, max_db]
    double max_db;
};

void PrintTo(const ResponseCase& k, std::ostream* os) {
    *os << k.freq << " Hz at " << k.rate << " Hz " << k.bits << "-bit";
}

class NoiseFilterResponse : public testing::TestWithParam<ResponseCase> {};

// A tone goes through both filters in 4096-byte buffers, as captured audio
// does; the gain is measured on the second half, after the transient.
TEST_P(NoiseFilterResponse, GainOfToneAtRecorderSettings) {
    const ResponseCase& k = GetParam();
    const int frames = k.rate * 2;
    const double amplitude = k.bits == 16 ? 12000.0 : 100.0 * 256.0;
    const Bytes in = sine(k.freq, k.rate, frames, 1, k.bits, amplitude);
    Bytes out = in;
    auto pcm = recorder_filter(k.rate, 1);
    for (size_t off = 0; off < out.size(); off += 4096) {
        Bytes chunk(out.begin() + off, out.begin() + std::min(out.size(), off + 4096));
        band(*pcm, chunk, 1, k.bits);
        std::copy(chunk.begin(), chunk.end(), out.begin() + off);
    }
    const double gain = db(rms(out, 1, k.bits, 0, frames / 2) / rms(in, 1, k.bits, 0, frames / 2));
    RecordProperty("gain_db", std::to_string(gain));
    std::printf("    %5d Hz %2d-bit, %6.0f Hz tone: %+7.2f dB\n", k.rate, k.bits, k.freq, gain);
    EXPECT_GE(gain, k.min_db);
    EXPECT_LE(gain, k.max_db);
}

INSTANTIATE_TEST_SUITE_P(
    RecorderSettings, NoiseFilterResponse,
    testing::Values(
        // 300 Hz / 3200 Hz, resonance 0.8: hum and hiss lose most of their
        // level, speech frequencies keep theirs (slightly lifted by the
        // resonant peaks at the two cut-offs).
        ResponseCase{8000, 16, 50.0, -60.0, -25.0}, ResponseCase{8000, 16, 1000.0, -1.0, 3.0},
        ResponseCase{8000, 16, 3900.0, -60.0, -10.0}, ResponseCase{44100, 16, 50.0, -60.0, -25.0},
        ResponseCase{44100, 16, 1000.0, -1.0, 3.0}, ResponseCase{44100, 16, 10000.0, -60.0, -15.0},
        ResponseCase{8000, 8, 50.0, -60.0, -20.0}, ResponseCase{8000, 8, 1000.0, -1.5, 3.0},
        ResponseCase{44100, 8, 10000.0, -60.0, -12.0}),
    [](const testing::TestParamInfo<ResponseCase>& param_info) {
        const ResponseCase& k = param_info.param;
        return std::to_string(k.rate) + "Hz_" + std::to_string(k.bits) + "bit_tone" +
               std::to_string(static_cast<int>(k.freq)) + "Hz";
    });

// Buffers longer than the filters' scratch area and buffers cut at any
// point give exactly the result of one long call.
TEST(NoiseFilter, SplitCallsEqualOneCall) {
    const int channels = 2;
    const Bytes in = noise16(60000 * channels, 7);
    Bytes whole = in;
    band(*recorder_filter(44100, channels), whole, channels, 16);

    Bytes pieces = in;
    auto pcm = recorder_filter(44100, channels);
    const int frame_sizes[] = {1, 7, 1024, 25599, 25601, 3000};
    size_t off = 0;
    for (size_t i = 0; off < pieces.size(); ++i) {
        const size_t n = std::min<size_t>(pieces.size() - off, frame_sizes[i % 6] * 4);
        pcm->low_filter_data(pieces.data() + off, static_cast<int>(n), channels, 16);
        pcm->high_filter_data(pieces.data() + off, static_cast<int>(n), channels, 16);
        off += n;
    }
    EXPECT_EQ(whole, pieces);
    EXPECT_NE(whole, in);
}

// Each channel of an interleaved buffer is filtered as if it were alone.
TEST(NoiseFilter, ChannelsAreIndependent) {
    for (int channels : {2, 3}) {
        SCOPED_TRACE(channels);
        const size_t frames = 5000;
        const Bytes in = noise16(frames * channels, 11);
        Bytes mixed = in;
        band(*recorder_filter(8000, channels), mixed, channels, 16);
        for (int c = 0; c < channels; ++c) {
            Bytes alone(frames * 2);
            for (size_t f = 0; f < frames; ++f) put_s16(alone, f, s16_at(in, f * channels + c));
            band(*recorder_filter(8000, 1), alone, 1, 16);
            for (size_t f = 0; f < frames; ++f)
                ASSERT_EQ(s16_at(alone, f), s16_at(mixed, f * channels + c)) << "channel " << c << " frame " << f;
        }
    }
}

// 8-bit samples are lifted to the 16-bit scale for each filter and brought
// back to 8 bits after each one: the same as running the 16-bit path with a
// re-quantisation to 8 bits (truncating toward zero) between the filters.
TEST(NoiseFilter, EightBitIsRequantisedAfterEachFilter) {
    const int frames = 4000;
    Bytes in8 = sine(440.0, 8000, frames, 1, 8, 30000.0);
    in8[100] = 0;
    in8[101] = 255;

    Bytes out8 = in8;
    band(*recorder_filter(8000, 1), out8, 1, 8);

    auto to8 = [](int v) { return static_cast<unsigned char>(std::clamp(v / 256 + 128, 0, 255)); };
    auto pcm = recorder_filter(8000, 1);
    std::vector<int> wide(frames);
    for (int i = 0; i < frames; ++i) wide[i] = (in8[i] - 128) * 256;
    Bytes b = s16_buffer(wide);
    pcm->low_filter_data(b.data(), static_cast<int>(b.size()), 1, 16);
    for (int i = 0; i < frames; ++i) put_s16(b, i, (to8(s16_at(b, i)) - 128) * 256);
    pcm->high_filter_data(b.data(), static_cast<int>(b.size()), 1, 16);
    for (int i = 0; i < frames; ++i) ASSERT_EQ(out8[i], to8(s16_at(b, i))) << "frame " << i;
}

TEST(NoiseFilter, SilenceStaysSilent) {
    Bytes b8(3000, 128);
    band(*recorder_filter(8000, 2), b8, 2, 8);
    EXPECT_TRUE(std::all_of(b8.begin(), b8.end(), [](unsigned char v) { return v == 128; }));
    Bytes b16(3000, 0);
    band(*recorder_filter(8000, 2), b16, 2, 16);
    EXPECT_TRUE(std::all_of(b16.begin(), b16.end(), [](unsigned char v) { return v == 0; }));
}

// A full-scale step rings above full scale in the resonant low-pass: the
// peak is held at 32767 and never wraps to a negative sample.
TEST(NoiseFilter, OvershootSaturatesInsteadOfWrapping) {
    std::vector<int> step(2000, 0);
    std::fill(step.begin() + 100, step.end(), 32767);
    Bytes b = s16_buffer(step);
    Cvexapcmchange pcm;
    pcm.set_low_filter(1000, 0.95f, 8000, 1);
    pcm.low_filter_data(b.data(), static_cast<int>(b.size()), 1, 16);
    int peak = 0;
    for (size_t i = 100; i < step.size(); ++i) {
        ASSERT_GE(s16_at(b, i), 0) << "sample " << i;
        peak = std::max(peak, s16_at(b, i));
    }
    EXPECT_EQ(peak, 32767);
}

// Trailing bytes that do not form a whole frame are left alone.
TEST(NoiseFilter, PartialFrameUntouched) {
    Bytes b = noise16(1001, 3);  // 500 stereo frames and one odd sample
    b.push_back(0x5a);           // and an odd byte
    const Bytes in = b;
    recorder_filter(8000, 2)->low_filter_data(b.data(), static_cast<int>(b.size()), 2, 16);
    EXPECT_TRUE(std::equal(b.end() - 3, b.end(), in.end() - 3));
    EXPECT_NE(b, in);
}

TEST(NoiseFilter, CutOffAboveHalfTheRateIsLimited) {
    struct Case {
        int freq, rate, limited;
    } cases[] = {{5000, 8000, 4000}, {9999, 8001, 4000}, {-20, 8000, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.freq);
        Cvexapcmchange a, b;
        a.set_high_filter(k.freq, kResonance, k.rate, 1);
        b.set_high_filter(k.limited, kResonance, k.rate, 1);
        EXPECT_EQ(0, std::memcmp(a.m_hi_b, b.m_hi_b, sizeof a.m_hi_b));
        EXPECT_EQ(0, std::memcmp(a.m_hi_a, b.m_hi_a, sizeof a.m_hi_a));
    }
}

// A low-pass at 0 Hz passes nothing (its textbook coefficients are NaN).
TEST(NoiseFilter, LowPassAtZeroHertzGivesSilence) {
    Bytes b = noise16(2000, 5);
    Cvexapcmchange pcm;
    pcm.set_low_filter(0, kResonance, 8000, 1);
    pcm.low_filter_data(b.data(), static_cast<int>(b.size()), 1, 16);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](unsigned char v) { return v == 0; }));
}

// Arguments the filters cannot serve leave the buffer and the filter state
// untouched and never write outside the object.
TEST(NoiseFilter, RejectedArgumentsChangeNothing) {
    auto pcm = recorder_filter(8000, 3);
    const Bytes in = noise16(4000, 9);
    struct Case {
        const char* what;
        int bytes, channels;
        bool null;
    } cases[] = {{"no bytes", 0, 1, false},         {"negative bytes", -4, 1, false},
                 {"zero channels", 8000, 0, false},  {"negative channels", 8000, -2, false},
                 {"four channels", 8000, 4, false},  {"null buffer", 8000, 1, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Bytes b = in;
        EXPECT_EQ(0, pcm->low_filter_data(k.null ? nullptr : b.data(), k.bytes, k.channels, 16));
        EXPECT_EQ(0, pcm->high_filter_data(k.null ? nullptr : b.data(), k.bytes, k.channels, 16));
        EXPECT_EQ(b, in);
    }
    float samples[4] = {1000, 2000, 3000, 4000};
    EXPECT_EQ(0, pcm->low_data(samples, 4, 3));
    EXPECT_EQ(0, pcm->high_data(samples, 4, -1));
    EXPECT_EQ(0, pcm->low_data(nullptr, 4, 0));
    EXPECT_EQ(samples[3], 4000.0f);

    // Set-up with a rate of 0 or more channels than slots keeps the design.
    float before[3][3];
    std::memcpy(before, pcm->m_lo_b, sizeof before);
    pcm->set_low_filter(1000, kResonance, 0, 1);
    pcm->set_low_filter(1000, kResonance, 8000, 4);
    pcm->set_low_filter(1000, kResonance, 8000, 0);
    EXPECT_EQ(0, std::memcmp(before, pcm->m_lo_b, sizeof before));
}

// A plain scalar run of the recursion, the terms summed left to right in
// single precision: y = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
// This file is built without multiply-add contraction, so every product and
// sum here is rounded as written.
std::vector<int> reference_biquad(const float b[3], const float a[2], const std::vector<int>& in) {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::vector<int> out;
    for (const int v : in) {
        const float x0 = static_cast<float>(v);
        float y = b[0] * x0;
        y = y + b[1] * x1;
        y = y + b[2] * x2;
        y = y - a[0] * y1;
        y = y - a[1] * y2;
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y;
        out.push_back(static_cast<int>(std::clamp(y, -32768.0f, 32767.0f)));
    }
    return out;
}

// Every kernel (one channel, the vector lanes for two and three channels, and
// the float path) gives exactly the scalar reference's 16-bit output. Any
// other order of the terms moves samples by a unit at the recorder's own
// settings, and by hundreds in a low-pass just below half the rate, whose
// poles sit next to the unit circle.
TEST(NoiseFilter, RecursionMatchesScalarReferenceExactly) {
    struct Case {
        const char* what;
        bool low_pass;
        int freq, rate;
        float resonance;
    } cases[] = {{"recorder high-pass", false, 300, 44100, kResonance},
                 {"recorder low-pass", true, 3200, 44100, kResonance},
                 {"low-pass next to half the rate", true, 22049, 44100, kResonance},
                 {"high-pass next to half the rate", false, 3999, 8000, 1.0f}};
    const int frames = 6000;
    for (const Case& k : cases) {
        for (int channels = 1; channels <= 3; ++channels) {
            SCOPED_TRACE(testing::Message() << k.what << ", " << channels << " channel(s)");
            const Bytes in = noise16(static_cast<size_t>(frames) * channels, 17 + channels);
            Bytes b = in;
            Cvexapcmchange pcm;
            if (k.low_pass) {
                pcm.set_low_filter(k.freq, k.resonance, k.rate, channels);
                pcm.low_filter_data(b.data(), static_cast<int>(b.size()), channels, 16);
            } else {
                pcm.set_high_filter(k.freq, k.resonance, k.rate, channels);
                pcm.high_filter_data(b.data(), static_cast<int>(b.size()), channels, 16);
            }
            for (int c = 0; c < channels; ++c) {
                std::vector<int> samples(frames);
                for (int f = 0; f < frames; ++f) samples[f] = s16_at(in, static_cast<size_t>(f) * channels + c);
                const std::vector<int> want = k.low_pass ? reference_biquad(pcm.m_lo_b[c], pcm.m_lo_a[c], samples)
                                                         : reference_biquad(pcm.m_hi_b[c], pcm.m_hi_a[c], samples);
                int mismatches = 0;
                for (int f = 0; f < frames; ++f)
                    mismatches += s16_at(b, static_cast<size_t>(f) * channels + c) != want[f];
                EXPECT_EQ(mismatches, 0) << "channel " << c;

                if (channels == 1) {
                    std::vector<float> floats(samples.begin(), samples.end());
                    Cvexapcmchange fresh;
                    if (k.low_pass) {
                        fresh.set_low_filter(k.freq, k.resonance, k.rate, 1);
                        fresh.low_data(floats.data(), frames, 0);
                    } else {
                        fresh.set_high_filter(k.freq, k.resonance, k.rate, 1);
                        fresh.high_data(floats.data(), frames, 0);
                    }
                    int float_mismatches = 0;
                    for (int f = 0; f < frames; ++f) float_mismatches += static_cast<int>(floats[f]) != want[f];
                    EXPECT_EQ(float_mismatches, 0) << "low_data/high_data";
                }
            }
        }
    }
}

// low_data on a float array runs the same recursion as the buffer path.
TEST(NoiseFilter, FloatPathMatchesBufferPath) {
    const Bytes in = noise16(3000, 13);
    Bytes b = in;
    auto buffer_filter = recorder_filter(44100, 1);
    buffer_filter->low_filter_data(b.data(), static_cast<int>(b.size()), 1, 16);
    std::vector<float> f(3000);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(s16_at(in, i));
    auto float_filter = recorder_filter(44100, 1);
    float_filter->low_data(f.data(), static_cast<int>(f.size()), 0);
    for (size_t i = 0; i < f.size(); ++i) ASSERT_EQ(s16_at(b, i), static_cast<int>(f[i])) << i;
}

}  // namespace

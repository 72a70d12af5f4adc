// Tests of measure_thdn on synthetic tones whose THD+N is known: added
// harmonics and hum at set levels, 16-bit quantisation noise, tones a little
// off the frequency asked for, and the band limit on white noise.
#include "thdn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfScaleDbfs = -6.020599913279624;  // 20 log10(0.5)

struct Component {
    double freq;
    double amplitude;
};

// Sum of sines (with a fixed, odd phase each, so no sample lands on a zero
// crossing by design) plus a DC offset.
std::vector<double> make_signal(double rate, double seconds, const std::vector<Component>& parts,
                                double dc = 0) {
    std::vector<double> x(static_cast<std::size_t>(rate * seconds), dc);
    double phase = 0.3;
    for (const Component& part : parts) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] += part.amplitude *
                    std::sin(2 * kPi * part.freq * static_cast<double>(i) / rate + phase);
        }
        phase += 1.1;
    }
    return x;
}

// Rounds to the 16-bit grid, with libsndfile's scaling (full scale 32768).
void quantise_16(std::vector<double>& x) {
    for (double& v : x) v = std::round(v * 32768) / 32768;
}

// Deterministic white noise, uniform in [-amplitude, amplitude).
void add_noise(std::vector<double>& x, double amplitude) {
    uint32_t seed = 987654321;
    for (double& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v += amplitude * (static_cast<double>(seed) / 2147483648.0 - 1);
    }
}

thdn::ThdnResult measure(const std::vector<double>& x, double rate, double freq,
                         double band_limit_hz = 0) {
    return thdn::measure_thdn(x.data(), x.size(), rate, freq, band_limit_hz);
}

// Rounding to a grid of step q adds noise of power q^2 / 12; against a sine
// of peak 0.5 (power 0.125) that is -92.07 dB. That holds closely when the
// rounding errors spread evenly over the grid step. 1 kHz at 48 kHz repeats
// every 48 samples, so the same 48 errors come back and their power is q^2 / 12
// only roughly: it gets a wider margin.
TEST(MeasureThdn, SixteenBitHalfScaleSineGivesQuantisationNoise) {
    const double q = 1.0 / 32768;
    const double expected_db = 10 * std::log10(q * q / 12 / 0.125);
    struct Case {
        const char* name;
        double rate;
        double tone_hz;
        double tolerance_db;
    };
    const Case cases[] = {
        {"1 kHz at 44.1 kHz", 44100, 1000, 0.5},
        {"1 kHz at 48 kHz", 48000, 1000, 2},
        {"997 Hz at 48 kHz", 48000, 997, 0.5},
        {"1000.05 Hz at 44.1 kHz", 44100, 1000.05, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = make_signal(c.rate, 5, {{c.tone_hz, 0.5}});
        quantise_16(x);
        const thdn::ThdnResult r = measure(x, c.rate, 1000);
        ASSERT_EQ(r.error, "");
        EXPECT_NEAR(r.thdn_db, expected_db, c.tolerance_db);
        EXPECT_NEAR(r.fundamental_dbfs, kHalfScaleDbfs, 0.001);
    }
}

// Whatever is added to a half-scale 1 kHz sine, apart from DC, is measured at
// its power relative to the sine: 1 % is -40 dB, two 1 % parts -36.99 dB.
TEST(MeasureThdn, AddedComponentsAreMeasuredAtTheirLevel) {
    struct Case {
        const char* name;
        std::vector<Component> extra;
        double expected_db;
    };
    const Case cases[] = {
        {"1 % third harmonic", {{3000, 0.005}}, -40},
        {"0.1 % second harmonic", {{2000, 0.0005}}, -60},
        {"1 % second and 1 % third", {{2000, 0.005}, {3000, 0.005}}, -40 + 10 * std::log10(2.0)},
        {"1 % hum at 50 Hz", {{50, 0.005}}, -40},
        {"1 % tone at 1100 Hz", {{1100, 0.005}}, -40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Component> parts = {{1000, 0.5}};
        parts.insert(parts.end(), c.extra.begin(), c.extra.end());
        const thdn::ThdnResult r = measure(make_signal(48000, 2, parts), 48000, 1000);
        ASSERT_EQ(r.error, "");
        EXPECT_NEAR(r.thdn_db, c.expected_db, 0.5);
        EXPECT_NEAR(r.fundamental_dbfs, kHalfScaleDbfs, 0.001);
    }
}

// A tone a little off the frequency asked for, as a converter with a small
// rate error makes, is fitted exactly: nothing of it is left as distortion,
// even over a minute, where a fit at the nominal frequency would drift by
// many radians. A DC offset is fitted away as well.
TEST(MeasureThdn, SlightlyOffFrequencyToneIsFittedCleanly) {
    struct Case {
        const char* name;
        double tone_hz;
        double seconds;
        double dc;
    };
    const Case cases[] = {
        {"1000.05 Hz for 1 s", 1000.05, 1, 0},
        {"1000.05 Hz for 60 s", 1000.05, 60, 0},
        {"999.9 Hz for 10 s, DC 0.25", 999.9, 10, 0.25},
        {"1003 Hz for 1 s", 1003, 1, 0},
        {"990 Hz for 5 s", 990, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const thdn::ThdnResult r =
            measure(make_signal(44100, c.seconds, {{c.tone_hz, 0.5}}, c.dc), 44100, 1000);
        ASSERT_EQ(r.error, "");
        EXPECT_LT(r.thdn_db, -150);
        EXPECT_NEAR(r.fitted_freq_hz, c.tone_hz, 1e-6);
        EXPECT_NEAR(r.fundamental_dbfs, kHalfScaleDbfs, 1e-6);
    }
}

// A 1 % tone above the limit drops out (to what the small bias it puts on
// the fit leaves, far below any converter's figure); one below it, or any
// tone when the limit is at Nyquist or above, still counts in full.
TEST(MeasureThdn, BandLimitLeavesOutResidualAboveIt) {
    constexpr double kRate = 48000;
    struct Case {
        const char* name;
        double extra_hz;
        double band_limit_hz;
        double min_db;
        double max_db;
    };
    const Case cases[] = {
        {"1 % at 15 kHz, limit 10 kHz", 15000, 10000, -400, -120},
        {"1 % at 15 kHz, limit 20 kHz", 15000, 20000, -40.01, -39.99},
        {"1 % at 3 kHz, limit 4 kHz", 3000, 4000, -40.01, -39.99},
        {"1 % at 3 kHz, limit at Nyquist", 3000, 24000, -40.01, -39.99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> x = make_signal(kRate, 2, {{1000, 0.5}, {c.extra_hz, 0.005}});
        const thdn::ThdnResult r = measure(x, kRate, 1000, c.band_limit_hz);
        ASSERT_EQ(r.error, "");
        EXPECT_GE(r.thdn_db, c.min_db);
        EXPECT_LE(r.thdn_db, c.max_db);
    }
}

// White noise has even power over 0 .. rate/2, so a limit at rate/4 keeps
// about half of it: -3 dB, a little less as the filter's edge lies above the
// limit, by no more than the edge's width of 1 % of the rate.
TEST(MeasureThdn, BandLimitKeepsTheShareOfWhiteNoiseBelowIt) {
    constexpr double kRate = 48000;
    std::vector<double> x = make_signal(kRate, 5, {{1000, 0.5}});
    add_noise(x, 0.01);
    const thdn::ThdnResult full = measure(x, kRate, 1000);
    const thdn::ThdnResult limited = measure(x, kRate, 1000, kRate / 4);
    ASSERT_EQ(full.error, "");
    ASSERT_EQ(limited.error, "");
    const double drop = limited.thdn_db - full.thdn_db;
    EXPECT_GT(drop, 10 * std::log10(0.5) - 0.05);
    EXPECT_LT(drop, 10 * std::log10((kRate / 4 + kRate / 100) / (kRate / 2)) + 0.05);
}

TEST(MeasureThdn, ReportsWhatItCannotMeasure) {
    struct Case {
        const char* name;
        std::vector<double> signal;
        double rate;
        double freq;
    };
    const Case cases[] = {
        {"silence", std::vector<double>(44100, 0.0), 44100, 1000},
        {"only DC", std::vector<double>(44100, 0.25), 44100, 1000},
        {"ten periods", make_signal(44100, 0.01, {{1000, 0.5}}), 44100, 1000},
        {"frequency at Nyquist", make_signal(44100, 1, {{1000, 0.5}}), 44100, 22050},
        {"tone far from the frequency", make_signal(44100, 1, {{1500, 0.5}}), 44100, 1000},
        {"tone 8 % off", make_signal(44100, 1, {{1080, 0.5}}), 44100, 1000},
        {"no sample rate", make_signal(44100, 1, {{1000, 0.5}}), 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(measure(c.signal, c.rate, c.freq).error, "");
    }
}

}  // namespace

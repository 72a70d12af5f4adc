// THD+N of a single-tone recording: fits the tone by least squares and
// compares what is left (harmonics, noise, aliases, hum) with the tone.
//
// Conventions: x is one channel, n samples at `rate` samples per second,
// scaled so that full scale is +-1.0 (libsndfile's normalised doubles). A
// sine with peak 1.0 is 0 dBFS. Frequencies are in Hz.
//
// Header-only so that any test can include it without linking a bench target.
#ifndef VEXA_BENCH_THDN_H
#define VEXA_BENCH_THDN_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace thdn {

struct ThdnResult {
    // 10 log10(residual power / fundamental power); -inf when nothing is left.
    double thdn_db = 0;
    // Peak of the fitted fundamental, 20 log10(amplitude).
    double fundamental_dbfs = 0;
    // The fundamental's frequency after refinement.
    double fitted_freq_hz = 0;
    // Empty when the figures above are valid, else why they are not.
    std::string error;
};

namespace detail {

constexpr double kPi = 3.141592653589793238462643;

// Model of the signal: a cos(phase) + b sin(phase) + dc, where
// phase = omega * (i - centre) for sample i. Measuring phase from the centre
// keeps a and b meaningful while omega moves, and keeps the frequency
// derivative small and symmetric.
struct Tone {
    double a = 0;
    double b = 0;
    double dc = 0;
    double omega = 0;  // radians per sample
    double centre = 0;
};

// Calls f(i, cos(phase_i), sin(phase_i)) for i in [begin, end). The phasor is
// rotated sample by sample and reseeded from std::cos/std::sin every block,
// so its error never builds up beyond a few hundred roundings.
template <class F>
void for_each_phase(std::size_t begin, std::size_t end, const Tone& tone, F&& f) {
    constexpr std::size_t kBlock = 256;
    const double rot_c = std::cos(tone.omega);
    const double rot_s = std::sin(tone.omega);
    for (std::size_t start = begin; start < end; start += kBlock) {
        const double phase = tone.omega * (static_cast<double>(start) - tone.centre);
        double c = std::cos(phase);
        double s = std::sin(phase);
        const std::size_t stop = std::min(end, start + kBlock);
        for (std::size_t i = start; i < stop; ++i) {
            f(i, c, s);
            const double next_c = c * rot_c - s * rot_s;
            s = s * rot_c + c * rot_s;
            c = next_c;
        }
    }
}

// Solves the k x k system m * x = v (k <= 4) by Gaussian elimination with
// partial pivoting. Returns false when the system is singular.
inline bool solve(std::array<std::array<double, 4>, 4> m, std::array<double, 4> v, int k,
                  std::array<double, 4>& x) {
    for (int col = 0; col < k; ++col) {
        int pivot = col;
        for (int r = col + 1; r < k; ++r) {
            if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
        }
        if (!(std::abs(m[pivot][col]) > 0)) return false;
        std::swap(m[pivot], m[col]);
        std::swap(v[pivot], v[col]);
        for (int r = col + 1; r < k; ++r) {
            const double factor = m[r][col] / m[col][col];
            for (int j = col; j < k; ++j) m[r][j] -= factor * m[col][j];
            v[r] -= factor * v[col];
        }
    }
    for (int r = k - 1; r >= 0; --r) {
        double sum = v[r];
        for (int j = r + 1; j < k; ++j) sum -= m[r][j] * x[j];
        x[r] = sum / m[r][r];
    }
    for (int r = 0; r < k; ++r) {
        if (!std::isfinite(x[r])) return false;
    }
    return true;
}

// One least-squares step over x[begin, end). With refine_freq false it
// solves for a, b and dc exactly at the current frequency; with it true it
// takes one Gauss-Newton step on all four parameters. The frequency step is
// limited to half a radian of phase at the segment's ends, so a poor start
// cannot throw the fit onto another tone. Returns false when the system is
// singular (no tone at all, or too short a segment); else `phase_step` holds
// the phase change the step made at the segment's ends.
inline bool fit_step(const double* x, std::size_t begin, std::size_t end, bool refine_freq,
                     Tone& tone, double& phase_step) {
    // Unknowns, in order: a, b, dc, and the frequency scaled by `half`,
    // i.e. the phase change it makes at the ends of the segment.
    const double half = std::max(1.0, 0.5 * static_cast<double>(end - begin));
    std::array<std::array<double, 4>, 4> jtj{};
    std::array<double, 4> jtr{};
    for_each_phase(begin, end, tone, [&](std::size_t i, double c, double s) {
        const double model = tone.a * c + tone.b * s + tone.dc;
        const double resid = x[i] - model;
        const double dphase = (static_cast<double>(i) - tone.centre) / half;
        const std::array<double, 4> g = {c, s, 1.0, dphase * (tone.b * c - tone.a * s)};
        for (int r = 0; r < 4; ++r) {
            jtr[r] += g[r] * resid;
            for (int col = r; col < 4; ++col) jtj[r][col] += g[r] * g[col];
        }
    });
    for (int r = 0; r < 4; ++r) {
        for (int col = 0; col < r; ++col) jtj[r][col] = jtj[col][r];
    }
    std::array<double, 4> step{};
    if (!solve(jtj, jtr, refine_freq ? 4 : 3, step)) return false;
    if (!refine_freq) step[3] = 0;
    constexpr double kMaxPhaseStep = 0.5;
    if (std::abs(step[3]) > kMaxPhaseStep) {
        const double scale = kMaxPhaseStep / std::abs(step[3]);
        for (double& v : step) v *= scale;
    }
    tone.a += step[0];
    tone.b += step[1];
    tone.dc += step[2];
    tone.omega += step[3] / half;
    phase_step = std::abs(step[3]);
    return true;
}

// Zeroth-order modified Bessel function of the first kind, for the Kaiser
// window; the series converges quickly for the beta used here.
inline double bessel_i0(double v) {
    double sum = 1;
    double term = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (v / (2 * k)) * (v / (2 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// Linear-phase low-pass FIR: flat to `pass_hz`, at least 100 dB down from
// pass_hz + rate / 100 on (Kaiser-windowed sinc). Unity gain at DC.
inline std::vector<double> lowpass_taps(double rate, double pass_hz) {
    constexpr double kStopDb = 100;
    const double transition = rate / 100;
    const double beta = 0.1102 * (kStopDb - 8.7);
    const double width = 2 * kPi * transition / rate;
    auto count = static_cast<std::size_t>(std::ceil((kStopDb - 8) / (2.285 * width)));
    count |= 1;  // odd: a whole-sample delay, symmetric about the middle tap
    const double cutoff = (pass_hz + transition / 2) / rate;  // cycles per sample
    const double middle = static_cast<double>(count - 1) / 2;
    std::vector<double> taps(count);
    double sum = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) - middle;
        const double sinc = t == 0 ? 2 * cutoff : std::sin(2 * kPi * cutoff * t) / (kPi * t);
        const double edge = t / middle;
        taps[k] = sinc * bessel_i0(beta * std::sqrt(std::max(0.0, 1 - edge * edge)));
        sum += taps[k];
    }
    for (double& tap : taps) tap /= sum;
    return taps;
}

// Mean power of the residual x - tone over the whole signal. With taps, the
// residual is low-pass filtered first, and the filter's start-up (its length
// less one sample) is left out of the mean.
inline double residual_power(const double* x, std::size_t n, const Tone& tone,
                             const std::vector<double>& taps) {
    if (taps.empty()) {
        double sum = 0;
        for_each_phase(0, n, tone, [&](std::size_t i, double c, double s) {
            const double r = x[i] - (tone.a * c + tone.b * s + tone.dc);
            sum += r * r;
        });
        return sum / static_cast<double>(n);
    }

    // The residual goes through `buffer` a chunk at a time, after the last
    // taps.size() - 1 values of the previous chunk.
    const std::size_t history = taps.size() - 1;
    constexpr std::size_t kChunk = 8192;
    std::vector<double> buffer(history + kChunk, 0.0);
    double sum = 0;
    std::size_t counted = 0;
    for (std::size_t start = 0; start < n; start += kChunk) {
        const std::size_t stop = std::min(n, start + kChunk);
        for_each_phase(start, stop, tone, [&](std::size_t i, double c, double s) {
            buffer[history + (i - start)] = x[i] - (tone.a * c + tone.b * s + tone.dc);
        });
        for (std::size_t i = start; i < stop; ++i) {
            if (i < history) continue;
            // Four partial sums let the products run in parallel.
            const double* window = &buffer[i - start];
            double acc[4] = {0, 0, 0, 0};
            std::size_t k = 0;
            for (; k + 4 <= taps.size(); k += 4) {
                for (int lane = 0; lane < 4; ++lane) acc[lane] += taps[k + lane] * window[k + lane];
            }
            for (; k < taps.size(); ++k) acc[0] += taps[k] * window[k];
            const double y = (acc[0] + acc[1]) + (acc[2] + acc[3]);
            sum += y * y;
            ++counted;
        }
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(stop - start),
                  buffer.begin() + static_cast<std::ptrdiff_t>(stop - start + history),
                  buffer.begin());
    }
    return counted == 0 ? 0.0 : sum / static_cast<double>(counted);
}

}  // namespace detail

// Measures THD+N of x against a tone near `freq`. The fit starts on a short
// stretch in the middle of the signal (20 periods) and grows it eightfold at
// a time, refining the frequency by Gauss-Newton at each size, so the tone
// may be a little off `freq` (up to about 1.5 %) even in a long recording:
// a rate error then does not count as distortion. DC is fitted as well and
// never counts. When band_limit_hz is positive and below rate / 2, residual
// energy above it is left out (a 100 dB low-pass on the residual).
// Needs at least 20 periods of the tone. A silent or tone-less signal, a fit
// that ends more than 5 % off `freq`, or a residual stronger than the fitted
// tone is reported in `error`.
inline ThdnResult measure_thdn(const double* x, std::size_t n, double rate, double freq,
                               double band_limit_hz = 0) {
    ThdnResult result;
    if (!(rate > 0) || !(freq > 0) || !(freq < rate / 2)) {
        result.error = "the frequency must lie between 0 and half the sample rate";
        return result;
    }
    constexpr double kFirstPeriods = 20;
    const auto first_length = static_cast<std::size_t>(std::ceil(kFirstPeriods * rate / freq));
    if (n < first_length) {
        result.error = "too few samples: at least 20 periods of the tone are needed";
        return result;
    }

    detail::Tone tone;
    tone.omega = 2 * detail::kPi * freq / rate;
    tone.centre = static_cast<double>(n - 1) / 2;
    std::size_t length = first_length;
    bool first = true;
    for (;;) {
        const std::size_t begin = (n - length) / 2;
        const std::size_t end = begin + length;
        double phase_step = 0;
        if (first && !detail::fit_step(x, begin, end, false, tone, phase_step)) {
            result.error = "no tone found";
            return result;
        }
        first = false;
        // Gauss-Newton converges in a handful of steps from a start this
        // close; the cap only guards against a signal that never settles.
        constexpr int kMaxSteps = 30;
        constexpr double kSettledPhase = 1e-9;
        for (int step = 0; step < kMaxSteps; ++step) {
            if (!detail::fit_step(x, begin, end, true, tone, phase_step)) {
                result.error = "no tone found";
                return result;
            }
            if (phase_step < kSettledPhase) break;
        }
        if (length == n) break;
        length = std::min(n, length * 8);
    }

    result.fitted_freq_hz = tone.omega * rate / (2 * detail::kPi);
    const double amplitude = std::hypot(tone.a, tone.b);
    if (!(amplitude > 0) || std::abs(result.fitted_freq_hz - freq) > 0.05 * freq) {
        result.error = "no tone found near the given frequency";
        return result;
    }
    std::vector<double> taps;
    if (band_limit_hz > 0 && band_limit_hz < rate / 2) {
        taps = detail::lowpass_taps(rate, band_limit_hz);
        if (taps.size() > n) {
            result.error = "too few samples for the band limit's filter";
            return result;
        }
    }
    const double fundamental_power = amplitude * amplitude / 2;
    const double residual = detail::residual_power(x, n, tone, taps);
    // More left over than fitted means the fit latched onto something other
    // than the tone (or there is none); a figure above 0 dB would mislead.
    if (residual > fundamental_power) {
        result.error = "no tone found near the given frequency";
        return result;
    }
    result.fundamental_dbfs = 20 * std::log10(amplitude);
    result.thdn_db = residual > 0 ? 10 * std::log10(residual / fundamental_power)
                                  : -std::numeric_limits<double>::infinity();
    return result;
}

}  // namespace thdn

#endif

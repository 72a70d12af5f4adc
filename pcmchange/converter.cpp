// Streaming sample-rate converter: a Kaiser-windowed sinc low-pass designed
// at `phases` times the input rate, split into polyphase sub-filters; output
// samples between two phases are interpolated linearly between the outputs
// of the two neighbouring phases. Input gathers in a FIFO; each block of
// output reads a window of input (the frame) from it.
//
// Time runs in input samples per channel. An output at time t (a Tval_T)
// reads the input up to sample ti and represents the input at t - m_delay;
// the first output is at m_t0 = offset + m_delay.
#include "interp_kernel.h"
#include "mix_rules.h"
#include "sample_io.h"
#include "vexapcmchange.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

using namespace vexa::pcm;

constexpr int kFrameFloats = 8192;      // per channel slot, input and output frame together
constexpr int kFifoSamples = 138000;    // interleaved input samples waiting for the frame
constexpr int kFrameHeadroom = 8;       // zero floats before the input frame (see interpolate_frame)
constexpr double kDefaultAlpha = 7.85726;  // Kaiser parameter for 80 dB stop-band attenuation
constexpr int kMaxPhases = 24;
constexpr long kIntMax = 2147483647;
constexpr double kPi = 3.141592653589793;
// Stream positions are rebased before they come near the int32 limit, so a
// stream may run for any length of time.
constexpr int32_t kRebaseAt = 1 << 24;

int sample_bytes(int bits) { return bits <= 8 ? 1 : 2; }

// Advances a time value by `step` units of 1/dn input samples.
void increment_time(Tval_T* t, double step) {
    if (step == std::floor(step)) {
        const long long n = static_cast<long long>(step) + t->nf;
        t->ti += static_cast<int32_t>(n / t->dn);
        t->nf = static_cast<int32_t>(n % t->dn);
    } else {
        const double v = t->nf + step + t->df;
        const double q = std::floor(v / t->dn);
        t->ti += static_cast<int32_t>(q);
        const double r = v - q * t->dn;
        t->nf = static_cast<int32_t>(std::floor(r));
        t->df = r - t->nf;
    }
}

}  // namespace

// ---------------------------------------------------------------- numeric helpers

double Cvexapcmchange::FNbessI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1;; ++k) {
        term *= (x / 2.0) / k;
        const double t2 = term * term;
        sum += t2;
        if (t2 <= sum * 1e-16) return sum;
    }
}

double Cvexapcmchange::FNsinc(double x) {
    if (x == 0.0) return 1.0;
    if (x == std::floor(x)) return 0.0;
    return std::sin(kPi * std::fmod(x, 2.0)) / (kPi * x);
}

double Cvexapcmchange::FIxKaiser(double x, double alpha) {
    if (!(x >= -1.0 && x <= 1.0)) return 0.0;
    // I0(alpha) is the same for every coefficient of a design: cache it. One
    // cache per thread, so converters on different threads never race.
    thread_local double cached_alpha = 0.0;
    thread_local double cached_i0 = 1.0;
    if (alpha != cached_alpha) {
        cached_alpha = alpha;
        cached_i0 = FNbessI0(alpha);
    }
    return FNbessI0(alpha * std::sqrt(1.0 - x * x)) / cached_i0;
}

long Cvexapcmchange::FNgcd(long a, long b) {
    unsigned long x = a < 0 ? 0UL - static_cast<unsigned long>(a) : static_cast<unsigned long>(a);
    unsigned long y = b < 0 ? 0UL - static_cast<unsigned long>(b) : static_cast<unsigned long>(b);
    while (y != 0) {
        const unsigned long t = x % y;
        x = y;
        y = t;
    }
    return static_cast<long>(x);
}

int Cvexapcmchange::MSiCeil(int n, int m) {
    if (m == 0) return 0;
    int q = n / m;
    if (n % m != 0 && ((n > 0) == (m > 0))) ++q;
    return q;
}

void Cvexapcmchange::VRfShift(float* x, int n, int k) {
    if (x == nullptr || n <= 0 || k == 0) return;
    if (k > 0) {
        for (int i = 0; i < n; ++i) x[i] = x[i + k];
    } else {
        for (int i = n - 1; i >= 0; --i) x[i - k] = x[i];
    }
}

void Cvexapcmchange::MSratio(double value, long* num, long* den, double tol, long num_max,
                             long den_max) {
    const double v = std::fabs(value);
    // Convergents p/q; (p1, q1) the last accepted, (p2, q2) the one before.
    double p1 = 1.0, q1 = 0.0, p2 = 0.0, q2 = 1.0;
    double p = 0.0, q = 1.0;
    double x = v;
    for (int guard = 0; guard < 100; ++guard) {
        const double a = std::floor(x);
        p = a * p1 + p2;
        q = a * q1 + q2;
        if (!(p <= static_cast<double>(num_max)) || !(q <= static_cast<double>(den_max))) {
            // Too large: the best semiconvergent within the limits, if it is
            // closer than the last convergent.
            const double kp = p1 > 0.0 ? std::floor((num_max - p2) / p1) : HUGE_VAL;
            const double kq = q1 > 0.0 ? std::floor((den_max - q2) / q1) : HUGE_VAL;
            const double k = std::min(kp, kq);
            p = p1;
            q = q1;
            if (k > 0.0) {
                const double sp = k * p1 + p2;
                const double sq = k * q1 + q2;
                if (std::fabs(v - sp / sq) < std::fabs(v - p1 / q1)) {
                    p = sp;
                    q = sq;
                }
            }
            break;
        }
        if (std::fabs(v - p / q) <= tol) break;
        const double rest = x - a;
        x = 1.0 / rest;
        if (x < 0.0 || !std::isfinite(x)) break;
        p2 = p1;
        q2 = q1;
        p1 = p;
        q1 = q;
    }
    *num = static_cast<long>(value < 0 ? -p : p);
    *den = static_cast<long>(q);
}

// ---------------------------------------------------------------- Kaiser design

double Cvexapcmchange::RSKattenXalpha(double atten_db) {
    if (atten_db <= 21.0) return 0.0;
    if (atten_db <= 50.0) return 0.5842 * std::pow(atten_db - 21.0, 0.4) + 0.07886 * (atten_db - 21.0);
    return 0.1102 * (atten_db - 8.7);
}

double Cvexapcmchange::RSKalphaXatt(double alpha) {
    alpha = std::fabs(alpha);
    if (RSKattenXalpha(50.0) <= alpha) return alpha * 9.074410163339383 + 8.7;
    double lo = 21.0, hi = 50.0;
    for (int i = 0; i < 15; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (RSKattenXalpha(mid) < alpha) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) / 2.0;
}

double Cvexapcmchange::RSKalphaXD(double alpha) {
    const double atten = RSKalphaXatt(alpha);
    return atten > 21.0 ? (atten - 7.95) * 0.06963788300835655 : 0.9222;
}

void Cvexapcmchange::RSKaiserLPF(float* h, int n, double cutoff, double alpha, double gain,
                                 double offs, double span) {
    if (h == nullptr || n <= 0) return;
    const double g = 2.0 * cutoff * gain;
    const double half = span / 2.0;
    auto coefficient = [&](double t) {
        const double window = half == 0.0 ? (t == 0.0 ? 1.0 : 0.0) : FIxKaiser(t / half, alpha);
        return g * FNsinc(2.0 * cutoff * t) * window;
    };
    for (int i = 0, k = n - 1; i <= k; ++i, --k) {
        const double t1 = i - half + offs;
        const double t2 = k - half + offs;
        h[i] = static_cast<float>(coefficient(t1));
        h[k] = -t1 == t2 ? h[i] : static_cast<float>(coefficient(t2));
    }
}

void Cvexapcmchange::RS_parFilt(double ratio, double offset, const Fspec_T* in, Fspec_T* out) {
    *out = *in;
    if (out->phases == 0) {
        long num = 0, den = 0;
        MSratio(ratio, &num, &den, 0.0, kIntMax, kIntMax);
        out->phases = static_cast<int32_t>(std::clamp<long>(num, 1, kMaxPhases));
    }
    if (out->cutoff == 0.0) out->cutoff = ratio >= 1.0 ? 0.5 : 0.5 * ratio;
    if (out->gain == 0.0) out->gain = out->phases;
    if (in->ncof == 0) {
        const double d = RSKalphaXD(out->alpha);
        const int n = static_cast<int>(std::ceil(d * out->phases / (out->cutoff * 0.15)));
        out->ncof = 2 * out->phases * MSiCeil(n, 2 * out->phases) + 1;
    }
    if (out->wspan == DBL_MAX) out->wspan = out->ncof - 1;
    if (out->woffs == DBL_MAX) {
        double whole = 0.0;
        out->woffs = std::modf(out->phases * offset, &whole);
    }
    out->delay = out->wspan * 0.5 - out->woffs;
    if (out->woffs != 0.0 && in->ncof == 0) out->ncof -= 1;
}

void Cvexapcmchange::RS_polyphase(const float* h, int n, int phases, Fpoly_T* poly) {
    *poly = Fpoly_T{};
    if (h == nullptr || n <= 0 || phases <= 0) return;
    const int p_count = phases;
    auto* offs = static_cast<int32_t*>(UTmalloc((p_count + 1) * static_cast<int>(sizeof(int32_t))));
    auto* ncof = static_cast<int32_t*>(UTmalloc((p_count + 1) * static_cast<int>(sizeof(int32_t))));
    if (offs == nullptr || ncof == nullptr) {
        UTfree(offs);
        UTfree(ncof);
        return;
    }
    int ncmax = 0;
    for (int p = 0; p < p_count; ++p) {
        const int raw = n > p ? (n - p + p_count - 1) / p_count : 0;
        int lead = 0;
        while (lead < raw && h[p + lead * p_count] == 0.0f) ++lead;
        int last = raw;
        while (last > lead && h[p + (last - 1) * p_count] == 0.0f) --last;
        offs[p] = lead;
        ncof[p] = last - lead;
        ncmax = std::max(ncmax, last - lead);
    }
    float** rows = MAfAllocMat(p_count, std::max(ncmax, 1));
    float** grown = rows == nullptr ? nullptr
                                    : static_cast<float**>(UTrealloc(
                                          rows, (p_count + 1) * static_cast<int>(sizeof(float*))));
    if (grown == nullptr) {
        if (rows != nullptr) {
            UTfree(rows[0]);
            UTfree(rows);
        }
        UTfree(offs);
        UTfree(ncof);
        return;
    }
    rows = grown;
    std::fill(rows[0], rows[0] + static_cast<long>(p_count) * std::max(ncmax, 1), 0.0f);
    for (int p = 0; p < p_count; ++p)
        for (int i = 0; i < ncof[p]; ++i) rows[p][i] = h[p + (offs[p] + i) * p_count];
    // Entry `phases` is phase 0 one input sample later.
    rows[p_count] = rows[0];
    ncof[p_count] = ncof[0];
    offs[p_count] = offs[0] - 1;
    poly->h = rows;
    poly->offs = offs;
    poly->ncof = ncof;
    poly->ncmax = ncmax;
    poly->phases = p_count;
}

void Cvexapcmchange::RSintFilt(double ratio, double offset, Fspec_T* spec, Fpoly_T* poly,
                               double* delay, FILE* /*info*/) {
    Fspec_T s;
    RS_parFilt(ratio, offset, spec, &s);
    s.ext_coef = nullptr;
    *poly = Fpoly_T{};
    auto* h = static_cast<float*>(UTmalloc(s.ncof * static_cast<int>(sizeof(float))));
    if (h == nullptr) {
        *spec = s;
        return;
    }
    RSKaiserLPF(h, s.ncof, s.cutoff / s.phases, s.alpha, s.gain, s.woffs, s.wspan);
    int first = 0;
    while (first < s.ncof && h[first] == 0.0f) ++first;
    int end = s.ncof;
    while (end > first && h[end - 1] == 0.0f) --end;
    s.ncof = end - first;
    s.delay -= first;
    RS_polyphase(h + first, s.ncof, s.phases, poly);
    UTfree(h);
    *delay = s.delay / s.phases;
    *spec = s;
}

// ---------------------------------------------------------------- time values

void Cvexapcmchange::RSratio(double ratio, int phases, long* ns, double* ds, long ns_max,
                             long ds_max, FILE* info) {
    long n = 0, d = 0;
    MSratio(ratio, &n, &d, 0.0, ns_max, ds_max);
    double step = 0.0;
    if (d == 0 || std::fabs(ratio - static_cast<double>(n) / d) >= std::fabs(ratio) * 2.220446049250313e-16) {
        n = 1;
        step = 1.0 / ratio;
        if (info != nullptr) std::fprintf(info, " Sampling ratio: %g\n", ratio);
    } else {
        step = static_cast<double>(d);
        if (info != nullptr) std::fprintf(info, " Sampling ratio: %ld/%ld\n", n, d);
    }
    // Scaling by m makes ns the least common multiple of n and phases, so the
    // grid of output times contains the grid of filter phases.
    const long m = phases / FNgcd(n, phases);
    if (m > 0 && step <= static_cast<double>(ds_max / m) && n <= ns_max / m) {
        *ns = m * n;
        *ds = static_cast<double>(m) * step;
    } else {
        *ns = n;
        *ds = step;
    }
}

void Cvexapcmchange::RSexpTime(double t, long dn, Tval_T* out) {
    const double whole = std::floor(t);
    out->ti = static_cast<int32_t>(whole);
    const double v = (t - whole) * static_cast<double>(dn);
    out->nf = static_cast<int32_t>(std::floor(v));
    out->df = v - out->nf;
    out->dn = static_cast<int32_t>(dn);
    if (out->df < 1e-8) {
        out->df = 0.0;
    } else if (out->df > 0.99999999) {
        out->df = 0.0;
        if (++out->nf == out->dn) {
            out->nf = 0;
            ++out->ti;
        }
    }
}

void Cvexapcmchange::RSincTime(Tval_T* t, double step) { increment_time(t, step); }

// ---------------------------------------------------------------- filtering

float Cvexapcmchange::RS_conv(const float* x, const float* h, int n) {
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += static_cast<double>(h[k]) * x[-k];
    return static_cast<float>(sum);
}

void Cvexapcmchange::RSinterp(const float* x, int /*nx*/, float* y, int ny, double step,
                              const Tval_T* t, const Fpoly_T* poly) {
    // The frame's first sample stands ncmax - 1 samples before the first
    // output time.
    Tval_T c = *t;
    c.ti = poly->ncmax - 1;
    const int phases = poly->phases;
    for (int j = 0; j < ny; ++j) {
        const double u = ((c.nf + c.df) / c.dn) * phases;
        const int ip = static_cast<int>(u);
        const double f = u - ip;
        auto phase_output = [&](int p) { return RS_conv(x + c.ti - poly->offs[p], poly->h[p], poly->ncof[p]); };
        if (f <= 1e-10) {
            y[j] = phase_output(ip);
        } else if (f >= 0.9999999999) {
            y[j] = phase_output(ip + 1);
        } else {
            const float y0 = phase_output(ip);
            const float y1 = phase_output(ip + 1);
            y[j] = static_cast<float>(y1 * f + (1.0 - f) * y0);
        }
        RSincTime(&c, step);
    }
}


// The FIFO holds m_fifo_fill samples from m_fifo + m_fifo_head on; its first
// sample is the input sample with interleaved index
// max(m_win_end, 0): the window is always taken from the FIFO's front, and
// input before the stream began counts as silence: 0 for 16-bit input, 128
// for 8-bit input, whose samples stay unsigned inside the converter.
int Cvexapcmchange::RSrefresh(long start, float* x, int n) {
    if (n == 0) {
        m_win_start = m_win_end = 0;
        return 0;
    }
    // Samples the current window already holds.
    long keep = 0;
    if (start >= m_win_start && start < m_win_end) keep = std::min<long>(m_win_end - start, n);
    // Of the samples still needed, those before the stream's start. A window
    // may overlap the previous one and still reach back before the start
    // (an offset far below 0): the kept part does not cover that.
    const long fresh = start + keep;
    const long silence = fresh < 0 ? std::min<long>(-fresh, n - keep) : 0;
    const long fifo_front = std::max<long>(m_win_end, 0);
    // Input between the old window and the new one is skipped.
    const long skip = std::max<long>(0, fresh + silence - fifo_front);
    const long take = n - keep - silence;
    if (take < 1 && silence == 0) return -1;
    if (m_fifo_fill <= skip + take) {
        if (skip > 0) {
            // Drop what can be dropped now, whole frames only, so the skip
            // finishes with later input.
            const long whole = m_fifo_fill - m_fifo_fill % std::max(m_in_ch, 1);
            const long dropped = std::min(skip, whole);
            m_fifo_head += static_cast<int32_t>(dropped);
            m_fifo_fill -= static_cast<int32_t>(dropped);
            m_win_start = m_win_end = static_cast<int32_t>(fifo_front + dropped);
        }
        return -1;
    }
    if (keep > 0) std::memmove(x, x + (start - m_win_start), static_cast<size_t>(keep) * sizeof(float));
    std::fill(x + keep, x + keep + silence, m_in_bits <= 8 ? 128.0f : 0.0f);
    std::memcpy(x + keep + silence, m_fifo + m_fifo_head + skip, static_cast<size_t>(take) * sizeof(float));
    const long used = skip + take;
    m_fifo_head += static_cast<int32_t>(used);
    m_fifo_fill -= static_cast<int32_t>(used);
    m_win_start = static_cast<int32_t>(start);
    m_win_end = static_cast<int32_t>(start + n);
    return static_cast<int>(take);
}

// ---------------------------------------------------------------- life of a conversion

int Cvexapcmchange::pcm_init(double ratio, int offset, int channels, int bits) {
    pcm_close();
    if (!(ratio > 0.0) || !std::isfinite(ratio) || channels < 1 || channels > 2 ||
        (bits != 8 && bits != 16))
        return 0;

    m_spec = Fspec_T{};
    m_spec.delay = DBL_MAX;
    m_spec.alpha = kDefaultAlpha;
    m_spec.wspan = DBL_MAX;
    m_spec.woffs = DBL_MAX;
    m_fifo_fill = m_fifo_head = m_win_start = m_win_end = 0;

    RSintFilt(ratio, offset, &m_spec, &m_poly, &m_delay, nullptr);
    UTfree(m_spec.ext_coef);
    UTfree(m_spec.ext_aux);
    m_spec.ext_coef = m_spec.ext_aux = nullptr;
    if (m_poly.h == nullptr) return pcm_close();
    // Every row must end within ncmax samples of the newest input it reads,
    // or the frame would be read before its start. Symmetric designs always
    // do; anything else is refused rather than read out of bounds.
    for (int p = 0; p < m_poly.phases; ++p)
        if (m_poly.offs[p] + m_poly.ncof[p] > m_poly.ncmax) return pcm_close();

    m_foff = m_poly.ncmax - 1;
    m_t0 = offset + m_delay;
    m_out_block = static_cast<int32_t>(((8190 - m_poly.ncmax) * ratio + 1.0) / (ratio + 1.0));
    m_in_block = kFrameFloats - m_out_block;
    // A filter longer than the frame (ratios below about 1/120) cannot run.
    if (m_out_block < 1) return pcm_close();

    m_in_ch = m_out_ch = channels;
    m_in_bits = m_out_bits = bits;
    const int frame_floats = kFrameHeadroom + (channels == 1 ? kFrameFloats : (channels + 1) * kFrameFloats);
    m_frame_mem = static_cast<float*>(UTmalloc(frame_floats * static_cast<int>(sizeof(float))));
    m_fifo = static_cast<float*>(UTmalloc(kFifoSamples * static_cast<int>(sizeof(float))));
    if (m_frame_mem == nullptr || m_fifo == nullptr) return pcm_close();
    std::fill(m_frame_mem, m_frame_mem + frame_floats, 0.0f);
    std::fill(m_fifo, m_fifo + kFifoSamples, 0.0f);
    m_in_frame = m_frame_mem + kFrameHeadroom;
    if (channels == 1) {
        m_ch_in = m_in_frame;
        m_out_frame = m_ch_out = m_in_frame + m_in_block;
    } else {
        m_ch_in = m_in_frame + m_in_block * channels;
        m_ch_out = m_ch_in + m_in_block;
        m_out_frame = m_ch_out + m_out_block;
    }

    // The rows for interpolate_frame: reversed, each tap once per channel,
    // right-aligned in a row of ncmax rounded up to 4 taps, zeros in front.
    const int stride = round_up4(m_poly.ncmax);
    const int table = m_poly.phases * stride * channels;
    m_taps_rev = static_cast<double*>(UTmalloc(table * static_cast<int>(sizeof(double))));
    if (m_taps_rev == nullptr) return pcm_close();
    std::fill(m_taps_rev, m_taps_rev + table, 0.0);
    for (int p = 0; p < m_poly.phases; ++p) {
        const int n = m_poly.ncof[p];
        double* row_end = m_taps_rev + static_cast<long>(p + 1) * stride * channels;
        for (int j = 0; j < n; ++j)
            for (int ch = 0; ch < channels; ++ch) row_end[(j - n) * channels + ch] = m_poly.h[p][n - 1 - j];
    }

    // The input frame as doubles, with the same headroom in front.
    m_frame_wide_mem = static_cast<double*>(
        UTmalloc((kFrameHeadroom + m_in_block * channels) * static_cast<int>(sizeof(double))));
    if (m_frame_wide_mem == nullptr) return pcm_close();
    std::fill(m_frame_wide_mem, m_frame_wide_mem + kFrameHeadroom + m_in_block * channels, 0.0);
    m_frame_wide = m_frame_wide_mem + kFrameHeadroom;

    long ns = 0;
    double ds = 0.0;
    RSratio(ratio, m_poly.phases, &ns, &ds, kIntMax,
            static_cast<long>(2147483647.0 / (m_out_block + ratio)), nullptr);
    m_step_den = static_cast<int32_t>(ns);
    m_step = ds;
    RSexpTime(m_t0, m_step_den, &m_time);
    RSrefresh(0, m_in_frame, 0);
    m_fifo_size = kFifoSamples;
    return m_out_block * (m_in_bits <= 8 ? 2 : 4);
}

int Cvexapcmchange::pcm_close() {
    UTfree(m_fifo);
    UTfree(m_frame_mem);
    if (m_poly.h != nullptr) UTfree(m_poly.h[0]);
    UTfree(m_poly.h);
    UTfree(m_poly.offs);
    UTfree(m_poly.ncof);
    UTfree(m_taps_rev);
    UTfree(m_frame_wide_mem);
    m_taps_rev = nullptr;
    m_frame_wide_mem = m_frame_wide = nullptr;
    m_poly = Fpoly_T{};
    m_fifo = nullptr;
    m_frame_mem = m_in_frame = m_out_frame = m_ch_in = m_ch_out = nullptr;
    m_fifo_fill = m_fifo_size = m_fifo_head = 0;
    m_win_start = m_win_end = 0;
    return 0;
}

void Cvexapcmchange::pcm_setbit(int bits) {
    if (bits == 8 || bits == 16) m_out_bits = bits;
}

void Cvexapcmchange::pcm_setch(int channels) {
    if (channels == 1 || channels == 2) m_out_ch = channels;
}

namespace {

// Writes `frames` output frames of `in_ch` float values on the input's scale
// as PCM of out_bits and out_ch; returns the bytes written. Values outside
// the output range saturate.
//
// Each value first becomes a sample of the input's format. 16-bit values are
// truncated toward zero. 8-bit values are rounded to the nearest step: the
// filter's gain at 0 Hz lies a hair off 1, and truncating an unsigned value
// would turn 8-bit silence (128) into 127 and every constant into its
// neighbour below, a shift of a whole 8-bit step. The bit and channel
// changes then follow the library's own rules (mix_rules.h).
int emit_block(const float* y, int frames, int in_ch, int in_bits, int out_ch, int out_bits,
               unsigned char* out) {
    const bool in8 = in_bits <= 8;
    auto sample = [&](float v) { return in8 ? round_saturate(v, 0, 255) : trunc_saturate(v, -32768, 32767); };
    auto to_u8 = [&](float v) { return in8 ? sample(v) : s16_to_u8(sample(v)); };
    auto to_s16 = [&](float v) { return in8 ? u8_to_s16(sample(v)) : sample(v); };
    unsigned char* p = out;
    if (!in8 && out_bits == 16 && in_ch == out_ch) {
        // The common case, 16-bit to 16-bit: a plain loop the compiler can
        // keep simple.
        const int n = frames * in_ch;
        for (int i = 0; i < n; ++i) store_s16(p + 2 * i, trunc_saturate(y[i], -32768, 32767));
        return 2 * n;
    }
    for (int i = 0; i < frames; ++i) {
        const float* f = y + static_cast<long>(i) * in_ch;
        if (in_ch == 2 && out_ch == 1) {
            // 8-bit to 8-bit mixes with the 8-bit rule; any pair that
            // involves 16 bits mixes at 16 bits.
            if (out_bits == 8 && in8) {
                *p++ = mix8(to_u8(f[0]), to_u8(f[1]));
            } else if (out_bits == 8) {
                *p++ = s16_to_u8(mix16(to_s16(f[0]), to_s16(f[1])));
            } else {
                store_s16(p, mix16(to_s16(f[0]), to_s16(f[1])));
                p += 2;
            }
            continue;
        }
        const int copies = in_ch == 1 && out_ch == 2 ? 2 : 1;
        for (int c = 0; c < in_ch; ++c) {
            for (int k = 0; k < copies; ++k) {
                if (out_bits == 8) {
                    *p++ = static_cast<unsigned char>(to_u8(f[c]));
                } else {
                    store_s16(p, to_s16(f[c]));
                    p += 2;
                }
            }
        }
    }
    return static_cast<int>(p - out);
}

}  // namespace

// RSinterp on every channel of the input frame at once, on the cached rows
// (see interp_kernel.h): the same outputs but for the order of the additions.
// The zeros in front of the padded rows reach up to 3 frames before the
// oldest sample a row needs; the frame block keeps that much headroom.
void Cvexapcmchange::interpolate_frame(int nout) {
    const int stride = round_up4(m_poly.ncmax);
    const double* rows[kMaxPhases + 1];
    int reach_back[kMaxPhases + 1];
    int length[kMaxPhases + 1];
    for (int p = 0; p <= m_poly.phases; ++p) {
        const int padded = round_up4(m_poly.ncof[p]);
        const int row = p == m_poly.phases ? 0 : p;
        rows[p] = m_taps_rev + (static_cast<long>(row) * stride + stride - padded) * m_in_ch;
        reach_back[p] = m_poly.offs[p] + padded - 1;
        length[p] = padded * m_in_ch;
    }
    InterpBlock block{};
    block.x = m_frame_wide;
    block.y = m_out_frame;
    block.frames = nout;
    block.channels = m_in_ch;
    block.time = m_time;
    block.time.ti = m_poly.ncmax - 1;  // the frame's first sample stands ncmax - 1 before the first output
    block.step = m_step;
    block.phases = m_poly.phases;
    block.rows = rows;
    block.reach_back = reach_back;
    block.length = length;
    interpolate_block(block);
}

int Cvexapcmchange::pcm_change(unsigned char* in, int in_bytes, unsigned char* out,
                               int out_capacity, bool full_blocks) {
    if (m_fifo == nullptr || m_frame_mem == nullptr) return 0;

    // 1. Gather the input; what does not fit into the FIFO is dropped.
    if (in != nullptr && in_bytes > 0) {
        const int width = sample_bytes(m_in_bits);
        const int count = std::min(in_bytes / width, m_fifo_size - m_fifo_fill);
        if (m_fifo_head + m_fifo_fill + count > m_fifo_size) {
            // The held samples move to the front only when the tail is full.
            std::memmove(m_fifo, m_fifo + m_fifo_head, static_cast<size_t>(m_fifo_fill) * sizeof(float));
            m_fifo_head = 0;
        }
        float* dst = m_fifo + m_fifo_head + m_fifo_fill;
        if (width == 1) {
            for (int i = 0; i < count; ++i) dst[i] = in[i];
        } else {
            for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(load_s16(in + 2 * i));
        }
        m_fifo_fill += count;
    }
    if (out == nullptr || out_capacity <= 0) return 0;

    // 2. Wait for enough input for one whole block.
    auto input_for = [&](int nout) {
        return static_cast<int>((nout - 1) * m_step / m_step_den) + m_foff + 3;
    };
    int nout = m_out_block;
    int nin = input_for(nout);
    if (m_fifo_fill < m_in_ch * nin) return 0;

    // 3. Convert block after block while input and output space last.
    const int out_bytes_per_frame = m_out_ch * sample_bytes(m_out_bits);
    int sum = 0;
    for (;;) {
        if (!full_blocks) {
            nout /= 2;
            if (nout < 1) return sum;
            nin = input_for(nout);
        }
        if (nin > m_in_block) return sum;  // never happens with the designed block sizes
        // A block that does not fit is left for the next call, its input kept.
        if (static_cast<long>(sum) + static_cast<long>(nout) * out_bytes_per_frame > out_capacity) return sum;

        if (m_win_start >= kRebaseAt) {
            const int32_t frames = m_win_start / m_in_ch;
            m_time.ti -= frames;
            m_win_start -= frames * m_in_ch;
            m_win_end -= frames * m_in_ch;
        }
        if (RSrefresh(static_cast<long>(m_in_ch) * (m_time.ti - m_foff), m_in_frame, m_in_ch * nin) == -1)
            return sum;

        // All channels at once, from the interleaved frame: the same outputs
        // as RSinterp on each channel's samples in m_ch_in. The frame and the
        // headroom before it go to doubles once per block.
        const int frame_samples = m_in_ch * nin;
        for (int i = -kFrameHeadroom; i < frame_samples; ++i) m_frame_wide[i] = m_in_frame[i];
        interpolate_frame(nout);
        RSincTime(&m_time, nout * m_step);
        sum += emit_block(m_out_frame, nout, m_in_ch, m_in_bits, m_out_ch, m_out_bits, out + sum);
    }
}

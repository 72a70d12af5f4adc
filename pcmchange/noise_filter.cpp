// Resonant second-order low-pass and high-pass noise filters, three channel
// slots each, state on the 16-bit scale carried over between buffers.
#include "sample_io.h"
#include "vexapcmchange.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace vexa::pcm;

constexpr int kSlots = 3;
constexpr double kPi = 3.141592653589793;

struct Biquad {
    float (&b)[kSlots][3];
    float (&a)[kSlots][2];
    float (&x)[kSlots][3];
    float (&y)[kSlots][2];
};

void design(Biquad f, bool low_pass, int freq_hz, float resonance, int rate, int channels) {
    if (rate <= 0) return;
    if (freq_hz > rate * 0.5) freq_hz = static_cast<int>(rate * 0.5);
    if (freq_hz < 0) freq_hz = 0;
    if (channels <= 0 || channels > kSlots) return;

    const double w = kPi * freq_hz / rate;
    const float c = static_cast<float>(low_pass ? 1.0 / std::tan(w) : std::tan(w));
    const double r = 0.1 + (1.0 - resonance) * (std::sqrt(2.0) - 0.1);
    const float e = static_cast<float>(r * c);
    const double c2 = static_cast<double>(c) * c;
    float b[3];
    float a[2];
    if (!std::isfinite(c)) {
        // A low-pass at 0 Hz passes nothing; the formulas would give NaN.
        std::fill(b, b + 3, 0.0f);
        std::fill(a, a + 2, 0.0f);
    } else {
        const float a0 = static_cast<float>(1.0 / (1.0 + e + c2));
        b[0] = a0;
        b[1] = low_pass ? 2.0f * a0 : -2.0f * a0;
        b[2] = a0;
        a[0] = static_cast<float>(low_pass ? 2.0 * a0 * (1.0 - c2) : 2.0 * a0 * (c2 - 1.0));
        a[1] = static_cast<float>(a0 * (1.0 - e + c2));
    }
    for (int s = 0; s < channels; ++s) {
        std::copy(b, b + 3, f.b[s]);
        std::copy(a, a + 2, f.a[s]);
        std::fill(f.x[s], f.x[s] + 3, 0.0f);
        std::fill(f.y[s], f.y[s] + 2, 0.0f);
    }
}

float clamp_s16_range(float y) {
    if (y >= -32768.0f && y <= 32767.0f) return y;
    return y > 0.0f ? 32767.0f : (y < 0.0f ? -32768.0f : 0.0f);  // NaN becomes 0
}

// The per-sample recursion over one channel slot, in place.
void run(Biquad f, float* s, int count, int slot) {
    const float b0 = f.b[slot][0], b1 = f.b[slot][1], b2 = f.b[slot][2];
    const float a1 = f.a[slot][0], a2 = f.a[slot][1];
    float x0 = f.x[slot][0], x1 = f.x[slot][1], x2 = f.x[slot][2];
    float y1 = f.y[slot][0], y2 = f.y[slot][1];
    for (int i = 0; i < count; ++i) {
        x2 = x1;
        x1 = x0;
        x0 = s[i];
        const float y = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        s[i] = clamp_s16_range(y);
    }
    f.x[slot][0] = x0;
    f.x[slot][1] = x1;
    f.x[slot][2] = x2;
    f.y[slot][0] = y1;
    f.y[slot][1] = y2;
}

int run_data(Biquad f, float* samples, int count, int channel) {
    if (samples == nullptr || count <= 0 || channel < 0 || channel >= kSlots) return 0;
    run(f, samples, count, channel);
    return 0;
}

int run_buffer(Biquad f, unsigned char* data, int bytes, int channels, int bits) {
    filter_interleaved(data, bytes, channels, bits, kSlots,
                       [f](int c, float* s, int n) { run(f, s, n, c); });
    return 0;
}

}  // namespace

int Cvexapcmchange::set_low_filter(int freq_hz, float resonance, int rate, int channels) {
    design({m_lo_b, m_lo_a, m_lo_x, m_lo_y}, true, freq_hz, resonance, rate, channels);
    return 0;
}

int Cvexapcmchange::set_high_filter(int freq_hz, float resonance, int rate, int channels) {
    design({m_hi_b, m_hi_a, m_hi_x, m_hi_y}, false, freq_hz, resonance, rate, channels);
    return 0;
}

int Cvexapcmchange::low_data(float* samples, int count, int channel) {
    return run_data({m_lo_b, m_lo_a, m_lo_x, m_lo_y}, samples, count, channel);
}

int Cvexapcmchange::high_data(float* samples, int count, int channel) {
    return run_data({m_hi_b, m_hi_a, m_hi_x, m_hi_y}, samples, count, channel);
}

int Cvexapcmchange::low_filter_data(unsigned char* data, int bytes, int channels, int bits) {
    return run_buffer({m_lo_b, m_lo_a, m_lo_x, m_lo_y}, data, bytes, channels, bits);
}

int Cvexapcmchange::high_filter_data(unsigned char* data, int bytes, int channels, int bits) {
    return run_buffer({m_hi_b, m_hi_a, m_hi_x, m_hi_y}, data, bytes, channels, bits);
}

// Resonant second-order low-pass and high-pass noise filters, three channel
// slots each, state on the 16-bit scale carried over between buffers.
#include "sample_io.h"
#include "vexapcmchange.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The coefficients and history of the channel slots being filtered, held in
// registers while a buffer is filtered: a float for one slot, or one lane per
// slot of a four-lane vector. Every lane computes exactly what a scalar loop
// over that slot would: the lanes never mix.
typedef float Lanes __attribute__((vector_size(16)));

inline float& lane(float& v, int) { return v; }
inline float& lane(Lanes& v, int c) { return reinterpret_cast<float*>(&v)[c]; }
inline float lane(const float& v, int) { return v; }
inline float lane(const Lanes& v, int c) { return v[c]; }

template <typename T>
struct Section {
    using Value = T;
    T b0{}, b1{}, b2{}, a1{}, a2{};
    T x0{}, x1{}, x2{}, y1{}, y2{};

    static Section load(const Biquad& f, int slots) {
        Section s;
        for (int c = 0; c < slots; ++c) {
            lane(s.b0, c) = f.b[c][0];
            lane(s.b1, c) = f.b[c][1];
            lane(s.b2, c) = f.b[c][2];
            lane(s.a1, c) = f.a[c][0];
            lane(s.a2, c) = f.a[c][1];
            lane(s.x0, c) = f.x[c][0];
            lane(s.x1, c) = f.x[c][1];
            lane(s.x2, c) = f.x[c][2];
            lane(s.y1, c) = f.y[c][0];
            lane(s.y2, c) = f.y[c][1];
        }
        return s;
    }

    void save(Biquad& f, int slots) const {
        for (int c = 0; c < slots; ++c) {
            f.x[c][0] = lane(x0, c);
            f.x[c][1] = lane(x1, c);
            f.x[c][2] = lane(x2, c);
            f.y[c][0] = lane(y1, c);
            f.y[c][1] = lane(y2, c);
        }
    }

    // Shifts x into the input history and returns the output limited to the
    // 16-bit range (NaN passes through; the integer conversions map it to 0).
    // The terms are summed left to right in single precision, in exactly this
    // order: b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]. Float
    // addition is not associative, and in a near-unstable filter any other
    // order moves the output by whole sample steps.
    T step(T x) {
        x2 = x1;
        x1 = x0;
        x0 = x;
        const T y = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;  // the history keeps the unlimited value
        const T top = y > 32767.0f ? T{} + 32767.0f : y;
        return top < -32768.0f ? T{} - 32768.0f : top;
    }
};

template <int Channels>
using SectionFor = Section<std::conditional_t<Channels == 1, float, Lanes>>;

// Moves one channel slot into lane 0, so that one channel's samples can run
// through the same code as whole frames.
Biquad slot_view(Biquad f, int slot, float (&b)[kSlots][3], float (&a)[kSlots][2],
                 float (&x)[kSlots][3], float (&y)[kSlots][2]) {
    std::copy(f.b[slot], f.b[slot] + 3, b[0]);
    std::copy(f.a[slot], f.a[slot] + 2, a[0]);
    std::copy(f.x[slot], f.x[slot] + 3, x[0]);
    std::copy(f.y[slot], f.y[slot] + 2, y[0]);
    return {b, a, x, y};
}

int run_data(Biquad f, float* samples, int count, int channel) {
    if (samples == nullptr || count <= 0 || channel < 0 || channel >= kSlots) return 0;
    float b[kSlots][3], a[kSlots][2], x[kSlots][3], y[kSlots][2];
    Biquad one = slot_view(f, channel, b, a, x, y);
    Section<float> s = Section<float>::load(one, 1);
    for (int i = 0; i < count; ++i) {
        const float v = s.step(samples[i]);
        samples[i] = v == v ? v : 0.0f;
    }
    s.save(one, 1);
    std::copy(x[0], x[0] + 3, f.x[channel]);
    std::copy(y[0], y[0] + 2, f.y[channel]);
    return 0;
}

// Samples of one frame to and from the lanes, on the 16-bit scale. 16-bit
// samples convert with saturation, truncating toward zero; NaN becomes 0.
template <int Channels>
auto load_frame_s16(const unsigned char* p) {
#if defined(__SSE2__)
    if constexpr (Channels == 2) {
        int32_t pair;
        std::memcpy(&pair, p, 4);
        const __m128i words = _mm_cvtsi32_si128(pair);
        return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16));
    }
#endif
    typename SectionFor<Channels>::Value v{};
    for (int c = 0; c < Channels; ++c) lane(v, c) = static_cast<float>(load_s16(p + 2 * c));
    return v;
}

template <int Channels, typename T>
void store_frame_s16(unsigned char* p, T v) {
#if defined(__SSE2__)
    if constexpr (Channels == 2) {
        const __m128 ordered = _mm_cmpord_ps(v, v);
        const __m128i ints = _mm_cvttps_epi32(_mm_and_ps(v, ordered));
        const int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(ints, ints));
        std::memcpy(p, &pair, 4);
        return;
    }
#endif
    for (int c = 0; c < Channels; ++c) store_s16(p + 2 * c, float_to_s16(lane(v, c)));
}

// Filters whole frames of an interleaved buffer in place, all channels of a
// frame at once. Samples are lifted to the 16-bit scale (8-bit b becomes
// (b - 128) * 256) and written back in the buffer's format after the filter,
// so 8-bit data is re-quantised by every filter call.
template <int Channels, bool Wide>
void run_frames(Biquad& f, unsigned char* data, int frames) {
    SectionFor<Channels> sec = SectionFor<Channels>::load(f, Channels);
    for (int i = 0; i < frames; ++i) {
        if constexpr (Wide) {
            unsigned char* p = data + 2L * i * Channels;
            store_frame_s16<Channels>(p, sec.step(load_frame_s16<Channels>(p)));
        } else {
            unsigned char* p = data + static_cast<long>(i) * Channels;
            typename SectionFor<Channels>::Value in{};
            for (int c = 0; c < Channels; ++c) lane(in, c) = u8_to_float(p[c]);
            const auto out = sec.step(in);
            for (int c = 0; c < Channels; ++c) p[c] = float_to_u8(lane(out, c));
        }
    }
    sec.save(f, Channels);
}

template <bool Wide>
void run_frames(Biquad& f, unsigned char* data, int frames, int channels) {
    switch (channels) {
        case 1: return run_frames<1, Wide>(f, data, frames);
        case 2: return run_frames<2, Wide>(f, data, frames);
        case 3: return run_frames<3, Wide>(f, data, frames);
    }
}

// Trailing bytes that do not form a whole frame stay untouched. Buffers of
// any length are filtered in one pass; nothing is allocated.
int run_buffer(Biquad f, unsigned char* data, int bytes, int channels, int bits) {
    if (data == nullptr || bytes <= 0 || channels <= 0 || channels > kSlots) return 0;
    const bool wide = bits > 8;
    const int frames = (wide ? bytes / 2 : bytes) / channels;
    if (wide) {
        run_frames<true>(f, data, frames, channels);
    } else {
        run_frames<false>(f, data, frames, channels);
    }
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

// Band-, low- and high-pass filters built from cascaded first-order
// sections: each section is a leaky differentiator u[n] = u[n-1] * (1 - k) +
// (x[n] - x[n-1]), k = 2 pi f / rate, whose output is the high-pass form and
// whose complement x - u is the low-pass form.
#include "sample_io.h"
#include "vexapcmchange.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

using namespace vexa::pcm;

constexpr int kSlots = 2;
constexpr int kMaxSections = 10;
constexpr double kTwoPi = 6.2831854;   // the value the filters were tuned with

enum class Form { kHighPass = 0, kLowPass = 1 };

void setup_bank(PassBank& bank, int order, int f, int rate, int scale) {
    bank.order = order;
    bank.gain = 1.0;
    std::fill(std::begin(bank.state), std::end(bank.state), 0.0);
    std::fill(std::begin(bank.previous), std::end(bank.previous), 0.0);
    std::fill(std::begin(bank.spare), std::end(bank.spare), 0.0);
    bank.scale = 1000.0;
    bank.time_constant = 1.0 / (static_cast<double>(scale) * f * 1000.0 * kTwoPi);
    bank.step = 0.001;
    bank.decay = (1.0 / (static_cast<double>(rate) * scale)) / bank.time_constant;
}

// Runs the cascade of one form over a channel's samples, in place.
void cascade(PassBank& bank, Form form, int slot, float* s, int n) {
    const int sections = static_cast<int>(std::min<double>(bank.order, kMaxSections));
    for (int section = 0; section < sections; ++section) {
        const int e = slot + 2 * static_cast<int>(form) + 4 * section;
        double state = bank.state[e];
        double previous = bank.previous[e];
        for (int i = 0; i < n; ++i) {
            const double x = s[i];
            const double d = x - previous;
            previous = x;
            state = state + (d - state * bank.decay) * bank.step;
            const double y = form == Form::kHighPass ? state * bank.scale : x - state * bank.scale;
            s[i] = static_cast<float>(y * bank.gain);
        }
        bank.state[e] = state;
        bank.previous[e] = previous;
    }
}

// Frames of one channel filtered per pass. Longer buffers are filtered in
// pieces of this size with the filter state carried over, which gives exactly
// the result of one long pass.
constexpr int kScratchFrames = 25600;

// Runs filter(channel, samples, count) over each channel of an interleaved
// PCM buffer in place. Each channel goes through a float scratch area on the
// 16-bit scale (8-bit b becomes (b - 128) * 256) and is written back in the
// buffer's format, so 8-bit data is re-quantised. bits > 8 means 16-bit.
// Does nothing for a null buffer, no bytes or channels outside 1..2;
// bytes that do not form a whole frame stay untouched. Allocates nothing.
template <typename Filter>
int run_buffer(unsigned char* data, int bytes, int channels, int bits, Filter&& filter) {
    if (data == nullptr || bytes <= 0 || channels <= 0 || channels > kSlots) return 0;
    const bool wide = bits > 8;
    const int frames = (wide ? bytes / 2 : bytes) / channels;
    const long stride = wide ? 2L * channels : channels;
    float scratch[kScratchFrames];
    for (int c = 0; c < channels; ++c) {
        for (int start = 0; start < frames; start += kScratchFrames) {
            const int n = std::min(kScratchFrames, frames - start);
            unsigned char* p = data + start * stride + (wide ? 2L * c : c);
            if (wide) {
                for (int i = 0; i < n; ++i) scratch[i] = static_cast<float>(load_s16(p + i * stride));
                filter(c, scratch, n);
                for (int i = 0; i < n; ++i) store_s16(p + i * stride, float_to_s16(scratch[i]));
            } else {
                for (int i = 0; i < n; ++i) scratch[i] = u8_to_float(p[i * stride]);
                filter(c, scratch, n);
                for (int i = 0; i < n; ++i) p[i * stride] = float_to_u8(scratch[i]);
            }
        }
    }
    return 0;
}

}  // namespace

int Cvexapcmchange::set_filter(int order, int f1_hz, int f2_hz, int rate, int scale) {
    if (rate <= 0 || scale == 0) return 0;
    order = std::clamp(order, 0, kMaxSections);
    m_f1 = f1_hz;
    m_f2 = f2_hz;
    m_rate = rate;
    setup_bank(m_hp_bank, order, f1_hz, rate, scale);
    setup_bank(m_lp_bank, order, f2_hz, rate, scale);
    return 0;
}

int Cvexapcmchange::bandfilter_data(unsigned char* data, int bytes, int channels, int bits) {
    return run_buffer(data, bytes, channels, bits, [this](int c, float* s, int n) {
        cascade(m_hp_bank, Form::kHighPass, c, s, n);
        if (m_f2 < m_rate / 3) cascade(m_lp_bank, Form::kLowPass, c, s, n);
        for (int i = 0; i < n; ++i) s[i] = std::clamp(s[i], -32768.0f, 32767.0f);
    });
}

int Cvexapcmchange::highpass_data(unsigned char* data, int bytes, int channels, int bits) {
    return run_buffer(data, bytes, channels, bits,
                      [this](int c, float* s, int n) { cascade(m_hp_bank, Form::kHighPass, c, s, n); });
}

int Cvexapcmchange::lowpass_data(unsigned char* data, int bytes, int channels, int bits) {
    return run_buffer(data, bytes, channels, bits,
                      [this](int c, float* s, int n) { cascade(m_hp_bank, Form::kLowPass, c, s, n); });
}

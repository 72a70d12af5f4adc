// Band-, low- and high-pass filters built from cascaded first-order
// sections: each section is a leaky differentiator u[n] = u[n-1] * (1 - k) +
// (x[n] - x[n-1]), k = 2 pi f / rate, whose output is the high-pass form and
// whose complement x - u is the low-pass form.
#include "sample_io.h"
#include "vexapcmchange.h"

#include <algorithm>
#include <iterator>
#include <cmath>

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

template <typename Filter>
int run_buffer(unsigned char* data, int bytes, int channels, int bits, Filter&& filter) {
    filter_interleaved(data, bytes, channels, bits, kSlots, filter);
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

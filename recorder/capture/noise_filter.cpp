/*
 * Runs the library's low-pass and then high-pass filter, both with resonance 0.8, in place on
 * captured buffers, once setup_noise_filter has designed them from the session variables.
 */
#include "noise_filter.h"

#include "session.h"

namespace vexa::capture {

Cvexapcmchange g_pcm;

namespace {
constexpr float kResonance = 0.8f;
}

void setup_noise_filter() {
    g_pcm.set_low_filter(g_lowPassCut, kResonance, g_sampleRate, g_channels);
    g_pcm.set_high_filter(g_highPassCut, kResonance, g_sampleRate, g_channels);
}

void filter_buffer(unsigned char* data, int bytes) {
    g_pcm.low_filter_data(data, bytes, g_channels, g_bitsPerSample);
    g_pcm.high_filter_data(data, bytes, g_channels, g_bitsPerSample);
}

}  // namespace vexa::capture

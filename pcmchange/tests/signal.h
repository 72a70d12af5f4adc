// Test signals and measurements on interleaved PCM byte buffers.
#ifndef VEXAPCMCHANGE_TESTS_SIGNAL_H
#define VEXAPCMCHANGE_TESTS_SIGNAL_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vexa::test {

using Bytes = std::vector<unsigned char>;

// Reads sample number `sample` as signed 16-bit little-endian: low byte plus high byte shifted by
// 8, passed through uint16_t so that bytes 0xFF 0xFF read back as -1, not 65535.
inline int s16_at(const Bytes& b, size_t sample) {
    return static_cast<int16_t>(static_cast<uint16_t>(b[2 * sample] | (b[2 * sample + 1] << 8)));
}

// Keeps only the low 16 bits of v, so values outside -32768..32767 wrap: 40000 is stored as 0x9C40
// and reads back as -25536.
inline void put_s16(Bytes& b, size_t sample, int v) {
    b[2 * sample] = static_cast<unsigned char>(v & 0xff);
    b[2 * sample + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
}

inline Bytes s16_buffer(const std::vector<int>& samples) {
    Bytes b(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) put_s16(b, i, samples[i]);
    return b;
}

// A sine of `amplitude` (on the 16-bit scale) in every channel, as 8-bit or
// 16-bit interleaved PCM.
inline Bytes sine(double freq, int rate, int frames, int channels, int bits, double amplitude) {
    const double kPi = 3.141592653589793;
    // One byte per sample unless bits is 16, so any bits other than 16 takes the 8-bit path below.
    Bytes b(static_cast<size_t>(frames) * channels * (bits / 8));
    for (int i = 0; i < frames; ++i) {
        // The phase depends only on the frame index, so every channel of a frame gets the same
        // value.
        const double v = amplitude * std::sin(2.0 * kPi * freq * i / rate);
        for (int c = 0; c < channels; ++c) {
            const size_t s = static_cast<size_t>(i) * channels + c;
            if (bits == 16) {
                put_s16(b, s, static_cast<int>(std::lround(v)));
            } else {
                // Scales the 16-bit value down by 256 and shifts it to unsigned: a peak of 16384
                // becomes 64 above the midpoint, byte 192.
                b[s] = static_cast<unsigned char>(std::lround(v / 256.0) + 128);
            }
        }
    }
    return b;
}

inline Bytes noise16(size_t samples, unsigned seed, int amplitude = 20000) {
    // A fixed seed reproduces the same buffer, with values drawn uniformly from -amplitude to
    // amplitude inclusive.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(-amplitude, amplitude);
    Bytes b(samples * 2);
    for (size_t i = 0; i < samples; ++i) put_s16(b, i, dist(gen));
    return b;
}

// RMS of one channel over frames [from, frames), on the 16-bit scale.
inline double rms(const Bytes& b, int channels, int bits, int channel, int from) {
    const size_t samples = bits == 16 ? b.size() / 2 : b.size();
    // Integer division drops a trailing odd byte and any partial frame.
    const size_t frames = samples / channels;
    double sum = 0.0;
    size_t n = 0;
    for (size_t f = static_cast<size_t>(from); f < frames; ++f, ++n) {
        const size_t s = f * channels + channel;
        // 8-bit samples are lifted to the 16-bit scale, so byte 192 reads as 16384.
        const double v = bits == 16 ? s16_at(b, s) : (b[s] - 128) * 256.0;
        sum += v * v;
    }
    // When from is at or past the last whole frame, no frames are read and the result is 0 rather
    // than a division by zero.
    return n ? std::sqrt(sum / n) : 0.0;
}

// A ratio of 0.5 gives about -6.02; a ratio of 0 gives minus infinity.
inline double db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace vexa::test

#endif

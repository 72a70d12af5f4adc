// Internal sample access for the library: little-endian 16-bit loads and
// stores on byte buffers of any alignment, and float-to-integer conversions
// that are defined for every input (NaN, infinities and values past the
// integer range saturate instead of invoking undefined behaviour).
#ifndef VEXAPCMCHANGE_SAMPLE_IO_H
#define VEXAPCMCHANGE_SAMPLE_IO_H

#include <algorithm>
#include <cstdint>

namespace vexa::pcm {

inline int load_s16(const unsigned char* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void store_s16(unsigned char* p, int v) {
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<unsigned char>(u & 0xff);
    p[1] = static_cast<unsigned char>(u >> 8);
}

inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Truncates toward zero after limiting v to [lo, hi]; NaN gives 0.
inline int trunc_saturate(double v, int lo, int hi) {
    if (!(v == v)) return 0;
    if (v <= lo) return lo;
    if (v >= hi) return hi;
    return static_cast<int>(v);
}

inline int float_to_s16(float v) { return trunc_saturate(v, -32768, 32767); }

// A float on the 16-bit scale back to an unsigned 8-bit sample:
// truncate, divide by 256 truncating toward zero, add 128, clamp to 0..255.
inline unsigned char float_to_u8(float v) {
    const int t = trunc_saturate(v, -65536, 65536);
    return static_cast<unsigned char>(clamp_int(t / 256 + 128, 0, 255));
}

inline float u8_to_float(unsigned char b) { return static_cast<float>((b - 128) * 256); }

// Frames of one channel filtered per pass. Longer buffers are filtered in
// pieces of this size with the filter state carried over, which gives exactly
// the result of one long pass.
constexpr int kScratchFrames = 25600;

// Runs filter(channel, samples, count) over each channel of an interleaved
// PCM buffer in place. Each channel goes through a float scratch area on the
// 16-bit scale (8-bit b becomes (b - 128) * 256) and is written back in the
// buffer's format, so 8-bit data is re-quantised. bits > 8 means 16-bit.
// Does nothing for a null buffer, no bytes or channels outside 1..max_channels;
// bytes that do not form a whole frame stay untouched. Allocates nothing.
template <typename Filter>
void filter_interleaved(unsigned char* data, int bytes, int channels, int bits, int max_channels,
                        Filter&& filter) {
    if (data == nullptr || bytes <= 0 || channels <= 0 || channels > max_channels) return;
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
}

}  // namespace vexa::pcm

#endif

// Internal sample access for the library: little-endian 16-bit loads and
// stores on byte buffers of any alignment, and float-to-integer conversions
// that are defined for every input (NaN, infinities and values past the
// integer range saturate instead of invoking undefined behaviour).
#ifndef VEXAPCMCHANGE_SAMPLE_IO_H
#define VEXAPCMCHANGE_SAMPLE_IO_H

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

// Rounds to the nearest integer (halves up) after limiting v to [lo, hi];
// NaN gives 0.
inline int round_saturate(double v, int lo, int hi) {
    if (!(v == v)) return 0;
    if (v <= lo) return lo;
    if (v >= hi) return hi;
    const int t = static_cast<int>(v);  // toward zero
    const double rest = v - t;
    return rest >= 0.5 ? t + 1 : (rest < -0.5 ? t - 1 : t);
}

inline int float_to_s16(float v) { return trunc_saturate(v, -32768, 32767); }

// A float on the 16-bit scale back to an unsigned 8-bit sample:
// truncate, divide by 256 truncating toward zero, add 128, clamp to 0..255.
inline unsigned char float_to_u8(float v) {
    const int t = trunc_saturate(v, -65536, 65536);
    return static_cast<unsigned char>(clamp_int(t / 256 + 128, 0, 255));
}

inline float u8_to_float(unsigned char b) { return static_cast<float>((b - 128) * 256); }

}  // namespace vexa::pcm

#endif

// The library's sample rules in one place: mixing two samples into one, and
// moving one sample between 8 and 16 bits. The conversions (pcm_combine,
// pcm_chchange, pcm_bitchange) and the converter's output stage all use
// these, so a stereo-to-mono or bit change gives the same result whichever
// path it takes. Internal to the library.
//
// 8-bit samples are unsigned with 128 as silence; 16-bit samples signed.
#ifndef VEXAPCMCHANGE_MIX_RULES_H
#define VEXAPCMCHANGE_MIX_RULES_H

#include "sample_io.h"

namespace vexa::pcm {

// Mixing rule on centred values with x = 2^(bits - 1): two negative values
// combine as a + b + ab / (x - 1), anything else as a + b - ab / x (integer
// division truncating toward zero). The result saturates to -x .. x - 1
// instead of wrapping around.
inline int mix_centred(int a, int b, int x) {
    const long long ab = static_cast<long long>(a) * b;
    const long long r = (a < 0 && b < 0) ? a + b + ab / (x - 1) : a + b - ab / x;
    return static_cast<int>(r < -x ? -x : (r > x - 1 ? x - 1 : r));
}

// 16-bit mixing rule.
inline int mix16(int a, int b) { return mix_centred(a, b, 32768); }

// 8-bit mixing rule, on unsigned samples mixed around their silence value
// 128, so that mixing a sample with silence leaves it unchanged and two
// silences stay silence.
inline unsigned char mix8(int a, int b) {
    return static_cast<unsigned char>(mix_centred(a - 128, b - 128, 128) + 128);
}

// 8-bit b to 16 bits: (b - 128) * 256.
inline int u8_to_s16(int b) { return (b - 128) * 256; }

// 16-bit v to 8 bits: v / 256 truncating toward zero, + 128, clamped.
inline unsigned char s16_to_u8(int v) {
    return static_cast<unsigned char>(clamp_int(v / 256 + 128, 0, 255));
}

}  // namespace vexa::pcm

#endif

// The converter's inner loop: one output sample of one polyphase row.
// Internal to the library.
#ifndef VEXAPCMCHANGE_CONVOLVE_H
#define VEXAPCMCHANGE_CONVOLVE_H

namespace vexa::pcm {

// Returns sum over j < n of taps[j] * x[j], in double precision; n must be a
// multiple of 4. Products of float-valued taps and float samples are exact in
// double, so the result differs from a sequential sum only by the order of
// the additions. Uses AVX2 and FMA where the processor has them. Reads
// nothing outside taps[0..n) and x[0..n).
double dot4(const double* taps, const float* x, int n);

// The implementation dot4 runs on this processor, to call without the
// indirection in a tight loop.
using Dot4Fn = double (*)(const double* taps, const float* x, int n);
Dot4Fn dot4_function();

inline int round_up4(int n) { return (n + 3) & ~3; }

}  // namespace vexa::pcm

#endif

// The converter's inner loop: the dot product of a reversed polyphase row
// with the input frame, for one or two interleaved channels at once.
// Internal to the library.
#ifndef VEXAPCMCHANGE_CONVOLVE_H
#define VEXAPCMCHANGE_CONVOLVE_H

namespace vexa::pcm {

// Four partial sums of taps[j] * x[j] over j < n, lane k summing the j with
// j % 4 == k; n must be a multiple of 4. For one channel the total is the
// sum of the four lanes; for two interleaved channels (taps given twice
// each) lanes 0 and 2 sum the first channel, lanes 1 and 3 the second.
// Taps and samples hold float values, so their products are exact in double
// and the totals differ from a sequential sum only by the order of the
// additions.
// Uses AVX2 and FMA where the processor has them. Reads nothing outside
// taps[0..n) and x[0..n).
struct Lanes4 {
    double lane[4];
};
Lanes4 dot4(const double* taps, const double* x, int n);

// Two such products of the same length at once, interleaved, which keeps
// more of the processor busy than two calls would.
void dot4_pair(const double* taps_a, const double* x_a, const double* taps_b, const double* x_b,
               int n, Lanes4* a, Lanes4* b);

// The implementations this processor runs, to call without the indirection
// in a tight loop.
using Dot4Fn = Lanes4 (*)(const double*, const double*, int);
using Dot4PairFn = void (*)(const double*, const double*, const double*, const double*, int, Lanes4*,
                            Lanes4*);
Dot4Fn dot4_function();
Dot4PairFn dot4_pair_function();

inline int round_up4(int n) { return (n + 3) & ~3; }

}  // namespace vexa::pcm

#endif

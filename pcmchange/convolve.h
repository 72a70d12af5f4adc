// The converter's inner loop: one output frame, for one or two interleaved
// channels, from the dot products of reversed polyphase rows with the input
// frame. Internal to the library.
//
// A row holds its taps reversed, each repeated once per channel; x points at
// the interleaved samples the row's first tap multiplies. n (the length of
// both, in doubles) is a multiple of 4. Taps and samples hold float values,
// so every product is exact in double; the sums differ from a sequential sum
// only by the order of the additions. Nothing outside taps[0..n) and
// x[0..n) is read.
#ifndef VEXAPCMCHANGE_CONVOLVE_H
#define VEXAPCMCHANGE_CONVOLVE_H

namespace vexa::pcm {

struct OutputKernels {
    // out[ch] = the product of one row, rounded to float.
    void (*phase)(const double* taps, const double* x, int n, int channels, float* out);
    // y0 and y1 = the products of two rows of the same length, each rounded
    // to float; out[ch] = y1 * f + (1 - f) * y0, computed in double and
    // rounded to float.
    void (*between)(const double* taps0, const double* x0, const double* taps1, const double* x1,
                    int n, double f, int channels, float* out);
};

// The kernels this processor runs best: AVX2 and FMA where it has them.
const OutputKernels& output_kernels();
// The plain kernels, for any processor.
const OutputKernels& plain_output_kernels();

inline int round_up4(int n) { return (n + 3) & ~3; }

}  // namespace vexa::pcm

#endif

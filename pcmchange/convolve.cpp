// The AVX2 kernels are compiled for that instruction set alone and chosen at
// run time, so the library still runs on any x86-64 processor. Their fused
// multiply-adds round exactly as a multiply followed by an add does, because
// every product is exact.
#include "convolve.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vexa::pcm {

namespace {

// The four lane sums of a product to the channels' totals: lanes 0 and 2
// hold the first channel of a stereo pair, lanes 1 and 3 the second; a mono
// total adds the two.
void totals(double l0, double l1, double l2, double l3, int channels, double* sum) {
    // In mono every lane holds the same channel, so the two pair sums are added together into one
    // total.
    if (channels == 1) {
        sum[0] = (l0 + l2) + (l1 + l3);
    } else {
        sum[0] = l0 + l2;
        sum[1] = l1 + l3;
    }
}

// Each product is rounded to float before blending, and the blend itself runs in double; for
// example, y0 = 1, y1 = 3 and f = 0.25 give 0.75 + 0.75 = 1.5.
void interpolate(const double (&s0)[2], const double (&s1)[2], double f, int channels, float* out) {
    // Runs once for mono and twice for any other channel count, matching the one or two totals
    // that totals writes.
    for (int ch = 0; ch < (channels == 1 ? 1 : 2); ++ch) {
        const float y0 = static_cast<float>(s0[ch]);
        const float y1 = static_cast<float>(s1[ch]);
        out[ch] = static_cast<float>(y1 * f + (1.0 - f) * y0);
    }
}

void plain_product(const double* taps, const double* x, int n, int channels, double* sum) {
    double l[4] = {0, 0, 0, 0};
    // The loop needs n to be a multiple of 4, because each pass reads four whole values; element j
    // + k goes to lane k. With stereo and n = 8, lane 0 gets taps[0]*x[0] + taps[4]*x[4], both
    // samples of the first channel.
    for (int j = 0; j < n; j += 4)
        for (int k = 0; k < 4; ++k) l[k] += taps[j + k] * x[j + k];
    totals(l[0], l[1], l[2], l[3], channels, sum);
}

void plain_phase(const double* taps, const double* x, int n, int channels, float* out) {
    double sum[2] = {0, 0};
    plain_product(taps, x, n, channels, sum);
    for (int ch = 0; ch < (channels == 1 ? 1 : 2); ++ch) out[ch] = static_cast<float>(sum[ch]);
}

void plain_between(const double* t0, const double* x0, const double* t1, const double* x1, int n, double f,
                   int channels, float* out) {
    double s0[2] = {0, 0}, s1[2] = {0, 0};
    plain_product(t0, x0, n, channels, s0);
    plain_product(t1, x1, n, channels, s1);
    interpolate(s0, s1, f, channels, out);
}

#if defined(__x86_64__)
// Adds four products taps[j..j+3] * x[j..j+3] into acc, using unaligned loads because rows and
// frames need not be 32-byte aligned.
#define VEXA_DOT_STEP(acc, t, x, j) acc = _mm256_fmadd_pd(_mm256_loadu_pd((t) + (j)), _mm256_loadu_pd((x) + (j)), acc)

__attribute__((target("avx2,fma")))
void avx2_totals(__m256d a, int channels, double* sum) {
    // _mm256_store_pd needs a 32-byte aligned target.
    alignas(32) double l[4];
    _mm256_store_pd(l, a);
    totals(l[0], l[1], l[2], l[3], channels, sum);
}

// Four independent sums per product keep the multiply-add units busy while
// each sum waits for its previous step.
__attribute__((target("avx2,fma")))
void avx2_phase(const double* taps, const double* x, int n, int channels, float* out) {
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
    int j = 0;
    // Since n is a multiple of 4, 0, 4, 8 or 12 doubles remain after this loop. For n = 28, one
    // pass ends at j = 16, and the three steps below then cover 16, 20 and 24; a3 is never needed
    // for the tail.
    for (; j + 16 <= n; j += 16) {
        VEXA_DOT_STEP(a0, taps, x, j);
        VEXA_DOT_STEP(a1, taps, x, j + 4);
        VEXA_DOT_STEP(a2, taps, x, j + 8);
        VEXA_DOT_STEP(a3, taps, x, j + 12);
    }
    if (j + 4 <= n) VEXA_DOT_STEP(a0, taps, x, j);
    if (j + 8 <= n) VEXA_DOT_STEP(a1, taps, x, j + 4);
    if (j + 12 <= n) VEXA_DOT_STEP(a2, taps, x, j + 8);
    double sum[2] = {0, 0};
    // The accumulators are added lane by lane, so lane k still holds only the channel that totals
    // expects there.
    avx2_totals(_mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)), channels, sum);
    for (int ch = 0; ch < (channels == 1 ? 1 : 2); ++ch) out[ch] = static_cast<float>(sum[ch]);
}

__attribute__((target("avx2,fma")))
void avx2_between(const double* ta, const double* xa, const double* tb, const double* xb, int n, double f,
                  int channels, float* out) {
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(),
            a3 = _mm256_setzero_pd();
    __m256d b0 = _mm256_setzero_pd(), b1 = _mm256_setzero_pd(), b2 = _mm256_setzero_pd(),
            b3 = _mm256_setzero_pd();
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        // Alternating the two rows gives eight independent accumulation chains, and each row keeps
        // its own four.
        VEXA_DOT_STEP(a0, ta, xa, j);
        VEXA_DOT_STEP(b0, tb, xb, j);
        VEXA_DOT_STEP(a1, ta, xa, j + 4);
        VEXA_DOT_STEP(b1, tb, xb, j + 4);
        VEXA_DOT_STEP(a2, ta, xa, j + 8);
        VEXA_DOT_STEP(b2, tb, xb, j + 8);
        VEXA_DOT_STEP(a3, ta, xa, j + 12);
        VEXA_DOT_STEP(b3, tb, xb, j + 12);
    }
    if (j + 4 <= n) {
        VEXA_DOT_STEP(a0, ta, xa, j);
        VEXA_DOT_STEP(b0, tb, xb, j);
    }
    if (j + 8 <= n) {
        VEXA_DOT_STEP(a1, ta, xa, j + 4);
        VEXA_DOT_STEP(b1, tb, xb, j + 4);
    }
    if (j + 12 <= n) {
        VEXA_DOT_STEP(a2, ta, xa, j + 8);
        VEXA_DOT_STEP(b2, tb, xb, j + 8);
    }
    double s0[2] = {0, 0}, s1[2] = {0, 0};
    // Both products are totalled separately, as two dot products, and only then blended, as
    // plain_between does.
    avx2_totals(_mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)), channels, s0);
    avx2_totals(_mm256_add_pd(_mm256_add_pd(b0, b1), _mm256_add_pd(b2, b3)), channels, s1);
    interpolate(s0, s1, f, channels, out);
}
#undef VEXA_DOT_STEP

bool has_avx2_fma() {
    // Initialises the processor feature data that the two checks below read.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

}  // namespace

const OutputKernels& plain_output_kernels() {
    static const OutputKernels plain{plain_phase, plain_between};
    return plain;
}

const OutputKernels& output_kernels() {
#if defined(__x86_64__)
    static const OutputKernels avx2{avx2_phase, avx2_between};
    // The feature test runs on the first call only, and every later call returns the same kernel
    // set.
    static const OutputKernels& chosen = has_avx2_fma() ? avx2 : plain_output_kernels();
    return chosen;
#else
    // On other processors only the plain kernels exist.
    return plain_output_kernels();
#endif
}

}  // namespace vexa::pcm

// The AVX2 path is compiled for that instruction set alone and chosen at run
// time, so the library still runs on any x86-64 processor. Every product is
// exact (a float-valued double times a float), so a fused multiply-add rounds
// exactly as a multiply followed by an add does.
#include "convolve.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vexa::pcm {

namespace {

double dot4_generic(const double* taps, const float* x, int n) {
    double acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < n; j += 4)
        for (int k = 0; k < 4; ++k) acc[k] += taps[j + k] * static_cast<double>(x[j + k]);
    return (acc[0] + acc[2]) + (acc[1] + acc[3]);
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma")))
double dot4_avx2(const double* taps, const float* x, int n) {
    // Four independent sums keep the multiply-add units busy while each sum
    // waits for its previous step.
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
#define VEXA_DOT_STEP(acc, j) \
    acc = _mm256_fmadd_pd(_mm256_loadu_pd(taps + (j)), _mm256_cvtps_pd(_mm_loadu_ps(x + (j))), acc)
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        VEXA_DOT_STEP(a0, j);
        VEXA_DOT_STEP(a1, j + 4);
        VEXA_DOT_STEP(a2, j + 8);
        VEXA_DOT_STEP(a3, j + 12);
    }
    if (j + 4 <= n) VEXA_DOT_STEP(a0, j);
    if (j + 8 <= n) VEXA_DOT_STEP(a1, j + 4);
    if (j + 12 <= n) VEXA_DOT_STEP(a2, j + 8);
#undef VEXA_DOT_STEP
    const __m256d s = _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3));
    const __m128d lo = _mm256_castpd256_pd128(s);
    const __m128d hi = _mm256_extractf128_pd(s, 1);
    const __m128d pair = _mm_add_pd(lo, hi);
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}
#endif

Dot4Fn choose_dot() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return dot4_avx2;
#endif
    return dot4_generic;
}

}  // namespace

Dot4Fn dot4_function() {
    static const Dot4Fn chosen = choose_dot();
    return chosen;
}

double dot4(const double* taps, const float* x, int n) { return dot4_function()(taps, x, n); }

}  // namespace vexa::pcm

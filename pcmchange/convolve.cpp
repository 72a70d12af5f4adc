// The AVX2 path is compiled for that instruction set alone and chosen at run
// time, so the library still runs on any x86-64 processor. Every product is
// exact (two float values held as doubles), so a fused multiply-add rounds
// exactly as a multiply followed by an add does.
#include "convolve.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vexa::pcm {

namespace {

Lanes4 dot4_generic(const double* taps, const double* x, int n) {
    Lanes4 r = {{0, 0, 0, 0}};
    for (int j = 0; j < n; j += 4)
        for (int k = 0; k < 4; ++k) r.lane[k] += taps[j + k] * x[j + k];
    return r;
}

void dot4_pair_generic(const double* ta, const double* xa, const double* tb, const double* xb, int n,
                       Lanes4* a, Lanes4* b) {
    *a = dot4_generic(ta, xa, n);
    *b = dot4_generic(tb, xb, n);
}

#if defined(__x86_64__)
#define VEXA_DOT_STEP(acc, t, x, j) \
    acc = _mm256_fmadd_pd(_mm256_loadu_pd((t) + (j)), _mm256_loadu_pd((x) + (j)), acc)

// Four independent sums per product keep the multiply-add units busy while
// each sum waits for its previous step.
__attribute__((target("avx2,fma")))
Lanes4 dot4_avx2(const double* taps, const double* x, int n) {
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        VEXA_DOT_STEP(a0, taps, x, j);
        VEXA_DOT_STEP(a1, taps, x, j + 4);
        VEXA_DOT_STEP(a2, taps, x, j + 8);
        VEXA_DOT_STEP(a3, taps, x, j + 12);
    }
    if (j + 4 <= n) VEXA_DOT_STEP(a0, taps, x, j);
    if (j + 8 <= n) VEXA_DOT_STEP(a1, taps, x, j + 4);
    if (j + 12 <= n) VEXA_DOT_STEP(a2, taps, x, j + 8);
    Lanes4 r;
    _mm256_storeu_pd(r.lane, _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)));
    return r;
}

__attribute__((target("avx2,fma")))
void dot4_pair_avx2(const double* ta, const double* xa, const double* tb, const double* xb, int n,
                    Lanes4* a, Lanes4* b) {
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(),
            a3 = _mm256_setzero_pd();
    __m256d b0 = _mm256_setzero_pd(), b1 = _mm256_setzero_pd(), b2 = _mm256_setzero_pd(),
            b3 = _mm256_setzero_pd();
    int j = 0;
    for (; j + 16 <= n; j += 16) {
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
    _mm256_storeu_pd(a->lane, _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)));
    _mm256_storeu_pd(b->lane, _mm256_add_pd(_mm256_add_pd(b0, b1), _mm256_add_pd(b2, b3)));
}
#undef VEXA_DOT_STEP
#endif

bool has_avx2_fma() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

}  // namespace

Dot4Fn dot4_function() {
#if defined(__x86_64__)
    static const Dot4Fn chosen = has_avx2_fma() ? dot4_avx2 : dot4_generic;
#else
    static const Dot4Fn chosen = dot4_generic;
#endif
    return chosen;
}

Dot4PairFn dot4_pair_function() {
#if defined(__x86_64__)
    static const Dot4PairFn chosen = has_avx2_fma() ? dot4_pair_avx2 : dot4_pair_generic;
#else
    static const Dot4PairFn chosen = dot4_pair_generic;
#endif
    return chosen;
}

Lanes4 dot4(const double* taps, const double* x, int n) { return dot4_function()(taps, x, n); }

void dot4_pair(const double* taps_a, const double* x_a, const double* taps_b, const double* x_b,
               int n, Lanes4* a, Lanes4* b) {
    dot4_pair_function()(taps_a, x_a, taps_b, x_b, n, a, b);
}

}  // namespace vexa::pcm

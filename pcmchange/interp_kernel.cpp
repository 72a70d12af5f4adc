// interpolate_block compiled twice from one body: with plain instructions for
// any processor, and with AVX2 and FMA, chosen at run time where the
// processor has them. The library is built without floating-point
// contraction, so outside the explicit multiply-adds both compile the same
// arithmetic; the multiply-adds themselves round as a multiply and an add
// would, because every product is exact.
#include "interp_kernel.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vexa::pcm {

// Four doubles passed by value between inlined helpers of this file only:
// the note that such values travel differently without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace plain {

typedef double Vec __attribute__((vector_size(32)));

inline Vec zero() { return Vec{0, 0, 0, 0}; }
inline Vec load(const double* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline Vec madd(Vec acc, Vec a, Vec b) { return acc + a * b; }

#include "interp_kernel_body.inc"

}  // namespace plain

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2 {

typedef __m256d Vec;

inline Vec zero() { return _mm256_setzero_pd(); }
inline Vec load(const double* p) { return _mm256_loadu_pd(p); }
inline Vec madd(Vec acc, Vec a, Vec b) { return _mm256_fmadd_pd(a, b, acc); }

#include "interp_kernel_body.inc"

}  // namespace avx2
#pragma GCC pop_options

namespace {
bool has_avx2_fma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
}  // namespace
#endif

void interpolate_block_plain(const InterpBlock& block) { plain::interpolate(block); }

void interpolate_block(const InterpBlock& block) {
#if defined(__x86_64__)
    static const bool use_avx2 = has_avx2_fma();
    if (use_avx2) {
        avx2::interpolate(block);
        return;
    }
#endif
    plain::interpolate(block);
}

}  // namespace vexa::pcm

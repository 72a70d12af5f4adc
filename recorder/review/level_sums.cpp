// pair_sums compiled twice from one body: with 16-byte vectors for any
// processor, and with 32-byte AVX2 vectors, chosen at run time where the
// processor has AVX2. Both compute exact integer sums, so they agree to
// the last bit.
#include "level_sums.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vexa::review {

namespace plain {

typedef uint8_t U8v __attribute__((vector_size(16)));
typedef int8_t S8v __attribute__((vector_size(16)));
typedef uint16_t U16v __attribute__((vector_size(16)));
typedef int16_t S16v __attribute__((vector_size(16)));
typedef uint32_t U32v __attribute__((vector_size(16)));

#include "level_sums_body.inc"

}  // namespace plain

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {

typedef uint8_t U8v __attribute__((vector_size(32)));
typedef int8_t S8v __attribute__((vector_size(32)));
typedef uint16_t U16v __attribute__((vector_size(32)));
typedef int16_t S16v __attribute__((vector_size(32)));
typedef uint32_t U32v __attribute__((vector_size(32)));

#include "level_sums_body.inc"

}  // namespace avx2
#pragma GCC pop_options

namespace {
bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
}  // namespace
#endif

PairSums pair_sums_plain(const unsigned char* data, uint32_t samples, int32_t bits) {
    return plain::sums(data, samples, bits);
}

PairSums pair_sums(const unsigned char* data, uint32_t samples, int32_t bits) {
#if defined(__x86_64__)
    static const bool use_avx2 = has_avx2();
    if (use_avx2) return avx2::sums(data, samples, bits);
#endif
    return plain::sums(data, samples, bits);
}

}  // namespace vexa::review

// The inner loop of the level table: sums of absolute sample values over one
// column, in vector lanes. Internal to vexa_review_core.
//
// Samples are summed as pairs of neighbours: the even samples (counted from
// `data`) and the odd ones go to separate sums, so for a stereo column that
// starts on a frame the even sum is the left channel and the odd sum the
// right one; for mono the two sums add up. 16-bit samples are signed
// little-endian (|-32768| = 32768); 8-bit samples unsigned, each counting
// as |sample - 128|.
#ifndef VEXA_REVIEW_LEVEL_SUMS_H
#define VEXA_REVIEW_LEVEL_SUMS_H

#include <cstdint>

namespace vexa::review {

struct PairSums {
    uint64_t even = 0;
    uint64_t odd = 0;
};

// `samples` samples of `bits` (8 or 16) bits at `data`, any alignment. Uses
// AVX2 where the processor has it. Allocates nothing.
PairSums pair_sums(const unsigned char* data, uint32_t samples, int32_t bits);
// The same with the instructions every x86-64 (or other) processor has.
PairSums pair_sums_plain(const unsigned char* data, uint32_t samples, int32_t bits);

}  // namespace vexa::review

#endif

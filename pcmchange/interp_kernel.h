// The converter's inner loop: one block of output frames, for one or two
// interleaved channels, interpolated between neighbouring polyphase rows.
// Internal to the library.
//
// Every row holds its taps reversed, as doubles, each repeated once per
// channel, and padded in front with zeros to a multiple of 4 taps; a row is
// read forward together with the interleaved input frame, also held as
// doubles. Taps and samples hold float values, so every product is exact and
// the sums differ from sequential sums only by the order of the additions.
#ifndef VEXAPCMCHANGE_INTERP_KERNEL_H
#define VEXAPCMCHANGE_INTERP_KERNEL_H

#include "vexapcmchange.h"

namespace vexa::pcm {

struct InterpBlock {
    const double* x;  // interleaved input frame; frame k starts at x + k * channels
    float* y;         // interleaved output, frames * channels values
    int frames;
    int channels;     // 1 or 2
    Tval_T time;      // time of the first output; time.ti counts frames from x
    double step;      // time between outputs, in units of 1 / time.dn
    int phases;
    // Per phase 0..phases: the padded row, how many frames before the
    // newest sample its first tap lies, and the product's length in doubles.
    const double* const* rows;
    const int* reach_back;
    const int* length;
};

// For each output: u = fraction of the time * phases, ip = trunc(u),
// f = u - ip. On a phase (f within 1e-10 of a whole number) the output is
// that phase's product rounded to float; between phases it is
// y1 * f + (1 - f) * y0, y0 and y1 the two products each rounded to float.
// Uses AVX2 and FMA where the processor has them. Allocates nothing.
void interpolate_block(const InterpBlock& block);
// The same with plain instructions, for any processor.
void interpolate_block_plain(const InterpBlock& block);

inline int round_up4(int n) { return (n + 3) & ~3; }

}  // namespace vexa::pcm

#endif

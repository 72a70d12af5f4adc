// The live spectrum's Fourier transform: the choice of its length for a
// sample rate, and a forward real-input transform of that length with its
// output in half-complex order (r0, r1, ..., r(N/2), i((N+1)/2 - 1), ...,
// i1), unnormalised, in double precision.
#ifndef VEXA_DISPLAY_REAL_TRANSFORM_H
#define VEXA_DISPLAY_REAL_TRANSFORM_H

#include <cstdint>
#include <memory>

namespace vexa::display {

// Sample rates up to this one get no spectrum.
inline constexpr int32_t kLowestSpectrumRate = 2047;

// The transform length for a sample rate: base = rate / 8, divisor = the
// smallest i from base / 256 up to 1023 that divides base, size = base /
// divisor (at most 511). A base with no such divisor (a prime of 1024 or
// more) keeps the divisor and size of `previous`; size 0 means none.
struct FftLength {
    int32_t base = 0;
    int32_t divisor = 0;
    int32_t size = 0;
};
// rate > kLowestSpectrumRate.
FftLength choose_fft_length(int32_t rate, FftLength previous);

// A planned transform of one length; move-only. Planning takes a
// process-wide lock (the planner is not reentrant); run() takes none, so
// transforms of different objects may run on different threads at once.
class RealTransform {
public:
    explicit RealTransform(int32_t size);  // size >= 1
    ~RealTransform();
    RealTransform(RealTransform&&) noexcept;
    RealTransform& operator=(RealTransform&&) noexcept;
    RealTransform(const RealTransform&) = delete;
    RealTransform& operator=(const RealTransform&) = delete;

    int32_t size() const;
    // Transforms size() values from `in` into size() values at `out`.
    void run(const double* in, double* out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexa::display

#endif

/*
 * Picks a transform length from a sample rate and wraps one planned real-to-half-complex transform
 * of that length. Planning and plan destruction both go through one process-wide mutex. run()
 * copies the input into the plan's own aligned buffers, executes the plan, and copies the result
 * out.
 */
#include "real_transform.h"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <mutex>
#include <new>

namespace vexa::display {

FftLength choose_fft_length(int32_t rate, FftLength previous) {
    FftLength chosen = previous;
    chosen.base = rate / 8;
    // The search starts at base / 256 so the size stays small. For example, 44100 Hz gives base
    // 5512, and the first divisor from 21 up is 26, so the size is 212. If no divisor is found,
    // `previous` keeps its divisor and size.
    for (int32_t i = std::max(1, chosen.base / 256); i < 1024; ++i) {
        if (chosen.base % i == 0) {
            chosen.divisor = i;
            chosen.size = chosen.base / i;
            break;
        }
    }
    return chosen;
}

namespace {

std::mutex& planner_lock() {
    static std::mutex lock;
    return lock;
}

// Destroying a plan takes the same planner lock as creating one, so the two never overlap.
struct PlanDeleter {
    void operator()(fftw_plan_s* plan) const {
        std::lock_guard lock(planner_lock());
        fftw_destroy_plan(plan);
    }
};

struct BufferDeleter {
    void operator()(double* buffer) const { fftw_free(buffer); }
};

using Buffer = std::unique_ptr<double[], BufferDeleter>;

// A null from fftw_malloc becomes bad_alloc, so Impl's constructor fails as a whole.
Buffer make_buffer(int32_t size) {
    auto* p = static_cast<double*>(fftw_malloc(sizeof(double) * static_cast<size_t>(size)));
    if (p == nullptr) throw std::bad_alloc();
    return Buffer(p);
}

}  // namespace

// The plan is made on its own aligned buffers and always run on them, so
// its alignment assumptions always hold.
struct RealTransform::Impl {
    int32_t size;
    Buffer in;
    Buffer out;
    std::unique_ptr<fftw_plan_s, PlanDeleter> plan;

    explicit Impl(int32_t n) : size(n), in(make_buffer(n)), out(make_buffer(n)) {
        std::lock_guard lock(planner_lock());
        plan.reset(fftw_plan_r2r_1d(n, in.get(), out.get(), FFTW_R2HC, FFTW_ESTIMATE));
        if (!plan) throw std::bad_alloc();
    }
};

RealTransform::RealTransform(int32_t size) : impl_(std::make_unique<Impl>(size)) { assert(size >= 1); }
RealTransform::~RealTransform() = default;
RealTransform::RealTransform(RealTransform&&) noexcept = default;
RealTransform& RealTransform::operator=(RealTransform&&) noexcept = default;

int32_t RealTransform::size() const { return impl_->size; }

void RealTransform::run(const double* in, double* out) {
    Impl& t = *impl_;
    std::copy_n(in, t.size, t.in.get());
    fftw_execute(t.plan.get());
    std::copy_n(t.out.get(), t.size, out);
}

}  // namespace vexa::display

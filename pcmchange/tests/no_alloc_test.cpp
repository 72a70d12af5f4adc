// The buffer-level filter calls run on the capture thread for every buffer:
// they must never allocate. This executable replaces the global allocation
// functions to count every allocation made while the filters run.
#include "signal.h"
#include "vexapcmchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vexa::test;

TEST(DataPath, FiltersAllocateNothing) {
    Cvexapcmchange pcm;
    pcm.set_low_filter(3200, 0.8f, 44100, 2);
    pcm.set_high_filter(300, 0.8f, 44100, 2);
    pcm.set_filter(4, 300, 3000, 44100, 1);
    Bytes b16 = noise16(30000 * 2, 1);  // longer than one scratch pass
    Bytes b8(4096, 100);
    const long before = g_allocations.load();
    for (int bits : {16, 8}) {
        Bytes& b = bits == 16 ? b16 : b8;
        const int bytes = static_cast<int>(b.size());
        pcm.low_filter_data(b.data(), bytes, 2, bits);
        pcm.high_filter_data(b.data(), bytes, 2, bits);
        pcm.bandfilter_data(b.data(), bytes, 2, bits);
        pcm.highpass_data(b.data(), bytes, 2, bits);
        pcm.lowpass_data(b.data(), bytes, 2, bits);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
}

}  // namespace

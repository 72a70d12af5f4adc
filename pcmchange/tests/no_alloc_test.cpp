// The buffer-level filter calls run on the capture thread for every buffer,
// and pcm_change runs per buffer of a stream: they must never allocate. This
// executable replaces the global allocation functions (and, outside the
// sanitizer build, which owns them, the C heap's) to count every allocation.
#include "signal.h"
#include "vexapcmchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Counts allocation calls from every thread; each test reads it before and after the measured
// calls and checks only the difference, so how many calls one allocation adds does not matter.
std::atomic<long> g_allocations{0};
}

#if !defined(__SANITIZE_ADDRESS__)
// The counting wrappers forward to glibc's underlying entry points; calling malloc, calloc or
// realloc from inside them would call the wrappers again.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
#endif

// Counts once here and, outside the sanitizer build, again inside std::malloc. A request for 0
// bytes asks for 1, so each call still gets a distinct pointer.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Releases are not counted, since the tests check only that nothing new is allocated.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vexa::test;

// The filters are designed before the snapshot, so any allocation made during set-up is not
// counted. Each of the five buffer-level calls then runs once at 16 bits and once at 8 bits.
TEST(DataPath, FiltersAllocateNothing) {
    Cvexapcmchange pcm;
    pcm.set_low_filter(3200, 0.8f, 44100, 2);
    pcm.set_high_filter(300, 0.8f, 44100, 2);
    pcm.set_filter(4, 300, 3000, 44100, 1);
    Bytes b16 = noise16(30000 * 2, 1);  // longer than one scratch pass
    Bytes b8(4096, 100);
    // Taken after both buffers exist, so only the filter calls fall inside the measured span.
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

// Both channel counts run on a fresh object. Set-up through pcm_init and pcm_setbit happens before
// the snapshot. The 40 calls alternate the last argument, so both of its settings are covered.
TEST(DataPath, ConverterAllocatesNothingAfterInit) {
    for (int channels : {1, 2}) {
        Cvexapcmchange pcm;
        pcm.pcm_init(160.0 / 147.0, 0, channels, 16);
        pcm.pcm_setbit(8);
        Bytes in = noise16(4096, 2);
        Bytes out(1 << 16);
        const long before = g_allocations.load();
        for (int i = 0; i < 40; ++i)
            pcm.pcm_change(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()), i % 2 == 0);
        EXPECT_EQ(g_allocations.load() - before, 0) << channels;
        // One more call's result plus m_fifo_fill must be positive, which shows the converter
        // produced or held data rather than passing the earlier check by doing nothing.
        EXPECT_GT(pcm.pcm_change(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()), true) +
                      pcm.m_fifo_fill,
                  0);
    }
}

}  // namespace

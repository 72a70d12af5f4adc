// The recorder's per-buffer noise filter: low_filter_data then
// high_filter_data on 4096-byte buffers of 16-bit stereo at 44100 Hz.
// Reports time per sample (one sample = one channel of one frame).
#include "vexapcmchange.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<unsigned char> noise_buffer(size_t bytes) {
    std::mt19937 gen(42);
    std::uniform_int_distribution<int> dist(-20000, 20000);
    std::vector<unsigned char> b(bytes);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const auto v = static_cast<uint16_t>(dist(gen));
        b[i] = static_cast<unsigned char>(v & 0xff);
        b[i + 1] = static_cast<unsigned char>(v >> 8);
    }
    return b;
}

void BM_NoiseFilter(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    constexpr int kBytes = 4096;
    Cvexapcmchange pcm;
    pcm.set_low_filter(3200, 0.8f, 44100, channels);
    pcm.set_high_filter(300, 0.8f, 44100, channels);
    const std::vector<unsigned char> source = noise_buffer(kBytes);
    std::vector<unsigned char> buffer = source;
    for (auto _ : state) {
        pcm.low_filter_data(buffer.data(), kBytes, channels, bits);
        pcm.high_filter_data(buffer.data(), kBytes, channels, bits);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    const double samples = bits > 8 ? kBytes / 2 : kBytes;
    // Printed with an SI prefix: "11.3n" is 11.3 ns per sample.
    state.counters["time_per_sample"] = benchmark::Counter(
        samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
}
BENCHMARK(BM_NoiseFilter)->ArgNames({"bits", "channels"})->Args({16, 2})->Args({16, 1})->Args({8, 1});

}  // namespace

BENCHMARK_MAIN();

// The sample-rate converter on 16-bit stereo: pcm_change fed with 4096-byte
// buffers, output collected into a buffer of the suggested size. Reports
// time per output frame and the inner convolution on its own.
#include "vexapcmchange.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Builds interleaved little-endian 16-bit PCM of a 1 kHz sine, with the same value in every
// channel. The buffer holds frames * channels * 2 bytes, so 44100 stereo frames take 176400 bytes.
std::vector<unsigned char> sine_s16(int frames, int channels, int rate) {
    std::vector<unsigned char> b(static_cast<size_t>(frames) * channels * 2);
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(16000.0 * std::sin(2 * 3.141592653589793 * 1000.0 * i / rate)));
        for (int c = 0; c < channels; ++c) {
            const size_t s = (static_cast<size_t>(i) * channels + c) * 2;
            // The low byte is stored first, so the byte layout is little-endian whatever the
            // host's byte order.
            b[s] = static_cast<unsigned char>(static_cast<uint16_t>(v) & 0xff);
            b[s + 1] = static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8);
        }
    }
    return b;
}

void BM_Resample(benchmark::State& state) {
    const int from = static_cast<int>(state.range(0));
    const int to = static_cast<int>(state.range(1));
    const int channels = 2;
    // One second at the source rate: at 44100 Hz this is 176400 bytes, which the loop below feeds
    // as 43 full 4096-byte chunks and a 272-byte tail.
    const std::vector<unsigned char> input = sine_s16(from, channels, from);  // one second
    Cvexapcmchange pcm;
    const int suggested = pcm.pcm_init(static_cast<double>(to) / from, 0, channels, 16);
    std::vector<unsigned char> out(static_cast<size_t>(suggested) * 2);
    int64_t frames_out = 0;
    for (auto _ : state) {
        for (size_t off = 0; off < input.size(); off += 4096) {
            const int n = static_cast<int>(std::min<size_t>(4096, input.size() - off));
            int got = pcm.pcm_change(const_cast<unsigned char*>(input.data() + off), n, out.data(),
                                     static_cast<int>(out.size()), true);
            // After each chunk the converter is called again with no input for as long as the last
            // call returned bytes. Every byte it produces is counted before the next chunk goes
            // in.
            while (got > 0) {
                // got is in bytes, and a 16-bit stereo frame is 4 bytes.
                frames_out += got / (2 * channels);
                got = pcm.pcm_change(nullptr, 0, out.data(), static_cast<int>(out.size()), true);
            }
        }
    }
    pcm.pcm_close();
    // With kIsRate and kInvert together, the reported figure is total time divided by frames_out,
    // which is seconds per output frame.
    state.counters["time_per_frame"] = benchmark::Counter(
        static_cast<double>(frames_out), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Each iteration converts one second of audio, so iterations per second reads as the multiple
    // of real time.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample)->ArgNames({"from", "to"})->Args({44100, 48000})->Args({48000, 44100})->Args({22050, 44100})->Unit(benchmark::kMillisecond);

// Times RS_conv alone on constant data. The pointer passed is x.data() + n, which leaves n floats
// before it and 8 after it.
void BM_Convolution(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<float> x(static_cast<size_t>(n) + 8, 0.25f), h(static_cast<size_t>(n), 0.5f);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Cvexapcmchange::RS_conv(x.data() + n, h.data(), n));
    }
    // Items are counted as n per call.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Convolution)->Arg(68)->Arg(137);

}  // namespace

BENCHMARK_MAIN();

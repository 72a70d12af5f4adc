// The live display's cost per captured buffer, and whether it keeps up.
//
// BM_DisplayFrame: one frame (waveform and spectrum) of a 4096-byte buffer
// at 44100 Hz 16-bit stereo, into the main window's display area (438 x 122)
// and spectrum box (188 x 122), per style; "handed" 1 means the window holds
// the previous frame's pictures, so each frame is drawn into new images as
// on the display thread. A frame has to be far below the buffer's 23 ms;
// the target is under 1 ms.
//
// BM_DisplayKeepsUp: the display thread against a producer that fills the
// capture ring as the capture callback does (a full slot is skipped, the
// buffer lost to the display), for one second at "pace" times real time.
// Counters: buffers captured, frames drawn, buffers the display lost.
#include "display_thread.h"
#include "live_display_renderer.h"
#include "session.h"

#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace vexa::display;

constexpr int kRate = 44100;
constexpr int kBufferBytes = 4096;
constexpr int kFrames = kBufferBytes / 4;
const QSize kArea(438, 122);
const QSize kBox(188, 122);

// Eight buffers of a 1 kHz tone over a little noise, continuous in phase.
std::vector<std::vector<unsigned char>> tone_buffers() {
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<std::vector<unsigned char>> buffers(8);
    int n = 0;
    for (auto& buffer : buffers) {
        buffer.resize(kBufferBytes);
        for (int f = 0; f < kFrames; ++f, ++n) {
            const double v = 12000 * std::sin(2 * std::numbers::pi * 1000.0 * n / kRate);
            for (int c = 0; c < 2; ++c) {
                const auto s = static_cast<int16_t>(std::lround(v + noise(random)));
                buffer[static_cast<size_t>(4 * f + 2 * c)] = static_cast<unsigned char>(static_cast<uint16_t>(s) & 0xFF);
                buffer[static_cast<size_t>(4 * f + 2 * c + 1)] = static_cast<unsigned char>(static_cast<uint16_t>(s) >> 8);
            }
        }
    }
    return buffers;
}

void BM_DisplayFrame(benchmark::State& state) {
    const int style = static_cast<int>(state.range(0));
    const bool handed = state.range(1) != 0;
    const auto buffers = tone_buffers();
    LiveDisplayRenderer renderer;
    if (!renderer.begin_recording({kRate, 2, 16, kBufferBytes}, kArea, kBox)) {
        state.SkipWithError("set-up refused");
        return;
    }
    QImage held_waveform;
    QImage held_spectrum;
    size_t i = 0;
    for (auto _ : state) {
        renderer.render(buffers[i % buffers.size()].data(), kBufferBytes, style, false);
        if (handed) {
            held_waveform = renderer.waveform_image();
            held_spectrum = renderer.spectrum_image();
        }
        benchmark::DoNotOptimize(renderer.waveform_image().constBits());
        ++i;
    }
}
BENCHMARK(BM_DisplayFrame)
    ->ArgNames({"style", "handed"})
    ->ArgsProduct({{1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_DisplayKeepsUp(benchmark::State& state) {
    using namespace vexa::capture;
    const int pace = static_cast<int>(state.range(0));
    const auto buffers = tone_buffers();
    g_sampleRate = kRate;
    g_channels = 2;
    g_bitsPerSample = 16;
    g_bufferSize = kBufferBytes;
    g_paused = false;
    g_displayStyle = 1;
    std::vector<std::vector<unsigned char>> storage(kRingSlots, std::vector<unsigned char>(kBufferBytes + kRingSlack));
    for (int s = 0; s < kRingSlots; ++s) g_ring[s].data = storage[static_cast<size_t>(s)].data();

    uint64_t captured = 0;
    uint64_t lost = 0;
    uint64_t drawn = 0;
    for (auto _ : state) {
        for (RingSlot& slot : g_ring) slot.length = 0;
        g_ringRead = 0;
        g_ringWrite = 0;
        g_recording = true;
        DisplayThread display;
        display.set_frame_ready([&display] { display.take_frame(); });  // the window takes each frame
        display.start(kArea, kBox);

        const auto period = std::chrono::microseconds(1'000'000LL * kFrames / kRate / pace);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        auto next = std::chrono::steady_clock::now();
        for (size_t i = 0; next < end; ++i) {
            std::this_thread::sleep_until(next);
            next += period;
            ++captured;
            const int32_t w = g_ringWrite.load(std::memory_order_relaxed);
            RingSlot& slot = g_ring[w];
            if (slot.length.load(std::memory_order_acquire) != 0) {
                ++lost;
                continue;
            }
            std::memcpy(slot.data, buffers[i % buffers.size()].data(), kBufferBytes);
            slot.length.store(kBufferBytes, std::memory_order_release);
            g_ringWrite.store((w + 1) % kRingSlots, std::memory_order_relaxed);
        }
        g_recording = false;
        display.stop();
        drawn += display.frames_drawn();
    }
    for (RingSlot& slot : g_ring) {
        slot.data = nullptr;
        slot.length = 0;
    }
    state.counters["captured"] = static_cast<double>(captured);
    state.counters["drawn"] = static_cast<double>(drawn);
    state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_DisplayKeepsUp)->ArgName("pace")->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

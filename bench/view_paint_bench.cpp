// One paint of the waveform view over a one-hour take (44100 Hz 16-bit
// stereo: 180,000 columns) in a client area of 800 x 200, at the start, the
// middle and the end of the take, into an image as the window's backing
// store would take it. A paint has to fit in a frame: under 16 ms.
#include "myeditview.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace {

using vexa::review::LevelTable;
using vexa::review::myeditview;

constexpr int kColumns = 180000;  // one hour at 50 columns a second

LevelTable one_hour_take() {
    LevelTable t;
    t.count = kColumns;
    t.rate = 44100;
    t.channels = 2;
    t.bits = 16;
    const uint64_t column_bytes = vexa::review::column_layout(t.rate, t.channels, t.bits).column_bytes;
    t.offset.resize(kColumns + 1);
    t.level0.resize(kColumns);
    t.level1.resize(kColumns);
    for (int k = 0; k <= kColumns; ++k) t.offset[static_cast<size_t>(k)] = static_cast<uint64_t>(k) * column_bytes;
    for (int k = 0; k < kColumns; ++k) {
        const double syllable = std::max(0.0, std::sin(k * 0.21));
        const double phrase = 0.5 + 0.5 * std::sin(k * 0.013);
        t.level0[static_cast<size_t>(k)] = static_cast<uint16_t>(40 + 5000 * phrase * syllable);
        t.level1[static_cast<size_t>(k)] = static_cast<uint16_t>(30 + 4200 * phrase * syllable);
    }
    return t;
}

void BM_ViewPaint(benchmark::State& state) {
    const QSize size(800, 200);
    myeditview view;
    view.set_levels(one_hour_take());
    view.set_start_marker(kColumns / 2 - 300);
    view.set_end_marker(kColumns / 2 + 300);
    view.set_edit_mode(state.range(1) != 0);
    if (state.range(1) != 0) view.notify(vexa::review::VIEW_PLAY_POSITION, kColumns / 2);
    const int scroll = static_cast<int>(state.range(0)) * (kColumns - size.width()) / 2;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        view.render(painter, size, scroll);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
// Scroll position 0: start, 1: middle, 2: end; edit mode with the progress
// bar on or off.
BENCHMARK(BM_ViewPaint)
    ->ArgNames({"where", "edit"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

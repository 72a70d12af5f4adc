// The level sums of the review window's level table in memory, without the
// file: column_levels over 16 MiB of noise per format. Reports bytes per
// second; the take benchmark level_table_vs_cat.sh adds the reading.
#include "level_table.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

void BM_ColumnLevels(benchmark::State& state) {
    const auto rate = static_cast<int32_t>(state.range(0));
    const auto channels = static_cast<int32_t>(state.range(1));
    const auto bits = static_cast<int32_t>(state.range(2));
    const vexa::review::ColumnLayout layout = vexa::review::column_layout(rate, channels, bits);
    std::vector<unsigned char> data((16u << 20) / layout.column_bytes * layout.column_bytes);
    std::mt19937 random(1);
    for (unsigned char& b : data) b = static_cast<unsigned char>(random());
    for (auto _ : state) {
        uint32_t total = 0;
        for (size_t at = 0; at < data.size(); at += layout.column_bytes) {
            uint16_t level0 = 0;
            uint16_t level1 = 0;
            vexa::review::column_levels(data.data() + at, layout, channels, bits, level0, level1);
            total += level0 + level1;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ColumnLevels)
    ->ArgNames({"rate", "channels", "bits"})
    ->Args({44100, 2, 16})
    ->Args({22050, 1, 16})
    ->Args({11025, 2, 8})
    ->Args({22050, 1, 8})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

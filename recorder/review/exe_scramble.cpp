#include "exe_scramble.h"

#include <algorithm>
#include <array>
#include <random>

namespace vexa::exe {
namespace {

// Key byte ranges in the period. Persist in saved audio EXE files: never
// change.
constexpr uint32_t kRangeBytes = 16;

uint8_t draw_key_byte(const std::function<uint32_t()>& next_random) {
    const auto first = static_cast<uint8_t>(next_random() & 0xFFu);
    if (first != 0)
        return first;
    return static_cast<uint8_t>(next_random() & 0xFFu);
}

}  // namespace

bool is_valid_period(uint32_t period) {
    return period >= kMinScramblePeriod && period <= kMaxScramblePeriod;
}

void scramble(uint8_t* bytes, size_t n, uint32_t position, const ScrambleKey& key) {
    if (bytes == nullptr || n == 0 || !is_valid_period(key.period))
        return;

    // One period's worth of key bytes, then walk it; the index restarts at
    // 0 when the 32-bit position wraps, as (position + i) % period does.
    std::array<uint8_t, kMaxScramblePeriod> pattern{};
    std::fill_n(pattern.begin(), kRangeBytes, key.k3);
    std::fill_n(pattern.begin() + kRangeBytes, kRangeBytes, key.k2);
    std::fill_n(pattern.begin() + 2 * kRangeBytes, kRangeBytes, key.k1);
    std::fill_n(pattern.begin() + 3 * kRangeBytes, kRangeBytes, key.k0);
    std::fill(pattern.begin() + 4 * kRangeBytes, pattern.begin() + key.period, key.k4);

    uint32_t counter = position;
    uint32_t q = position % key.period;
    size_t i = 0;
    while (i < n) {
        // Bytes until the period ends, the run ends or the counter wraps.
        const uint32_t to_wrap = ~counter;  // counter + to_wrap == 0xFFFFFFFF
        size_t chunk = std::min<size_t>(n - i, key.period - q);
        if (chunk > static_cast<size_t>(to_wrap))
            chunk = static_cast<size_t>(to_wrap) + 1;
        const uint8_t* k = pattern.data() + q;
        uint8_t* b = bytes + i;
        for (size_t j = 0; j < chunk; ++j)
            b[j] ^= k[j];
        i += chunk;
        counter += static_cast<uint32_t>(chunk);
        q = (counter == 0) ? 0 : q + static_cast<uint32_t>(chunk);
        if (q == key.period)
            q = 0;
    }
}

ScrambleKey draw_scramble_key(const std::function<uint32_t()>& next_random) {
    ScrambleKey key;
    key.k4 = draw_key_byte(next_random);
    key.k3 = draw_key_byte(next_random);
    key.k2 = draw_key_byte(next_random);
    key.k1 = draw_key_byte(next_random);
    key.k0 = draw_key_byte(next_random);
    uint32_t period = next_random() % 400;
    if (period < 80)
        period += 64;
    key.period = period;
    return key;
}

ScrambleKey draw_scramble_key() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    std::mt19937 generator(seed);
    return draw_scramble_key([&generator] { return static_cast<uint32_t>(generator()); });
}

}  // namespace vexa::exe

// The scrambling of the audio bytes of an audio EXE file: each byte is
// XORed with one of five key bytes chosen by its position modulo a period
// M (64..399). Positions count bytes from the start of the audio data in a
// 32-bit counter that wraps. The same call scrambles and descrambles.
#ifndef VEXA_REVIEW_EXE_SCRAMBLE_H
#define VEXA_REVIEW_EXE_SCRAMBLE_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vexa::exe {

// Persist in saved audio EXE files (they bound the period stored in the
// header): never change.
inline constexpr uint32_t kMinScramblePeriod = 64;
inline constexpr uint32_t kMaxScramblePeriod = 399;

// With q = position mod period: q 0..15 take k3, 16..31 k2, 32..47 k1,
// 48..63 k0, 64..period-1 k4. A key byte of 0 leaves its bytes as they are.
struct ScrambleKey {
    uint8_t k0 = 0, k1 = 0, k2 = 0, k3 = 0, k4 = 0;
    uint32_t period = kMinScramblePeriod;

    bool operator==(const ScrambleKey&) const = default;
};

bool is_valid_period(uint32_t period);

// XORs bytes[0..n) in place, byte i being at position `position + i` (in
// uint32_t arithmetic, so a run that passes 2^32 continues at 0 as the
// writer's counter does). Scrambling twice restores the bytes; a run split
// anywhere, the second part starting at the advanced position, gives the
// same bytes as one run. A key whose period is outside 64..399 leaves the
// bytes untouched: draw_scramble_key and unpack_header only ever give valid
// ones, so the callers check is_valid_period only for keys from elsewhere.
void scramble(uint8_t* bytes, size_t n, uint32_t position, const ScrambleKey& key);

// Draws a key from `next_random`: k4, then k3, k2, k1, k0, each the low 8
// bits of one value, drawn once more (and kept, even if 0) when the first
// is 0; then period = value % 400, plus 64 when that is below 80. Calls
// `next_random` 6 to 11 times.
ScrambleKey draw_scramble_key(const std::function<uint32_t()>& next_random);

// The same from a generator seeded afresh from the system's entropy, so each
// recording gets its own key. Safe to call from any thread.
ScrambleKey draw_scramble_key();

}  // namespace vexa::exe

#endif

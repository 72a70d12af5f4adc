// Scrambling: the fast code against a byte-by-byte reference over periods,
// positions and the 32-bit wrap; the shapes of the shortest and longest
// periods; zero key bytes; its own inverse; split runs; invalid periods; and
// key drawing from a scripted and from the seeded generator.
#include "exe_scramble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

using namespace vexa::exe;
using Bytes = std::vector<uint8_t>;

// The five key bytes are distinct and nonzero, so each one can be found in the output. The period
// 0 is invalid and is always replaced through with_period.
const ScrambleKey kKey{0x10, 0x21, 0x32, 0x43, 0x54, 0};

ScrambleKey with_period(uint32_t period) {
    ScrambleKey key = kKey;
    key.period = period;
    return key;
}

// The definition, one byte at a time.
uint8_t key_byte(const ScrambleKey& key, uint32_t position) {
    // The key byte depends on q, the position modulo the period. q from 0 to 15 takes k3, 16 to 31
    // k2, 32 to 47 k1, 48 to 63 k0, and the rest k4. For example, period 100 and position 250 give
    // q 50, which takes k0.
    const uint32_t q = position % key.period;
    if (q < 16)
        return key.k3;
    if (q < 32)
        return key.k2;
    if (q < 48)
        return key.k1;
    if (q < 64)
        return key.k0;
    return key.k4;
}

Bytes reference(Bytes bytes, uint32_t position, const ScrambleKey& key) {
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] ^= key_byte(key, static_cast<uint32_t>(position + i));
    return bytes;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

TEST(ExeScramble, MatchesTheReference) {
    // The cases cover periods at both limits, starts just below 2^32 so the counter wraps in the
    // middle of the buffer, a single byte and an empty buffer.
    const std::tuple<uint32_t, uint32_t, size_t> cases[] = {
        // period, position, length
        {64, 0, 1000},           {64, 37, 1000},         {65, 0, 700},
        {143, 12345, 2000},      {399, 0, 5000},         {399, 398, 5000},
        {250, 0xFFFFFFF0u, 600}, {399, 0xFFFFFE00u, 2000}, {64, 0xFFFFFFFFu, 200},
        {97, 0xFFFFFFFFu, 1},    {80, 1u << 31, 0},
    };
    for (const auto& [period, position, length] : cases) {
        SCOPED_TRACE(testing::Message() << "period " << period << " position " << position << " length " << length);
        const ScrambleKey key = with_period(period);
        // Seeding by period gives each case its own fixed data.
        const Bytes plain = random_bytes(length, period);
        Bytes bytes = plain;
        scramble(bytes.data(), bytes.size(), position, key);
        EXPECT_EQ(bytes, reference(plain, position, key));
    }
}

TEST(ExeScramble, AfterThe32BitWrapTheCountRestartsAtZero) {
    // 2^32 is not a multiple of 250: the byte at counter 0 takes k3 even
    // though (2^32) % 250 = 46 would say k0.
    const ScrambleKey key = with_period(250);
    Bytes bytes(32, 0);
    scramble(bytes.data(), bytes.size(), 0xFFFFFFF0u, key);
    EXPECT_EQ(bytes[16], key.k3);
    // bytes[15] is at counter 0xFFFFFFFF. 4294967295 % 250 = 45, so it takes k1.
    EXPECT_EQ(bytes[15], key_byte(key, 0xFFFFFFFFu));
}

// With period 64 only q from 0 to 63 occurs, so k4 is never used. The input is all zeros, so each
// output byte is the key byte itself.
TEST(ExeScramble, ShortestPeriodRepeatsEvery64BytesWithoutK4) {
    const ScrambleKey key = with_period(64);
    Bytes bytes(64 * 5, 0);
    scramble(bytes.data(), bytes.size(), 0, key);
    for (size_t i = 0; i + 64 < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], bytes[i + 64]) << i;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), key.k4), 0);
    EXPECT_EQ(bytes[0], key.k3);
    EXPECT_EQ(bytes[16], key.k2);
    EXPECT_EQ(bytes[32], key.k1);
    EXPECT_EQ(bytes[63], key.k0);
}

// 399 bytes from any start cover every q exactly once. Each of k0..k3 therefore appears 16 times
// and k4 appears 399 - 64 = 335 times, which counts correctly only because kKey's bytes are
// distinct.
TEST(ExeScramble, LongestPeriodGivesK4To335Of399Bytes) {
    const ScrambleKey key = with_period(399);
    for (const uint32_t position : {0u, 100u, 7777u}) {
        Bytes bytes(399, 0);
        scramble(bytes.data(), bytes.size(), position, key);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), key.k4), 335) << position;
        for (const uint8_t k : {key.k0, key.k1, key.k2, key.k3})
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), k), 16) << position;
    }
}

// With k0, k2 and k4 zero, the bytes at q 16..31, 48..63 and 64..199 must come out unchanged. The
// bytes at q 0..15 and 32..47 are XORed with a nonzero byte and must change.
TEST(ExeScramble, ZeroKeyBytesLeaveTheirRanges) {
    const ScrambleKey key{0, 0x21, 0, 0x43, 0, 200};  // k0, k2 and k4 zero
    const Bytes plain = random_bytes(400, 3);
    Bytes bytes = plain;
    scramble(bytes.data(), bytes.size(), 0, key);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t q = static_cast<uint32_t>(i % 200);
        const bool zero_range = (q >= 16 && q < 32) || (q >= 48);
        if (zero_range)
            ASSERT_EQ(bytes[i], plain[i]) << i;
        else
            ASSERT_NE(bytes[i], plain[i]) << i;
    }
}

// XOR with the same key stream undoes itself. The start at 0xFFFFF000 makes the 3000 bytes cross
// the 32-bit wrap.
TEST(ExeScramble, TwiceIsIdentity) {
    for (const uint32_t period : {64u, 211u, 399u}) {
        const Bytes plain = random_bytes(3000, period);
        Bytes bytes = plain;
        scramble(bytes.data(), bytes.size(), 0xFFFFF000u, with_period(period));
        EXPECT_NE(bytes, plain);
        scramble(bytes.data(), bytes.size(), 0xFFFFF000u, with_period(period));
        EXPECT_EQ(bytes, plain) << period;
    }
}

// For every split from 0 to 900, the second part starts at start + split cut to 32 bits. From
// 0xFFFFFD00 the wrap comes after 768 bytes, so some splits fall on each side of it.
TEST(ExeScramble, SplitRunEqualsOneRun) {
    const ScrambleKey key = with_period(131);
    const Bytes plain = random_bytes(900, 5);
    for (const uint32_t start : {0u, 0xFFFFFD00u}) {
        Bytes whole = plain;
        scramble(whole.data(), whole.size(), start, key);
        for (size_t split = 0; split <= plain.size(); ++split) {
            Bytes parts = plain;
            scramble(parts.data(), split, start, key);
            scramble(parts.data() + split, parts.size() - split, static_cast<uint32_t>(start + split), key);
            ASSERT_EQ(parts, whole) << "start " << start << " split " << split;
        }
    }
}

TEST(ExeScramble, InvalidPeriodLeavesTheBytes) {
    // Periods outside 64..399 are rejected by is_valid_period, and scramble then leaves the data
    // as it was. That includes 0, which the reference could not take modulo.
    for (const uint32_t period : {0u, 1u, 63u, 400u, 65535u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(is_valid_period(period)) << period;
        const Bytes plain = random_bytes(500, 1);
        Bytes bytes = plain;
        scramble(bytes.data(), bytes.size(), 0, with_period(period));
        EXPECT_EQ(bytes, plain) << period;
    }
    EXPECT_TRUE(is_valid_period(64));
    EXPECT_TRUE(is_valid_period(399));
}

// Draws from a fixed list and counts the calls.
struct Script {
    // values.at throws std::out_of_range once the list is used up, so a key that draws too often
    // fails the test. used records how many values were taken.
    std::vector<uint32_t> values;
    size_t used = 0;
    uint32_t operator()() { return values.at(used++); }
};

// Each value gives only its low byte, drawn in the order k4, k3, k2, k1, k0. A zero low byte is
// redrawn once, and the second draw is kept even if it is zero. The last value sets the period,
// and the cases fit value % 400 plus 64 when the result is below 80. For example, 79 gives 143 and
// 0xFFFFFFFF % 400 = 95 stays 95.
TEST(ExeScramble, DrawFollowsTheRedrawAndPeriodRules) {
    struct Case {
        const char* what;
        std::vector<uint32_t> values;
        ScrambleKey expected;  // k0, k1, k2, k3, k4, period
    };
    const Case cases[] = {
        {"no redraw, only low bytes count", {0x1AB, 0x2CD, 0x3EF, 0x412, 0x534, 250},
         {0x34, 0x12, 0xEF, 0xCD, 0xAB, 250}},
        {"zero k4 redrawn", {0x100, 0x77, 1, 2, 3, 4, 300}, {4, 3, 2, 1, 0x77, 300}},
        {"second zero kept", {0, 0x200, 1, 2, 3, 4, 300}, {4, 3, 2, 1, 0, 300}},
        {"zero k0 redrawn to zero", {5, 6, 7, 8, 0, 0, 300}, {0, 8, 7, 6, 5, 300}},
        {"zeros in the middle", {5, 0, 9, 7, 0, 0x300, 8, 300}, {8, 0, 7, 9, 5, 300}},
        {"period 79 gains 64", {1, 2, 3, 4, 5, 79}, {5, 4, 3, 2, 1, 143}},
        {"period 0 gains 64", {1, 2, 3, 4, 5, 400}, {5, 4, 3, 2, 1, 64}},
        {"period 80 stays", {1, 2, 3, 4, 5, 480}, {5, 4, 3, 2, 1, 80}},
        {"period 399 is the largest", {1, 2, 3, 4, 5, 799}, {5, 4, 3, 2, 1, 399}},
        {"full 32-bit value", {1, 2, 3, 4, 5, 0xFFFFFFFFu}, {5, 4, 3, 2, 1, 95}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Script script{c.values};
        // std::ref makes the draws advance this script, so script.used shows the exact number of
        // values taken.
        const ScrambleKey key = draw_scramble_key(std::ref(script));
        EXPECT_EQ(key, c.expected);
        EXPECT_EQ(script.used, c.values.size());
    }
}

TEST(ExeScramble, SeededDrawsAreValidAndFresh) {
    // The key bytes are stored as int so the tuple compares them as numbers.
    std::set<std::tuple<int, int, int, int, int, uint32_t>> seen;
    for (int i = 0; i < 8; ++i) {
        const ScrambleKey key = draw_scramble_key();
        EXPECT_TRUE(is_valid_period(key.period)) << key.period;
        seen.emplace(key.k0, key.k1, key.k2, key.k3, key.k4, key.period);
    }
    // Eight draws of 48 random bits that are all alike would mean the
    // generator is not seeded afresh.
    EXPECT_GT(seen.size(), 1u);
}

}  // namespace

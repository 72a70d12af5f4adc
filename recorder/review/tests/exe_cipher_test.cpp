// The header cipher: DES against published known answers (including a weak
// key and keys whose parity bits are off), the fixed header keys accepted,
// the three header passes done by hand (independent passes, not
// encrypt-decrypt-encrypt), and the round trip of a whole header.
#include "exe_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

namespace {

using namespace vexa::exe;
using Block = std::array<uint8_t, 8>;

Block be64(uint64_t v) {
    Block b{};
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    return b;
}

struct KnownAnswer {
    uint64_t key, plain, cipher;
};

// Published DES known answers: the worked example of the classic DES
// tutorial, a key that maps its plaintext to zero, and the all-zero (weak)
// key, which must still encipher.
constexpr KnownAnswer kKnownAnswers[] = {
    {0x133457799BBCDFF1ull, 0x0123456789ABCDEFull, 0x85E813540F0AB405ull},
    {0x0E329232EA6D0D73ull, 0x8787878787878787ull, 0x0000000000000000ull},
    {0x0000000000000000ull, 0x0000000000000000ull, 0x8CA64DE9C1B123A7ull},
    // The first key with every parity bit flipped: parity is ignored.
    {0x123556789ABDDEF0ull, 0x0123456789ABCDEFull, 0x85E813540F0AB405ull},
};

TEST(ExeCipher, KnownAnswersBothDirections) {
    for (const auto& answer : kKnownAnswers) {
        SCOPED_TRACE(testing::Message() << std::hex << "key " << answer.key);
        const Block key = be64(answer.key);
        Block block = be64(answer.plain);
        ASSERT_EQ(encipher_blocks(key.data(), block.data(), 1), 1);
        EXPECT_EQ(block, be64(answer.cipher));
        ASSERT_EQ(decipher_blocks(key.data(), block.data(), 1), 1);
        EXPECT_EQ(block, be64(answer.plain));
    }
}

TEST(ExeCipher, BlocksAreEncipheredEachOnTheirOwn) {
    const Block key = be64(0x133457799BBCDFF1ull);
    const Block plain = be64(0x0123456789ABCDEFull);
    std::array<uint8_t, 24> three{};
    for (int i = 0; i < 3; ++i)
        std::copy(plain.begin(), plain.end(), three.begin() + 8 * i);
    ASSERT_EQ(encipher_blocks(key.data(), three.data(), 3), 1);
    const Block expected = be64(0x85E813540F0AB405ull);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), three.begin() + 8 * i)) << "block " << i;
}

TEST(ExeCipher, NothingToDoReturnsZeroAndLeavesTheBuffer) {
    const Block key = be64(0x133457799BBCDFF1ull);
    const Block original = be64(0x0123456789ABCDEFull);
    for (const int count : {0, -1, -8}) {
        Block block = original;
        EXPECT_EQ(encipher_blocks(key.data(), block.data(), count), 0) << count;
        EXPECT_EQ(decipher_blocks(key.data(), block.data(), count), 0) << count;
        EXPECT_EQ(block, original) << count;
    }
    EXPECT_EQ(encipher_blocks(key.data(), nullptr, 1), 0);
    EXPECT_EQ(decipher_blocks(key.data(), nullptr, 1), 0);
    Block block = original;
    EXPECT_EQ(encipher_blocks(nullptr, block.data(), 1), 0);
    EXPECT_EQ(block, original);
}

TEST(ExeCipher, WeakKeyIsReportedButStillUsed) {
    const Block weak = be64(0x0101010101010101ull);
    EXPECT_FALSE(is_strong_key(weak.data()));
    const Block original = be64(0x0123456789ABCDEFull);
    Block block = original;
    ASSERT_EQ(encipher_blocks(weak.data(), block.data(), 1), 1);
    EXPECT_NE(block, original);
    // A weak key's encryption is its own inverse.
    ASSERT_EQ(encipher_blocks(weak.data(), block.data(), 1), 1);
    EXPECT_EQ(block, original);
}

TEST(ExeCipher, HeaderKeysAreAccepted) {
    EXPECT_TRUE(is_strong_key(kHeaderKey1.data()));
    EXPECT_TRUE(is_strong_key(kHeaderKey2.data()));
    EXPECT_TRUE(is_strong_key(kHeaderKey3.data()));
}

std::array<uint8_t, 320> random_header(uint32_t seed) {
    std::mt19937 random(seed);
    std::array<uint8_t, 320> header{};
    for (auto& b : header)
        b = static_cast<uint8_t>(random());
    return header;
}

TEST(ExeCipher, HeaderIsThreeIndependentPasses) {
    const auto plain = random_header(7);

    auto by_hand = plain;
    ASSERT_EQ(encipher_blocks(kHeaderKey1.data(), by_hand.data(), 40), 1);
    ASSERT_EQ(encipher_blocks(kHeaderKey2.data(), by_hand.data(), 40), 1);
    ASSERT_EQ(encipher_blocks(kHeaderKey3.data(), by_hand.data(), 40), 1);

    auto header = plain;
    encipher_header(header.data());
    EXPECT_EQ(header, by_hand);

    auto ede = plain;
    encipher_blocks(kHeaderKey1.data(), ede.data(), 40);
    decipher_blocks(kHeaderKey2.data(), ede.data(), 40);
    encipher_blocks(kHeaderKey3.data(), ede.data(), 40);
    EXPECT_NE(header, ede);
}

TEST(ExeCipher, DecipherHeaderRestoresIt) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        const auto plain = random_header(seed);
        auto header = plain;
        encipher_header(header.data());
        EXPECT_NE(header, plain);
        decipher_header(header.data());
        EXPECT_EQ(header, plain) << "seed " << seed;
    }
}

}  // namespace

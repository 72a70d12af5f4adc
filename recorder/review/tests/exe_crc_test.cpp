// The checksum: published CRC-32/MPEG-2 check values, empty and negative
// lengths, the table-driven code against the bitwise definition on random
// buffers at every alignment, and streaming in random pieces.
#include "exe_crc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace {

using namespace vexa::exe;

// The definition, one bit at a time.
uint32_t bitwise_crc(const uint8_t* p, size_t n, uint32_t r = 0xFFFFFFFFu) {
    // Each byte is XORed into the top eight bits of the register and shifted out most significant
    // bit first with the CRC-32 polynomial, with no reflection.
    for (size_t i = 0; i < n; ++i) {
        r ^= uint32_t{p[i]} << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    }
    // No final inversion, so an empty buffer returns the starting register, 0xFFFFFFFF.
    return r;
}

uint32_t crc_of(std::string_view text) {
    // A fresh register per call, so each result covers only `text`.
    Crc32Mpeg2 crc;
    return crc.update(reinterpret_cast<const uint8_t*>(text.data()), static_cast<ptrdiff_t>(text.size()));
}

TEST(ExeCrc, CheckValues) {
    EXPECT_EQ(crc_of("123456789"), 0x0376E6E7u);
    EXPECT_EQ(crc_of("abc"), 0x9B73448Cu);
    // Empty input must leave the initial register untouched.
    EXPECT_EQ(crc_of(""), 0xFFFFFFFFu);
}

TEST(ExeCrc, EmptyOrNegativeLengthLeavesTheRegister) {
    Crc32Mpeg2 crc;
    const uint8_t data[] = {'a', 'b', 'c'};
    crc.update(data, 3);
    // After "abc", zero and negative lengths must neither change nor misreport the register.
    for (const ptrdiff_t n : {ptrdiff_t{0}, ptrdiff_t{-1}, ptrdiff_t{-1000}}) {
        EXPECT_EQ(crc.update(data, n), 0x9B73448Cu) << n;
        EXPECT_EQ(crc.value(), 0x9B73448Cu) << n;
    }
    // A null pointer is ignored the same way.
    EXPECT_EQ(crc.update(nullptr, 5), 0x9B73448Cu);
    crc.reset();
    EXPECT_EQ(crc.value(), 0xFFFFFFFFu);
}

TEST(ExeCrc, MatchesTheBitwiseDefinitionAtEveryLengthAndAlignment) {
    std::mt19937 random(42);
    // The 16 spare bytes keep the largest offset (7) plus 5001 bytes inside the 5016-byte buffer.
    std::vector<uint8_t> data(5000 + 16);
    for (auto& b : data)
        b = static_cast<uint8_t>(random());
    for (size_t offset = 0; offset < 8; ++offset) {
        // Lengths 0 to 69 at each of the eight offsets cover short buffers with every start
        // position within an 8-byte word.
        for (size_t n = 0; n < 70; ++n)
            ASSERT_EQ(crc_of({reinterpret_cast<const char*>(data.data() + offset), n}),
                      bitwise_crc(data.data() + offset, n))
                << "offset " << offset << " length " << n;
        ASSERT_EQ(crc_of({reinterpret_cast<const char*>(data.data() + offset), 5001}),
                  bitwise_crc(data.data() + offset, 5001))
            << "offset " << offset;
    }
}

TEST(ExeCrc, RandomPiecesGiveTheValueOfOnePass) {
    std::mt19937 random(9);
    std::vector<uint8_t> data(100000);
    for (auto& b : data)
        b = static_cast<uint8_t>(random());
    const uint32_t whole = bitwise_crc(data.data(), data.size());
    for (int round = 0; round < 20; ++round) {
        Crc32Mpeg2 crc;
        size_t at = 0;
        while (at < data.size()) {
            // Pieces run from 0 to 299 bytes, zero-length ones included, clipped to what is left,
            // so every byte is fed exactly once.
            const size_t piece = std::min<size_t>(random() % 300, data.size() - at);
            crc.update(data.data() + at, static_cast<ptrdiff_t>(piece));
            at += piece;
        }
        ASSERT_EQ(crc.value(), whole) << "round " << round;
    }
}

}  // namespace

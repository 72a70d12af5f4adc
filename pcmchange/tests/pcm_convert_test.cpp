// PCM conversions: the mixing rules (with saturation and the centred 8-bit
// rule), bit-depth and channel changes, channel extraction, rejected
// arguments, in-place use, and the C-heap helpers.
#include "signal.h"
#include "vexapcmchange.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace vexa::test;

// Each pair goes through pcm_combine and through a stereo-to-mono pcm_chchange, and both must give
// the same value. So both calls must follow one mixing rule, including saturation at 32767.
TEST(Mix, SixteenBitRule) {
    struct Case {
        int a, b, mixed;
    } cases[] = {
        {0, 0, 0},
        {1000, 0, 1000},
        {-1000, 0, -1000},
        {16384, 16384, 24576},          // 32768 - 16384 * 16384 / 32768
        {-16384, -16384, -24576},       // -32768 + 268435456 / 32767 (truncated)
        {-32768, -32768, -32767},
        {12000, -9000, 6295},           // 3000 + 108000000 / 32768 (truncated)
        {32767, 32767, 32767},          // 32769 saturates instead of wrapping
        {32767, 30000, 32767},
    };
    Cvexapcmchange pcm;
    for (const Case& k : cases) {
        Bytes a = s16_buffer({k.a}), b = s16_buffer({k.b});
        // pcm_combine mixes b into a in place and returns the bytes handled: 2 for one 16-bit
        // sample.
        EXPECT_EQ(2, pcm.pcm_combine(a.data(), b.data(), 2, 16));
        EXPECT_EQ(s16_at(a, 0), k.mixed) << k.a << " with " << k.b;
        Bytes pair = s16_buffer({k.a, k.b}), mono(2);
        // The 4 input bytes form one stereo frame, which becomes 2 mono output bytes.
        EXPECT_EQ(2, pcm.pcm_chchange(pair.data(), mono.data(), 4, 2, 1, 16));
        EXPECT_EQ(s16_at(mono, 0), k.mixed) << "stereo to mono, " << k.a << " with " << k.b;
    }
}

// 8-bit samples mix around their silence value: a sample mixed with
// silence keeps its value.
TEST(Mix, EightBitRuleIsCentredOnSilence) {
    // The silence value 128 is subtracted before mixing and added back afterwards. For example,
    // 192 and 192 become 64 and 64, mix to 64 + 64 - 4096 / 128 = 96, and come back as 224.
    struct Case {
        unsigned char a, b, mixed;
    } cases[] = {
        {128, 128, 128}, {255, 128, 255}, {0, 128, 0},   {200, 128, 200},
        {192, 192, 224},  // 64 + 64 - 4096 / 128 = 96
        {64, 64, 32},     // -128 + 4096 / 127 = -96
        {0, 0, 1},        // -256 + 16384 / 127 = -127
        {255, 255, 255},
    };
    Cvexapcmchange pcm;
    for (const Case& k : cases) {
        unsigned char a[1] = {k.a}, b[1] = {k.b};
        EXPECT_EQ(1, pcm.pcm_combine(a, b, 1, 8));
        EXPECT_EQ(a[0], k.mixed) << int(k.a) << " with " << int(k.b);
        unsigned char pair[2] = {k.a, k.b}, mono[1];
        EXPECT_EQ(1, pcm.pcm_chchange(pair, mono, 2, 2, 1, 8));
        EXPECT_EQ(mono[0], k.mixed);
    }
}

// For 8-bit data any byte count is whole samples. Mixing 200 with silence leaves 200, and silence
// mixed with 60 gives 60.
TEST(Mix, CombineCoversTheWholeBuffer) {
    Cvexapcmchange pcm;
    Bytes a8 = {200, 200, 200, 200, 200}, b8(5, 128);
    EXPECT_EQ(5, pcm.pcm_combine(a8.data(), b8.data(), 5, 8));
    EXPECT_EQ(a8, Bytes(5, 200));
    a8.assign(5, 128);
    b8.assign(5, 60);
    EXPECT_EQ(5, pcm.pcm_combine(a8.data(), b8.data(), 5, 8));
    EXPECT_EQ(a8, Bytes(5, 60));

    Bytes a16 = s16_buffer({100, 200, 300}), b16 = s16_buffer({0, 0, 0});
    a16.push_back(0x77);
    b16.push_back(0x11);
    // 7 bytes hold three whole 16-bit samples, so 6 is returned and a's seventh byte is not
    // touched.
    EXPECT_EQ(6, pcm.pcm_combine(a16.data(), b16.data(), 7, 16));  // odd byte left alone
    EXPECT_EQ(s16_at(a16, 2), 300);
    EXPECT_EQ(a16[6], 0x77);
}

// Going down, the sample is divided by 256, truncating toward zero, and 128 is added. So -255
// gives 0 + 128 = 128, -256 gives 127, and 256 gives 129.
TEST(BitChange, Table) {
    struct Case {
        int v16;
        int v8;
    } to8[] = {{-32768, 0}, {32767, 255}, {0, 128}, {-1, 128}, {-255, 128}, {-256, 127}, {255, 128}, {256, 129}};
    Cvexapcmchange pcm;
    for (const Case& k : to8) {
        Bytes src = s16_buffer({k.v16});
        unsigned char dst[1];
        EXPECT_EQ(1, pcm.pcm_bitchange(src.data(), dst, 2, 16, 8));
        EXPECT_EQ(dst[0], k.v8) << k.v16;
    }
    // 8 -> 16 -> 8 is the identity for every 8-bit value.
    Bytes all(256);
    std::iota(all.begin(), all.end(), 0);
    Bytes wide(512), back(256);
    // Going up computes (v - 128) * 256. So 0 gives -32768, 128 gives 0, 255 gives 32512, and 256
    // input bytes give 512.
    EXPECT_EQ(512, pcm.pcm_bitchange(all.data(), wide.data(), 256, 8, 16));
    EXPECT_EQ(s16_at(wide, 0), -32768);
    EXPECT_EQ(s16_at(wide, 128), 0);
    EXPECT_EQ(s16_at(wide, 255), 32512);
    // Every widened value is a multiple of 256, so the division brings each byte back exactly.
    EXPECT_EQ(256, pcm.pcm_bitchange(wide.data(), back.data(), 512, 16, 8));
    EXPECT_EQ(back, all);
    // Same depth copies; an odd 16-bit byte is ignored going down.
    Bytes copy(5);
    // With equal depths the bytes are copied as they are, all 5 of them, even though 5 is not a
    // whole number of 16-bit samples.
    EXPECT_EQ(5, pcm.pcm_bitchange(all.data() + 10, copy.data(), 5, 16, 16));
    EXPECT_EQ(copy, Bytes(all.begin() + 10, all.begin() + 15));
    // 5 bytes hold two whole 16-bit samples, so 2 output bytes are written.
    EXPECT_EQ(2, pcm.pcm_bitchange(wide.data(), back.data(), 5, 16, 8));
}

// Conversions that grow or shrink their data work in place.
TEST(BitChange, InPlace) {
    Cvexapcmchange pcm;
    Bytes b = {0, 64, 128, 255, 0, 0, 0, 0};
    // Source and destination are the same buffer, and only its first 4 bytes are input. The
    // widened output must not overwrite input that has not yet been read, which the checks on
    // samples 1 and 3 confirm.
    EXPECT_EQ(8, pcm.pcm_bitchange(b.data(), b.data(), 4, 8, 16));
    EXPECT_EQ(s16_at(b, 1), -16384);
    EXPECT_EQ(s16_at(b, 3), 32512);
    // Narrowing in place reads 8 bytes and leaves the original 4 bytes at the front.
    EXPECT_EQ(4, pcm.pcm_bitchange(b.data(), b.data(), 8, 16, 8));
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0, 64, 128, 255}));
}

TEST(ChannelChange, MonoToStereoDuplicates) {
    Cvexapcmchange pcm;
    Bytes m8 = {1, 2, 3}, s8(6);
    EXPECT_EQ(6, pcm.pcm_chchange(m8.data(), s8.data(), 3, 1, 2, 8));
    EXPECT_EQ(s8, (Bytes{1, 1, 2, 2, 3, 3}));
    Bytes m16 = s16_buffer({-5, 7}), s16(8);
    EXPECT_EQ(8, pcm.pcm_chchange(m16.data(), s16.data(), 4, 1, 2, 16));
    EXPECT_EQ(s16, s16_buffer({-5, -5, 7, 7}));
    // In place, and an odd 16-bit byte does not count as written.
    Bytes in_place = s16_buffer({10, 20, 0, 0});
    // The 5 bytes give two whole mono samples, so 8 bytes are written. The buffer holds four
    // samples, which leaves room for the duplicates.
    EXPECT_EQ(8, pcm.pcm_chchange(in_place.data(), in_place.data(), 5, 1, 2, 16));
    EXPECT_EQ(in_place, s16_buffer({10, 10, 20, 20}));
}

TEST(ChannelChange, StereoToMonoIgnoresIncompletePair) {
    Cvexapcmchange pcm;
    Bytes s8 = {128, 128, 200, 128, 77};
    Bytes m8(2);
    // Two whole pairs are mixed, and the fifth byte is dropped. Mixing 200 with silence keeps 200.
    EXPECT_EQ(2, pcm.pcm_chchange(s8.data(), m8.data(), 5, 2, 1, 8));
    EXPECT_EQ(m8, (Bytes{128, 200}));
    Bytes s16 = s16_buffer({1000, 0, 0, -2000, 5});
    Bytes m16(4);
    // 10 bytes are five 16-bit samples: two pairs are mixed, and the fifth sample, 5, is ignored.
    EXPECT_EQ(4, pcm.pcm_chchange(s16.data(), m16.data(), 10, 2, 1, 16));
    EXPECT_EQ(m16, s16_buffer({1000, -2000}));
    Bytes same = {9, 8, 7};
    Bytes out(3);
    // With equal channel counts all 3 bytes are copied, even though they do not make whole stereo
    // frames.
    EXPECT_EQ(3, pcm.pcm_chchange(same.data(), out.data(), 3, 2, 2, 8));
    EXPECT_EQ(out, same);
}

TEST(GetChannel, PicksOneChannel) {
    Cvexapcmchange pcm;
    Bytes three = {1, 2, 3, 4, 5, 6, 7, 8};  // two whole 3-channel frames
    Bytes out(2);
    // The channel index starts at 0. The 8 bytes give two whole frames, and the 2 trailing bytes
    // are ignored. Channel 2 of frames {1,2,3} and {4,5,6} gives 3 and 6.
    EXPECT_EQ(2, pcm.pcm_getch(three.data(), out.data(), 8, 3, 2, 8));
    EXPECT_EQ(out, (Bytes{3, 6}));
    Bytes st = s16_buffer({1, -1, 2, -2, 3, -3});
    Bytes right(6);
    // Channel 1 of interleaved stereo picks every second 16-bit sample: -1, -2, -3.
    EXPECT_EQ(6, pcm.pcm_getch(st.data(), right.data(), 12, 2, 1, 16));
    EXPECT_EQ(right, s16_buffer({-1, -2, -3}));
}

TEST(Conversions, RejectedArguments) {
    Cvexapcmchange pcm;
    Bytes a(8, 128), b(8, 128);
    // The calls run while the array is being built. Unsupported depths, channel counts and channel
    // indices, and null pointers, give -1; a zero or negative length gives 0.
    struct Case {
        const char* what;
        int result, expected;
    } cases[] = {
        {"bitchange 12 bits", pcm.pcm_bitchange(a.data(), b.data(), 8, 12, 16), -1},
        {"bitchange to 24 bits", pcm.pcm_bitchange(a.data(), b.data(), 8, 16, 24), -1},
        {"bitchange null", pcm.pcm_bitchange(nullptr, b.data(), 8, 8, 16), -1},
        {"bitchange empty", pcm.pcm_bitchange(a.data(), b.data(), 0, 8, 16), 0},
        {"bitchange negative", pcm.pcm_bitchange(a.data(), b.data(), -3, 16, 8), 0},
        {"chchange 3 channels", pcm.pcm_chchange(a.data(), b.data(), 8, 3, 1, 8), -1},
        {"chchange to 0", pcm.pcm_chchange(a.data(), b.data(), 8, 2, 0, 8), -1},
        {"chchange null", pcm.pcm_chchange(a.data(), nullptr, 8, 2, 1, 8), -1},
        {"chchange empty", pcm.pcm_chchange(a.data(), b.data(), 0, 2, 1, 16), 0},
        {"getch channel = channels", pcm.pcm_getch(a.data(), b.data(), 8, 2, 2, 8), -1},
        {"getch negative channel", pcm.pcm_getch(a.data(), b.data(), 8, 2, -1, 8), -1},
        {"getch no channels", pcm.pcm_getch(a.data(), b.data(), 8, 0, 0, 8), -1},
        {"getch null", pcm.pcm_getch(nullptr, b.data(), 8, 2, 0, 8), -1},
        {"getch empty", pcm.pcm_getch(a.data(), b.data(), 0, 2, 0, 8), 0},
        {"combine 24 bits", pcm.pcm_combine(a.data(), b.data(), 8, 24), -1},
        {"combine null", pcm.pcm_combine(a.data(), nullptr, 8, 8), -1},
        {"combine empty", pcm.pcm_combine(a.data(), b.data(), -1, 16), 0},
    };
    for (const Case& k : cases) EXPECT_EQ(k.result, k.expected) << k.what;
    // No rejected call may write to either buffer.
    EXPECT_EQ(a, Bytes(8, 128));
    EXPECT_EQ(b, Bytes(8, 128));
}

TEST(Memory, Helpers) {
    Cvexapcmchange pcm;
    // Sizes of 0 or below give null instead of a block.
    EXPECT_EQ(pcm.UTmalloc(0), nullptr);
    EXPECT_EQ(pcm.UTmalloc(-8), nullptr);
    void* p = pcm.UTrealloc(nullptr, 16);
    ASSERT_NE(p, nullptr);
    p = pcm.UTrealloc(p, 64);
    ASSERT_NE(p, nullptr);
    // Reallocating to 0 releases the block and returns null, so p must not be used afterwards.
    EXPECT_EQ(pcm.UTrealloc(p, 0), nullptr);  // releases
    pcm.UTfree(nullptr);

    // The 3 by 5 matrix is one block of 15 floats, with row i starting at m[0] + 5 * i, plus a
    // separate array of row pointers. It is released in two calls: first the data m[0], then m.
    float** m = pcm.MAfAllocMat(3, 5);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m[1], m[0] + 5);
    EXPECT_EQ(m[2], m[0] + 10);
    m[2][4] = 1.0f;  // the last element belongs to the block
    pcm.UTfree(m[0]);
    pcm.UTfree(m);
}

// The setters only store the output depth and channel count in m_out_bits and m_out_ch.
TEST(Converter, OutputFormatSetters) {
    Cvexapcmchange pcm;
    pcm.pcm_setbit(8);
    pcm.pcm_setch(2);
    EXPECT_EQ(pcm.m_out_bits, 8);
    EXPECT_EQ(pcm.m_out_ch, 2);
}

}  // namespace

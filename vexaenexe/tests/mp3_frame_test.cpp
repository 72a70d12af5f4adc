// The frame header reader the encoder uses to cut LAME's output into frames.
#include "mp3_frame.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using vexaenexe::parse_mp3_frame_header;

// One header and what the parser must report for it; length is the whole frame in bytes.
struct HeaderCase {
    std::array<unsigned char, 4> bytes;
    int32_t rate;
    int32_t kbps;
    int32_t samples_per_frame;
    int32_t length;
};

// The expected lengths follow samples_per_frame / 8 × bitrate / rate, truncated, plus one byte
// when padded: 144 × 320000 / 32000 = 1440, and 72 × 48000 / 16000 = 216.
TEST(VexaenexeFrameHeader, LengthFromBitrateRateAndPadding) {
    const HeaderCase cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 44100, 128, 1152, 417},  // 144 * 128000 / 44100 = 417.96
        {{0xFF, 0xFB, 0x92, 0x64}, 44100, 128, 1152, 418},  // the same with the padding byte
        {{0xFF, 0xFB, 0xE0, 0x44}, 44100, 320, 1152, 1044},
        {{0xFF, 0xFB, 0x94, 0xC4}, 48000, 128, 1152, 384},  // mono
        {{0xFF, 0xFB, 0x98, 0x64}, 32000, 128, 1152, 576},
        {{0xFF, 0xFB, 0xE8, 0x64}, 32000, 320, 1152, 1440},
        {{0xFF, 0xF3, 0xC0, 0x64}, 22050, 128, 576, 417},  // MPEG-2: 72 * 128000 / 22050
        {{0xFF, 0xF3, 0x68, 0x64}, 16000, 48, 576, 216},
        {{0xFF, 0xE3, 0x88, 0x44}, 8000, 64, 576, 576},  // MPEG-2.5
        {{0xFF, 0xE3, 0x1A, 0x44}, 8000, 8, 576, 73},
    };
    for (const HeaderCase& c : cases) {
        // All cases run in one test, so the trace labels any failure with the case's rate and
        // bitrate.
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.kbps << " kbit/s");
        const auto header = parse_mp3_frame_header(c.bytes.data());
        // ASSERT leaves the test at the first missing header, so the dereferences below never
        // touch an empty optional.
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->sample_rate, c.rate);
        EXPECT_EQ(header->bitrate_kbps, c.kbps);
        EXPECT_EQ(header->samples_per_frame, c.samples_per_frame);
        EXPECT_EQ(header->length_bytes, c.length);
    }
}

// Each header must give no value at all; free format and bitrate index 15 leave the reader no
// length to compute.
TEST(VexaenexeFrameHeader, RefusesWhatIsNotALayer3FrameOfKnownLength) {
    const std::array<unsigned char, 4> cases[] = {
        {0xFE, 0xFB, 0x90, 0x64},  // broken sync
        {0xFF, 0xDB, 0x90, 0x64},  // broken sync (second byte)
        {0xFF, 0xEB, 0x90, 0x64},  // reserved version
        {0xFF, 0xFD, 0x90, 0x64},  // Layer II
        {0xFF, 0xF9, 0x90, 0x64},  // reserved layer
        {0xFF, 0xFB, 0x00, 0x64},  // free format
        {0xFF, 0xFB, 0xF0, 0x64},  // bitrate index 15
        {0xFF, 0xFB, 0x9C, 0x64},  // reserved rate
    };
    for (const auto& bytes : cases) {
        // The hex bytes streamed here only label a failing case.
        EXPECT_FALSE(parse_mp3_frame_header(bytes.data()).has_value())
            << std::hex << int(bytes[0]) << ' ' << int(bytes[1]) << ' ' << int(bytes[2]);
    }
}

}  // namespace

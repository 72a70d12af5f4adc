// MPEG audio Layer III frame headers: the four bytes that open every frame,
// read far enough to know the frame's length in bytes, its sample rate (Hz),
// bitrate (kbit/s) and samples per channel. Header-only and constexpr, so the
// tests check the same reader the encoder uses. Thread-safe (no state).
//
// Every table and bit position here is fixed by the MPEG audio stream format
// that players read: do not change them.
#ifndef VEXAENEXE_MP3_FRAME_H
#define VEXAENEXE_MP3_FRAME_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vexaenexe {

struct Mp3FrameHeader {
    int32_t sample_rate = 0;        // Hz
    int32_t bitrate_kbps = 0;
    int32_t samples_per_frame = 0;  // per channel: 1152 for MPEG-1, 576 for MPEG-2 and 2.5
    int32_t length_bytes = 0;       // the whole frame, header and padding byte included
    bool padding = false;
    bool mono = false;
};

inline constexpr std::size_t kMp3HeaderBytes = 4;

// Reads the header at `bytes` (kMp3HeaderBytes readable). Returns nothing
// for anything but a Layer III header with a known bitrate and rate: no sync,
// reserved version, other layers, free format, bad indexes.
constexpr std::optional<Mp3FrameHeader> parse_mp3_frame_header(const unsigned char* bytes) {
    // Bitrate index 1..14 -> kbit/s; index 0 (free format) and 15 are refused.
    constexpr std::array<int32_t, 16> kBitratesMpeg1 = {
        0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    constexpr std::array<int32_t, 16> kBitratesMpeg2 = {
        0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    // Rate index 0..2 for MPEG-1; MPEG-2 halves and MPEG-2.5 quarters them.
    constexpr std::array<int32_t, 3> kRatesMpeg1 = {44100, 48000, 32000};

    // 11 sync bits.
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) {
        return std::nullopt;
    }
    const int version_bits = (bytes[1] >> 3) & 0x3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const int layer_bits = (bytes[1] >> 1) & 0x3;    // 1 is Layer III
    const int bitrate_index = bytes[2] >> 4;
    const int rate_index = (bytes[2] >> 2) & 0x3;
    if (version_bits == 1 || layer_bits != 1 || rate_index == 3) {
        return std::nullopt;
    }
    const bool mpeg1 = version_bits == 3;
    Mp3FrameHeader header;
    header.bitrate_kbps = mpeg1 ? kBitratesMpeg1[bitrate_index] : kBitratesMpeg2[bitrate_index];
    if (header.bitrate_kbps == 0) {
        return std::nullopt;
    }
    const int rate_shift = mpeg1 ? 0 : (version_bits == 2 ? 1 : 2);
    header.sample_rate = kRatesMpeg1[rate_index] >> rate_shift;
    header.padding = ((bytes[2] >> 1) & 0x1) != 0;
    header.mono = ((bytes[3] >> 6) & 0x3) == 3;
    header.samples_per_frame = mpeg1 ? 1152 : 576;
    // Bytes per frame: samples / 8 bits x bitrate / rate, plus the padding byte.
    header.length_bytes = header.samples_per_frame / 8 * header.bitrate_kbps * 1000 / header.sample_rate +
                          (header.padding ? 1 : 0);
    return header;
}

}  // namespace vexaenexe

#endif

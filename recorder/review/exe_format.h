// The 320-byte header of an audio EXE file (player stub, then this header
// enciphered with exe_cipher.h, then the scrambled MP3 bytes) as a struct,
// and its packing to and checked unpacking from the plain 320 bytes.
// Numbers are little-endian in the file except the scramble period.
#ifndef VEXA_REVIEW_EXE_FORMAT_H
#define VEXA_REVIEW_EXE_FORMAT_H

#include "exe_scramble.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vexa::exe {

// Sizes and marker values. Persist in saved audio EXE files: never change.
inline constexpr size_t kHeaderSize = 320;
inline constexpr size_t kPasswordFieldBytes = 16;
inline constexpr size_t kDescriptionFieldBytes = 200;
// The writer first writes a provisional header, then the real one once the
// take is encoded; these mark the fields it cannot know yet.
inline constexpr uint32_t kProvisionalDuration = 9999;
inline constexpr uint32_t kProvisionalChecksum = 0xFFFFFFFFu;
// The sample rates unpack_header accepts as plausible.
inline constexpr uint32_t kMinSampleRate = 1000;
inline constexpr uint32_t kMaxSampleRate = 192000;

struct ExeHeader {
    uint32_t audio_length = 0;      // N: bytes of scrambled MP3 data after the header
    uint32_t duration_seconds = 0;  // whole seconds
    ScrambleKey key;
    bool variable_speed = false;
    bool password_on = false;
    std::string password;     // GBK bytes (exe_text.h), at most 16, no NUL
    std::string description;  // GBK bytes, at most 200, no NUL
    uint32_t sample_rate = 0;  // Hz
    uint8_t channels = 0;      // 1 or 2
    uint32_t stub_checksum = 0;   // CRC-32/MPEG-2 of the player stub
    uint32_t audio_checksum = 0;  // CRC-32/MPEG-2 of the audio bytes

    bool operator==(const ExeHeader&) const = default;
};

// `header` with the duration and the audio checksum set to their
// provisional values; the rest as given.
ExeHeader make_provisional(ExeHeader header);

// The plain (not yet enciphered) 320 bytes of `header`. Writes what it is
// given: text longer than its field is cut at the field's size (cut it at a
// character with to_gbk first), and a header that unpack_header would refuse
// (period 50, three channels) packs as it is and is refused on reading.
std::array<uint8_t, kHeaderSize> pack_header(const ExeHeader& header);

// The header in the plain 320 bytes at `plain320` (deciphered first), or
// nullopt with a short English reason in *why when a field is impossible:
// marker bytes, the two copies of the audio length, the period (64..399),
// channels (1 or 2), the sample rate (1000..192000 Hz), the flags (0 or 1)
// and the constant fields. Reads exactly 320 bytes; text fields end at their
// first NUL or at the field's end. The audio length is not checked against
// the file: the caller must before it reads that many bytes.
std::optional<ExeHeader> unpack_header(const uint8_t* plain320, std::string* why = nullptr);

}  // namespace vexa::exe

#endif

/*
 * Converts between the ExeHeader record and the 320-byte plain header, whose every field sits at a
 * fixed offset. pack_header starts from an all-zero array and writes the markers, the fixed values
 * and each field. 32-bit numbers are little-endian, the period is big-endian, and the five key
 * bytes are split between offsets 38–39 and 309–311. unpack_header reads the same layout back. It
 * checks markers, fixed fields, flags, ranges and the duplicated audio length first, and builds
 * the record only when all of them pass. make_provisional returns a copy with the duration and
 * audio checksum replaced by the provisional constants.
 */
#include "exe_format.h"

#include <algorithm>
#include <cstring>

namespace vexa::exe {
namespace {

// Field offsets and fixed contents of the plain header. Persist in saved
// audio EXE files: never change.
constexpr size_t kMarker0 = 0;              // 1 byte: 0x16
constexpr size_t kMarker1 = 1;              // 1 byte: 0x58
constexpr size_t kAudioLength = 2;          // 4
constexpr size_t kDuration = 6;             // 4
constexpr size_t kFixedZero10 = 10;         // 1 byte: 0
constexpr size_t kFixedHundred11 = 11;      // 1 byte: 100
constexpr size_t kPeriod = 12;              // 2, big-endian
constexpr size_t kVariableSpeed = 14;       // 4: 0 or 1
constexpr size_t kPasswordOn = 18;          // 4: 0 or 1
constexpr size_t kPassword = 22;            // 16, NUL-padded
constexpr size_t kKey4 = 38;                // 1
constexpr size_t kKey3 = 39;                // 1
constexpr size_t kDescription = 40;         // 200, NUL-padded
constexpr size_t kFixed240 = 240;           // 4: 500032
constexpr size_t kAudioLengthCopy = 244;    // 4
constexpr size_t kFixed248 = 248;           // 4: 500032
constexpr size_t kFixedZero252 = 252;       // 4: 0
constexpr size_t kZeros256 = 256;           // 40 bytes of 0
constexpr size_t kZeros256Bytes = 40;
constexpr size_t kSampleRate = 296;         // 4
constexpr size_t kFixedZero300 = 300;       // 4: 0
constexpr size_t kFixedZero304 = 304;       // 4: 0
constexpr size_t kChannels = 308;           // 1
constexpr size_t kKey2 = 309;               // 1
constexpr size_t kKey1 = 310;               // 1
constexpr size_t kKey0 = 311;               // 1
constexpr size_t kStubChecksum = 312;       // 4
constexpr size_t kAudioChecksum = 316;      // 4

constexpr uint8_t kMarker0Value = 0x16;
constexpr uint8_t kMarker1Value = 0x58;
constexpr uint8_t kHundredValue = 100;
constexpr uint32_t kFixed500032 = 500032;

// These asserts check that the fields tile the header with no gap or overlap: the last checksum
// ends exactly at byte 320, and each text or zero field ends where the next field starts. Changing
// a field width breaks the build here, not the file format silently.
static_assert(kAudioChecksum + 4 == kHeaderSize);
static_assert(kPassword + kPasswordFieldBytes == kKey4);
static_assert(kDescription + kDescriptionFieldBytes == kFixed240);
static_assert(kZeros256 + kZeros256Bytes == kSampleRate);

using Header = std::array<uint8_t, kHeaderSize>;

// Least significant byte first: 500032 is 0x0007A140, so it is stored as 40 A1 07 00.
void put_le32(Header& h, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        h[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_le32(const uint8_t* h, size_t at) {
    return uint32_t{h[at]} | (uint32_t{h[at + 1]} << 8) | (uint32_t{h[at + 2]} << 16) |
           (uint32_t{h[at + 3]} << 24);
}

// Copies at most `field` bytes and adds no terminator. Shorter text is NUL-padded only because
// pack_header zeroes the array first. Text of exactly the field width fills the field with no NUL,
// and longer text is cut off.
void put_text(Header& h, size_t at, size_t field, const std::string& bytes) {
    std::memcpy(h.data() + at, bytes.data(), std::min(bytes.size(), field));
}

// Stops at the first NUL or at the field's end, so a full-width field still reads back whole. A
// NUL inside the original string shortens what comes back.
std::string get_text(const uint8_t* h, size_t at, size_t field) {
    const uint8_t* begin = h + at;
    const uint8_t* end = std::find(begin, begin + field, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
}

// `why` is optional: the reason is stored only when a pointer is given, and the result is always
// empty.
std::optional<ExeHeader> refuse(std::string* why, const char* reason) {
    if (why)
        *why = reason;
    return std::nullopt;
}

}  // namespace

ExeHeader make_provisional(ExeHeader header) {
    header.duration_seconds = kProvisionalDuration;
    header.audio_checksum = kProvisionalChecksum;
    return header;
}

std::array<uint8_t, kHeaderSize> pack_header(const ExeHeader& header) {
    // Value-initialised to zeros, so the 40 bytes at 256 and the text padding need no explicit
    // writes.
    Header h{};
    h[kMarker0] = kMarker0Value;
    h[kMarker1] = kMarker1Value;
    put_le32(h, kAudioLength, header.audio_length);
    put_le32(h, kDuration, header.duration_seconds);
    h[kFixedZero10] = 0;
    h[kFixedHundred11] = kHundredValue;
    // Unlike the other numbers, the period is stored big-endian, and only its low 16 bits fit: 300
    // (0x012C) becomes 01 2C.
    h[kPeriod] = static_cast<uint8_t>(header.key.period >> 8);
    h[kPeriod + 1] = static_cast<uint8_t>(header.key.period);
    put_le32(h, kVariableSpeed, header.variable_speed ? 1 : 0);
    put_le32(h, kPasswordOn, header.password_on ? 1 : 0);
    put_text(h, kPassword, kPasswordFieldBytes, header.password);
    h[kKey4] = header.key.k4;
    h[kKey3] = header.key.k3;
    put_text(h, kDescription, kDescriptionFieldBytes, header.description);
    put_le32(h, kFixed240, kFixed500032);
    put_le32(h, kAudioLengthCopy, header.audio_length);
    put_le32(h, kFixed248, kFixed500032);
    put_le32(h, kFixedZero252, 0);
    put_le32(h, kSampleRate, header.sample_rate);
    put_le32(h, kFixedZero300, 0);
    put_le32(h, kFixedZero304, 0);
    h[kChannels] = header.channels;
    h[kKey2] = header.key.k2;
    h[kKey1] = header.key.k1;
    h[kKey0] = header.key.k0;
    put_le32(h, kStubChecksum, header.stub_checksum);
    put_le32(h, kAudioChecksum, header.audio_checksum);
    return h;
}

// Reads all 320 bytes of `plain320`, so the caller must supply that many. The checks run in order
// and the first failure names the reason; the marker check comes first, so bytes that are not a
// header are reported as such.
std::optional<ExeHeader> unpack_header(const uint8_t* plain320, std::string* why) {
    if (plain320 == nullptr)
        return refuse(why, "no header");
    const uint8_t* h = plain320;
    if (h[kMarker0] != kMarker0Value || h[kMarker1] != kMarker1Value)
        return refuse(why, "not an audio header (marker bytes)");
    if (h[kFixedZero10] != 0 || h[kFixedHundred11] != kHundredValue)
        return refuse(why, "bad fixed bytes at offset 10");
    // pack_header writes both copies from the same field, so a mismatch means the bytes were not
    // produced that way or were changed.
    if (get_le32(h, kAudioLength) != get_le32(h, kAudioLengthCopy))
        return refuse(why, "the two audio lengths differ");
    const uint32_t period = (uint32_t{h[kPeriod]} << 8) | h[kPeriod + 1];
    if (!is_valid_period(period))
        return refuse(why, "scramble period out of range");
    const uint32_t variable_speed = get_le32(h, kVariableSpeed);
    if (variable_speed > 1)
        return refuse(why, "variable-speed flag not 0 or 1");
    const uint32_t password_on = get_le32(h, kPasswordOn);
    if (password_on > 1)
        return refuse(why, "password flag not 0 or 1");
    if (get_le32(h, kFixed240) != kFixed500032 || get_le32(h, kFixed248) != kFixed500032 ||
        get_le32(h, kFixedZero252) != 0 || get_le32(h, kFixedZero300) != 0 || get_le32(h, kFixedZero304) != 0 ||
        std::any_of(h + kZeros256, h + kZeros256 + kZeros256Bytes, [](uint8_t b) { return b != 0; }))
        return refuse(why, "bad fixed fields");
    const uint32_t rate = get_le32(h, kSampleRate);
    // Both bounds are inclusive.
    if (rate < kMinSampleRate || rate > kMaxSampleRate)
        return refuse(why, "sample rate out of range");
    if (h[kChannels] != 1 && h[kChannels] != 2)
        return refuse(why, "channels not 1 or 2");

    // Only now is the record filled. Duration, key bytes and checksums are taken as stored without
    // any check, and the password is read even when the password flag is 0.
    ExeHeader header;
    header.audio_length = get_le32(h, kAudioLength);
    header.duration_seconds = get_le32(h, kDuration);
    header.key.period = period;
    header.key.k0 = h[kKey0];
    header.key.k1 = h[kKey1];
    header.key.k2 = h[kKey2];
    header.key.k3 = h[kKey3];
    header.key.k4 = h[kKey4];
    header.variable_speed = variable_speed == 1;
    header.password_on = password_on == 1;
    header.password = get_text(h, kPassword, kPasswordFieldBytes);
    header.description = get_text(h, kDescription, kDescriptionFieldBytes);
    header.sample_rate = rate;
    header.channels = h[kChannels];
    header.stub_checksum = get_le32(h, kStubChecksum);
    header.audio_checksum = get_le32(h, kAudioChecksum);
    return header;
}

}  // namespace vexa::exe

// Saving a stretch of the take file as a PCM WAV file: a 44-byte header (the
// fields below persist in every saved file; do not change their layout)
// followed by the take's bytes from `start` up to `end`.
//
//   0 "RIFF" | 4 data size + 36 | 8 "WAVEfmt " | 16 16 | 20 format 1 (PCM)
//   22 channels | 24 rate | 28 byte rate | 32 block align | 34 bits
//   36 "data" | 40 data size | 44 data
//
// All integers little-endian. byte rate = bits * rate * channels / 8, block
// align = bits * channels / 8 (integer arithmetic).
#ifndef VEXA_CAPTURE_WAV_WRITER_H
#define VEXA_CAPTURE_WAV_WRITER_H

#include <array>
#include <cstdint>
#include <string>

namespace vexa::capture {

struct WavFormat {
    int32_t rate = 8000;
    int32_t channels = 1;
    int32_t bits = 8;
};

std::array<unsigned char, 44> wav_header(const WavFormat& format, uint32_t data_bytes);

struct WavWriteResult {
    bool ok = false;
    uint64_t data_bytes = 0;  // bytes of take data in the file
    std::string error;        // one line, when not ok
};

// Writes `out_path` from take bytes [start, end) in blocks of 4000 bytes.
// The file is written under a temporary name next to it and renamed over
// `out_path` only when complete, so an existing file is replaced, never
// appended to, and a failure leaves nothing behind. When the take ends
// before `end`, the header describes the bytes actually copied. Fails with
// a reason when the take cannot be read, a write fails, or the stretch does
// not fit a WAV file.
WavWriteResult write_wav(const std::string& out_path, const WavFormat& format, const std::string& take_path,
                         uint64_t start, uint64_t end);

}  // namespace vexa::capture

#endif

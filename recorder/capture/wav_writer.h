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

#include "take_file.h"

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

// A WAV file filled while recording, so the audio is written once, on the
// output's own disk. create() makes it under a temporary name beside
// `out_path` with a header whose sizes are still 0; the capture appends PCM
// through take(); finish() cuts the data to `data_bytes` (never past what the
// file holds), writes the real sizes, flushes it to disk and renames it over
// `out_path`. Destroyed unfinished, the temporary file is removed.
class WavRecording {
public:
    WavRecording() = default;
    ~WavRecording();
    WavRecording(const WavRecording&) = delete;
    WavRecording& operator=(const WavRecording&) = delete;

    // Returns false with a one-line reason in `error`.
    bool create(const std::string& out_path, const WavFormat& format, std::string& error);
    TakeFile& take() { return take_; }
    // Where the audio is until finish() renames it.
    const std::string& temp_path() const { return temp_path_; }
    // Call only once no capture appends any more. On failure the temporary
    // file is kept (its header already describes the audio) and the error
    // names it, so nothing recorded is lost.
    WavWriteResult finish(uint64_t data_bytes);

private:
    std::string out_path_;
    std::string temp_path_;
    WavFormat format_;
    TakeFile take_;
};

}  // namespace vexa::capture

#endif

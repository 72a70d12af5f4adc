// Saving a stretch of an audio EXE recording's take as an audio EXE: a
// self-playing program file made of
//
//   offset 0      S bytes    the player stub (pieces 1..7 of the stub library)
//   offset S      320 bytes  the header (exe_format.h), enciphered
//   offset S+320  N bytes    the stretch encoded to MP3 (whole frames), scrambled
//
// The take is 16-bit PCM (interleaved, little-endian) at the recording's
// rate and channels. The header's duration is that of the whole take (the
// recording's byte count over its byte rate), not of the stretch.
//
// Threads: blocks for as long as the encoding takes; the window calls it on
// a worker thread. The encoder library holds one encoder per process, so
// only one writer may run at a time.
#ifndef VEXA_REVIEW_EXE_WRITER_H
#define VEXA_REVIEW_EXE_WRITER_H

#include "exe_scramble.h"
#include "fileio.h"
#include "outside_libraries.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vexa::review {

struct ExeWriterInput {
    std::string take_path;
    uint64_t start = 0;  // the stretch: take bytes [start, end), whole frames
    uint64_t end = 0;
    int32_t rate = 44100;  // Hz
    int32_t channels = 2;  // 1 or 2; samples are 16-bit
    uint64_t recorded_bytes = 0;  // the whole take's length, for the duration field
    bool password_on = false;
    bool variable_speed = false;
    std::string password;     // UTF-8, at most 8 characters
    std::string description;  // UTF-8, cut to what fits 200 GBK bytes
    int32_t encode_rate = 128;  // kbit/s
    exe::ScrambleKey key;       // drawn when the recording started
};

struct ExeWriteResult {
    bool ok = false;
    bool cancelled = false;        // the progress callback asked to stop
    bool output_unopened = false;  // the output could not be created
    uint32_t stub_bytes = 0;       // S
    uint32_t audio_bytes = 0;      // N
    std::string error;             // one line, when not ok and not cancelled
};

// Told how far a save is: `done` of `total` take bytes encoded. Returning
// false cancels the save.
using ExeProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Writes `out_path`. As with WAV files, the file is made under a temporary
// name beside it and renamed over `out_path` only when complete (with the
// run permission wherever it has the read permission), so a failure or a
// cancel leaves nothing behind and an old file as it was. Fails with a
// reason, before anything is created, when the take cannot be read, the
// text does not fit the header, or the libraries are not bound; and when
// the encoder refuses the format, the stub library hands out a bad piece,
// a write fails, or the audio would not fit the header's 32-bit length.
// Encoder output is kept only when it starts with the MP3 frame sync (0xFF);
// at the end the encoder is flushed so its last frames are kept too.
ExeWriteResult write_audio_exe(const std::string& out_path, const ExeWriterInput& input,
                               const EncoderLibrary& encoder, const PlayerStubLibrary& stub,
                               const ExeProgress& progress = {},
                               fileio::Durability durability = fileio::Durability::kSynced);

}  // namespace vexa::review

#endif

// Where the player sends decoded PCM: a sound-server playback stream (the
// PulseAudio simple API) or a 16-bit PCM WAV file. Both take a speed factor
// and play tape-style: the samples are not changed, the declared or played
// rate is rate x speed, so pitch and tempo both follow the speed.
// Single-threaded: each sink is used by the thread that made it.
#ifndef VEXAPLAY_STUB_PCM_OUTPUT_H
#define VEXAPLAY_STUB_PCM_OUTPUT_H

#include "audio_exe_reader.h"

#include <memory>
#include <string>

namespace vexa::play {

// The rate a stream of `rate` Hz is played or declared at for `speed`
// (rounded to whole Hz, at least 1).
uint32_t scaled_rate(uint32_t rate, double speed);

// Plays through the default sink of the sound server (PULSE_SERVER or the
// user's own). Connects at begin, with `stream_name` (UTF-8) as the
// stream's name; finish waits until everything written has been played.
// Problem::no_sound_server when it cannot connect or loses the server.
class PulsePlaybackSink final : public PcmSink {
public:
    PulsePlaybackSink(std::string stream_name, double speed);
    ~PulsePlaybackSink() override;
    PulsePlaybackSink(const PulsePlaybackSink&) = delete;
    PulsePlaybackSink& operator=(const PulsePlaybackSink&) = delete;

    Failure begin(const PcmFormat& format) override;
    Failure write(const int16_t* samples, size_t frames) override;
    Failure finish() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Writes a canonical 44-byte-header WAV file (PCM, 16-bit little-endian)
// to a temporary name beside `path` and renames it to `path` only when it
// is complete, so `path` is either untouched or the whole file. The file
// gets the usual mode (0666 less the umask). Problem::output_failed when
// any step fails (the temporary file is then removed), including audio too
// long for a WAV file's 32-bit sizes.
class WavFileSink final : public PcmSink {
public:
    WavFileSink(std::string path, double speed);
    ~WavFileSink() override;
    WavFileSink(const WavFileSink&) = delete;
    WavFileSink& operator=(const WavFileSink&) = delete;

    Failure begin(const PcmFormat& format) override;
    Failure write(const int16_t* samples, size_t frames) override;
    Failure finish() override;

private:
    Failure fail(const std::string& what);

    std::string path_;
    std::string temp_path_;
    double speed_;
    int fd_ = -1;
    PcmFormat format_;
    uint64_t data_bytes_ = 0;
};

}  // namespace vexa::play

#endif

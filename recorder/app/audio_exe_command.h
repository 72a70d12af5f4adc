// Audio EXE files from the command line: the options they take, the take
// WAV a recording goes into beside the output, writing the audio EXE from a
// take, and bringing a WAV file to the audio EXE format (16-bit, 44100 Hz,
// or 32000 Hz at 96 kbit/s; mono or stereo) for one.
//
// Signals: the stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) are blocked
// by the caller before any of this runs, and a long step polls them
// (StopSignals): one that arrives stops the step, which then leaves no
// temporary file and no half-written output behind. Failures throw
// UsageError or Failure (command_line_errors.h). Single-threaded.
#ifndef VEXA_APP_AUDIO_EXE_COMMAND_H
#define VEXA_APP_AUDIO_EXE_COMMAND_H

#include <signal.h>

#include <cstdint>
#include <span>
#include <string>

namespace vexa::app {

struct ExeOptions {
    int32_t kbps = 128;  // 96, 128 or 256
    bool password_on = false;
    std::string password;     // UTF-8, 1..8 characters when password_on
    std::string description;  // UTF-8; set to the output page's default when not given
    bool variable_speed = false;

    // The sample rate an audio EXE of this encoding rate is recorded at, Hz.
    int32_t rate() const { return kbps < 128 ? 32000 : 44100; }
};

ExeOptions default_exe_options();

// When args[i] is one of the audio EXE's own options (--kbps, --password,
// --description, --variable-speed), takes it and its value (advancing i to
// the value) and returns true; throws UsageError for a bad value (an
// encoding rate other than 96, 128 or 256, an empty password, one of more
// than 8 characters or with characters the file cannot store, a
// description the file cannot store).
bool take_exe_option(std::span<const std::string> args, size_t& i, ExeOptions& options);

// Binds the encoder and player libraries; throws Failure with the message
// of each that is missing.
void bind_exe_libraries();

// The signals that stop a run early; poll with pending().
class StopSignals {
public:
    // Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT, plus `extra` when not 0, in
    // the calling thread (and the threads it starts afterwards).
    explicit StopSignals(int extra = 0);
    const sigset_t& set() const { return set_; }
    // True once a stop signal has arrived (the first one is taken from the
    // queue and remembered); `extra` alone never counts.
    bool pending();

private:
    sigset_t set_{};
    int extra_ = 0;
    bool stopped_ = false;
};

// Checks that `output` may be written (see fileio::resolve_output) and
// returns a name beside the file it will replace for the take WAV of a
// recording into it: "<folder>/.<name>.take.wav", or ".take-2.wav" and so
// on when that exists already (a take an earlier run kept is never
// replaced; each found is named on stderr). Throws Failure.
std::string take_path_for(const std::string& output);

// Writes the audio EXE `output` from take bytes [start, end) of `take_path`
// (16-bit PCM at `rate` Hz and `channels`), with `recorded_bytes` for the
// duration field and fresh scramble key material. Returns "" on success
// (after printing what was written), else why it failed: the output is then
// as it was. Stops (and fails) when a stop signal arrives.
std::string write_exe_from_take(const std::string& output, const std::string& take_path, uint64_t start,
                                uint64_t end, int32_t rate, int32_t channels, uint64_t recorded_bytes,
                                const ExeOptions& options, StopSignals& stop);

// vexarecord --exe --from-wav IN -o OUT: converts IN (8- or 16-bit PCM WAV,
// mono or stereo) into a temporary take beside OUT (removed afterwards,
// also on failure) and writes the audio EXE from it. Returns the exit
// status; throws UsageError or Failure.
int convert_wav_to_exe(const std::string& input, const std::string& output, const ExeOptions& options);

}  // namespace vexa::app

#endif

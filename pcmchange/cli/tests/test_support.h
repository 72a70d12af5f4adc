// Helpers for the pcmchange tests: PCM buffers and WAV fixtures written with
// libsndfile, a scratch folder, and running the pcmchange binary with its
// exit status, stdout and stderr captured.
#ifndef PCMCHANGE_CLI_TEST_SUPPORT_H
#define PCMCHANGE_CLI_TEST_SUPPORT_H

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pcmtest {

// Interleaved raw PCM as it is stored in a WAV file: 8-bit unsigned or
// 16-bit signed little-endian.
struct Audio {
    int rate = 44100;
    int channels = 1;
    int bits = 16;
    std::vector<unsigned char> bytes;

    int frame_bytes() const { return channels * bits / 8; }
    int64_t frames() const { return static_cast<int64_t>(bytes.size()) / frame_bytes(); }
    // One sample on the 16-bit scale (an 8-bit b reads as (b - 128) * 256).
    int sample(int64_t frame, int channel) const;
};

// Builds `frames` frames whose sample at (frame, channel) is value(frame,
// channel) in -1..1 of full scale, rounded to the nearest step.
Audio make_audio(int rate, int channels, int bits, int64_t frames,
                 const std::function<double(int64_t frame, int channel)>& value);

// A sine of `hz` at `amplitude` (0..1) on every channel.
Audio make_tone(int rate, int channels, int bits, int64_t frames, double hz, double amplitude);

// Writes `audio` as PCM_U8 or PCM_16 in the given container.
void write_wav(const std::filesystem::path& path, const Audio& audio, int container = SF_FORMAT_WAV);

// Writes a short file of silence in any libsndfile format (e.g. float WAV,
// AIFF), for inputs pcmchange has to reject.
void write_sndfile(const std::filesystem::path& path, int format, int rate, int channels);

// The bytes of a WAV header up to the start of the data, written by hand so
// that it can say what libsndfile would never write: any format tag (1 PCM,
// 3 float), a sample rate of 0, a data length the data does not have. With
// `extensible` the format chunk is WAVE_FORMAT_EXTENSIBLE with `format_tag`
// as its sub-format.
std::string wav_header(int format_tag, int channels, int rate, int bits, uint32_t data_bytes,
                       bool extensible = false);

// Reads a WAV file back as raw PCM; fails the test unless it is an 8-bit or
// 16-bit PCM WAV file.
Audio read_wav(const std::filesystem::path& path);

// Root-mean-square of one channel on the 16-bit scale, skipping the first
// `skip` frames (the filters' settling time).
double rms(const Audio& audio, int channel, int64_t skip);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& contents);

// Names and contents of the files in a folder (not recursive), to show that
// a run changed nothing there and left no stray file behind.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder);

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int exit_status = -1;  // -1 when the process did not exit normally
    int signal = 0;        // the signal that ended it, if one did
    std::string out;
    std::string err;
};

struct RunOptions {
    // When non-negative, caps the size of every file the process writes
    // (RLIMIT_FSIZE), so a write past it fails as on a full disk.
    long file_size_limit = -1;
    // With a limit: SIGXFSZ ignored from the start (as a parent that
    // ignores it would leave it), or left at its default action, which
    // kills the process unless pcmchange handles it.
    bool ignore_file_size_signal = true;
    // stderr is a pseudo-terminal in raw mode (no newline translation), and
    // `err` holds every byte written to it.
    bool stderr_on_terminal = false;
    // stdin is a pipe the test writes through PcmchangeProcess.
    bool stdin_pipe = false;
};

// The pcmchange binary running with `args`, for tests that feed it through
// a pipe or signal it while it runs. The process never dumps core.
class PcmchangeProcess {
public:
    PcmchangeProcess(const std::vector<std::string>& args, const RunOptions& options = {});
    // Kills and reaps a process that is still running.
    ~PcmchangeProcess();
    PcmchangeProcess(const PcmchangeProcess&) = delete;
    PcmchangeProcess& operator=(const PcmchangeProcess&) = delete;

    // Writes to the process's stdin (RunOptions::stdin_pipe); false when it
    // no longer reads.
    bool write_stdin(const std::string& data);
    void close_stdin();
    void signal(int sig);
    // Waits for the process to end and collects its output.
    RunResult wait();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs the pcmchange binary with `args` and waits for it; `stdin_data`, if
// given, is written to its stdin through a pipe.
RunResult run_pcmchange(const std::vector<std::string>& args, const RunOptions& options,
                        const std::string* stdin_data = nullptr);
// The same with a file-size limit (SIGXFSZ ignored) and stderr on a terminal.
RunResult run_pcmchange(const std::vector<std::string>& args, long file_size_limit = -1,
                        bool stderr_on_terminal = false);

}  // namespace pcmtest

#endif

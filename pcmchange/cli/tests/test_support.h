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

// Runs the pcmchange binary with `args`. A non-negative `file_size_limit`
// caps the size of every file the process writes (RLIMIT_FSIZE, with
// SIGXFSZ ignored), so a write past it fails as on a full disk. With
// `stderr_on_terminal` the process's stderr is a pseudo-terminal in raw mode
// (no newline translation), and `err` holds every byte written to it.
RunResult run_pcmchange(const std::vector<std::string>& args, long file_size_limit = -1,
                        bool stderr_on_terminal = false);

}  // namespace pcmtest

#endif

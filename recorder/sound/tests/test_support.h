// Helpers for the sound tests: running the server's command-line tools,
// overriding an environment variable for a scope, reading PCM back as
// numbers, measuring a tone, and writing a WAV file to play.
#ifndef VEXA_SOUND_TESTS_TEST_SUPPORT_H
#define VEXA_SOUND_TESTS_TEST_SUPPORT_H

#include "capture_device.h"

#include <optional>
#include <string>
#include <vector>

namespace vexa::sound::test {

// Runs `command` through the shell; its exit status and standard output.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult run(const std::string& command);

// Runs one command of the server's own command language (what pactl does
// not offer, such as kill-source-output) on the server PULSE_SERVER names,
// through a command socket loaded for the purpose and unloaded after.
// status 0 when the command was handed over; output is the server's reply.
CommandResult server_command(const std::string& command);

// Sets (or, with nullopt, unsets) an environment variable until the end of
// the scope. Only while no other thread reads the environment.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A PulseAudio server of the tests' own, in the foreground as a child of
// the test process, with a null sink "spk" (its monitor "spk.monitor"
// records what is played into it) and a 1000 Hz sine source "sine". Its
// socket lives in `runtime_folder`; its cookie under $HOME.
class TestServer {
public:
    TestServer() = default;
    ~TestServer() { stop(); }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Starts it and waits (bounded) until it answers. Returns an empty
    // string on success, else what went wrong with the server's output.
    std::string start(const std::string& runtime_folder);
    // Stops it (SIGTERM, then SIGKILL if it lingers) and waits for it.
    void stop();
    // Kills it with SIGKILL, as a crash would, and waits for it.
    void kill_now();
    // Stops it with SIGSTOP, as a hung server: its socket still accepts
    // connections, but nothing is answered until thaw (SIGCONT).
    void freeze();
    void thaw();
    // What PULSE_SERVER must hold for clients to reach it.
    std::string address() const { return "unix:" + folder_ + "/pulse/native"; }

private:
    std::string log() const;

    std::string folder_;
    int pid_ = -1;
};

// A whole test program's private world: a home, a runtime folder and a
// temporary folder of its own under /tmp (HOME, XDG_RUNTIME_DIR and TMPDIR
// point there) and a TestServer that PULSE_SERVER names. Set up before any
// other thread runs; the destructor stops the server and removes the
// folders.
class PrivateWorld {
public:
    PrivateWorld() = default;
    ~PrivateWorld();
    PrivateWorld(const PrivateWorld&) = delete;
    PrivateWorld& operator=(const PrivateWorld&) = delete;

    // `tag` names the folder (/tmp/vexa-<tag>-XXXXXX). Empty on success,
    // else what went wrong.
    std::string start(const std::string& tag);
    TestServer& server() { return server_; }

private:
    std::string base_;
    TestServer server_;
};

// One channel of interleaved PCM (8-bit unsigned or 16-bit signed little
// endian) as values in -1..1.
std::vector<double> channel_samples(const std::vector<unsigned char>& pcm, const PcmFormat& format,
                                    int channel);

// Power of `frequency` in `samples` (Hann-windowed single-bin DFT).
double tone_power(const std::vector<double>& samples, double rate, double frequency);

// Which of `candidates` is strongest in `samples`.
double strongest_of(const std::vector<double>& samples, double rate,
                    const std::vector<double>& candidates);

double rms(const std::vector<double>& samples);

// Writes a 16-bit stereo WAV file holding a sine of `frequency`.
void write_tone_wav(const std::string& path, int rate, double frequency, double seconds,
                    double amplitude);

}  // namespace vexa::sound::test

#endif

/*
 * Shared helpers for the sound tests: they run shell commands and collect their output, send one
 * command to the server's text interface, set an environment variable for a scope, run a private
 * pulseaudio process, and turn PCM into numbers. TestServer forks pulseaudio with its own runtime
 * folder and log, then polls `pactl info` until the server answers. stop, kill_now, freeze and
 * thaw then act on the stored process id, where a value of -1 or less means there is no process.
 * PrivateWorld points HOME, XDG_RUNTIME_DIR, TMPDIR and PULSE_SERVER into a fresh /tmp folder that
 * holds such a server.
 */
#include "test_support.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include <chrono>
#include <sstream>
#include <thread>

#include <filesystem>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexa::sound::test {

// Only the command's standard output is collected; stderr is kept only if the command redirects
// it. If popen fails, the default CommandResult comes back unchanged, and a shell killed by a
// signal gives status -1.
CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return result;
    }
    char chunk[512];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        result.output.append(chunk, got);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Loads module-cli-protocol-unix on a socket in a fresh folder, sends the one command, reads the
// whole reply and unloads the module. The status is set to 0 only once the write and the
// half-close both succeed.
CommandResult server_command(const std::string& command) {
    CommandResult result;
    char folder[] = "/tmp/vexa-cli-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return result;
    }
    const std::string socket_path = std::string(folder) + "/cli";
    const CommandResult loaded =
        run("pactl load-module module-cli-protocol-unix socket=" + socket_path);
    if (loaded.status == 0) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying at most sizeof sun_path - 1 bytes into the zeroed address keeps a terminating
        // NUL.
        socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // The end of input ends the session ("exit" would end the server).
            const std::string text = command + "\n";
            // Closing our writing side gives the server end-of-input, so it ends the session and
            // closes the socket, which ends the read loop.
            if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                shutdown(fd, SHUT_WR) == 0) {
                char chunk[512];
                ssize_t got = 0;
                while ((got = read(fd, chunk, sizeof chunk)) > 0) {
                    result.output.append(chunk, static_cast<size_t>(got));
                }
                result.status = 0;
            }
        }
        if (fd >= 0) {
            close(fd);
        }
        // load-module prints the new module's index, so its output names the module to unload.
        run("pactl unload-module " + loaded.output);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

// Saves the old value before changing anything; a nullopt value unsets the variable.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        old_ = old;
    }
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// Puts back the earlier state, which may be unset.
ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

// Returns an empty string on success and a message otherwise. It stops any earlier process first,
// so one object holds at most one server, and an existing folder is accepted.
std::string TestServer::start(const std::string& runtime_folder) {
    stop();
    folder_ = runtime_folder;
    if (mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create " + folder_;
    }
    const std::string log_path = folder_ + "/server.log";
    pid_ = fork();
    if (pid_ < 0) {
        return "cannot fork the test sound server";
    }
    if (pid_ == 0) {
        // The server dies with the test process, even when a test crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Set in the child only, so the server's socket lands in this folder while the parent's
        // environment stays as it was.
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        const int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        // In the foreground rather than as a daemon: the test process stops
        // it by its process id (without a pid file `pulseaudio -k` cannot
        // find a daemon).
        execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
               "--use-pid-file=no", "--log-target=stderr", "-L", "module-native-protocol-unix",
               "-L", "module-null-sink sink_name=spk", "-L",
               "module-sine-source rate=44100 frequency=1000 source_name=sine",
               static_cast<char*>(nullptr));
        // Runs only if execlp failed, so the child never goes on into the test code; the parent
        // then sees it exit and reports the log.
        _exit(127);
    }
    // Polls 200 times with 50 ms gaps, about 10 s plus the time pactl takes, and checks on each
    // round whether the child has already exited.
    const std::string probe = "PULSE_SERVER='" + address() + "' pactl info >/dev/null 2>&1";
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return "the test sound server (pulseaudio) exited at start-up; its output:\n" + log();
        }
        if (run(probe).status == 0) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A server that never answered is stopped before the log is read.
    stop();
    return "the test sound server (pulseaudio) did not answer `pactl info`; its output:\n" + log();
}

// Sends SIGTERM and waits up to 100 × 50 ms = 5 s, then sends SIGKILL and waits with no limit. If
// there is no process, nothing happens.
void TestServer::stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGCONT);  // a frozen server could not act on SIGTERM
    kill(pid_, SIGTERM);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Kills with no grace period, so clients see the server vanish at once.
void TestServer::kill_now() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// A stopped process keeps its socket but answers nothing until thaw sends SIGCONT.
void TestServer::freeze() {
    if (pid_ > 0) {
        kill(pid_, SIGSTOP);
    }
}

void TestServer::thaw() {
    if (pid_ > 0) {
        kill(pid_, SIGCONT);
    }
}

// Returns the whole server.log, or an empty string if it cannot be opened.
std::string TestServer::log() const {
    std::ifstream in(folder_ + "/server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Stops the server before removing the base folder, which holds its runtime folder.
PrivateWorld::~PrivateWorld() {
    server_.stop();
    if (!base_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }
}

// Programs started after this returns, pactl included, use the folder's HOME, runtime folder and
// temporary folder.
std::string PrivateWorld::start(const std::string& tag) {
    std::string pattern = "/tmp/vexa-" + tag + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return "cannot make a folder under /tmp";
    base_ = pattern;
    const std::string runtime = base_ + "/runtime";
    const std::string temp = base_ + "/tmp";
    std::filesystem::create_directories(temp);
    ::setenv("HOME", base_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("TMPDIR", temp.c_str(), 1);
    const std::string failure = server_.start(runtime);
    if (!failure.empty()) return "cannot start the test sound server: " + failure;
    ::setenv("PULSE_SERVER", server_.address().c_str(), 1);
    return {};
}

// Reads one channel out of interleaved little-endian PCM. For example, with stereo 16-bit data a
// frame is 4 bytes, and channel 1 starts at byte 2 and steps by 4. A trailing partial sample is
// dropped, and any width other than 8 bits is read as 16.
std::vector<double> channel_samples(const std::vector<unsigned char>& pcm, const PcmFormat& format,
                                    int channel) {
    const size_t sample_bytes = static_cast<size_t>(format.bits / 8);
    const size_t frame_bytes = sample_bytes * static_cast<size_t>(format.channels);
    std::vector<double> samples;
    samples.reserve(pcm.size() / frame_bytes);
    for (size_t at = static_cast<size_t>(channel) * sample_bytes; at + sample_bytes <= pcm.size();
         at += frame_bytes) {
        if (format.bits == 8) {
            // Unsigned 8-bit samples: 0 → -1.0, 128 → 0.0, 255 → 0.9921875.
            samples.push_back((pcm[at] - 128) / 128.0);
        } else {
            // Low byte first: bytes 0x00 0x80 give -32768, which maps to -1.0.
            const auto value = static_cast<int16_t>(pcm[at] | (pcm[at + 1] << 8));
            samples.push_back(value / 32768.0);
        }
    }
    return samples;
}

// Computes one Hann-windowed Fourier bin at any frequency, divided by n². For example, a
// full-scale sine at that frequency gives |sum| ≈ n/4, so the power is about 1/16.
double tone_power(const std::vector<double>& samples, double rate, double frequency) {
    const size_t n = samples.size();
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n);
        const double phase = 2.0 * std::numbers::pi * frequency * i / rate;
        re += window * samples[i] * std::cos(phase);
        im -= window * samples[i] * std::sin(phase);
    }
    return (re * re + im * im) / (static_cast<double>(n) * n);
}

// Strict > lets the earliest candidate win ties; an empty list returns 0.0.
double strongest_of(const std::vector<double>& samples, double rate,
                    const std::vector<double>& candidates) {
    double best = 0.0;
    double best_power = -1.0;
    for (double frequency : candidates) {
        const double power = tone_power(samples, rate, frequency);
        if (power > best_power) {
            best_power = power;
            best = frequency;
        }
    }
    return best;
}

// An empty input gives 0.0; a sine of amplitude A gives about A/√2.
double rms(const std::vector<double>& samples) {
    double sum = 0.0;
    for (double s : samples) {
        sum += s * s;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / samples.size());
}

namespace {

// Writes little-endian, as WAV requires.
void put16(std::ofstream& out, uint16_t v) {
    const char bytes[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    out.write(bytes, 2);
}

void put32(std::ofstream& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xffff));
    put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

// Writes a 44-byte header and then stereo 16-bit PCM with the same sample in both channels. For
// example, rate 48000 and 0.5 s give 24000 frames, 96000 data bytes and a RIFF size of 96036.
void write_tone_wav(const std::string& path, int rate, double frequency, double seconds,
                    double amplitude) {
    const auto frames = static_cast<uint32_t>(rate * seconds);
    const uint32_t data_bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    put32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 2);
    put32(out, static_cast<uint32_t>(rate));
    put32(out, static_cast<uint32_t>(rate) * 4);
    put16(out, 4);
    put16(out, 16);
    out.write("data", 4);
    put32(out, data_bytes);
    for (uint32_t i = 0; i < frames; ++i) {
        const double value = amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate);
        // For example, amplitude 0.5 gives a peak of lround(16383.5) = 16384.
        const auto sample = static_cast<int16_t>(std::lround(value * 32767.0));
        put16(out, static_cast<uint16_t>(sample));
        put16(out, static_cast<uint16_t>(sample));
    }
    // Stream errors are checked only once, after everything has been written.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace vexa::sound::test

/*
 * Builds PCM fixtures for the pcmchange tests and runs the pcmchange binary as a child process.
 * make_audio and make_tone fill interleaved sample bytes; write_wav, write_sndfile and wav_header
 * turn them into files or hand-made headers; read_wav and rms read results back for checks.
 * PcmchangeProcess forks and execs PCMCHANGE_EXE with stdout, and stderr unless a pseudo-terminal
 * is asked for, redirected into files in its own TempDir, plus an optional stdin pipe. wait() has
 * to run before those log files hold the output: it closes stdin, drains the terminal, reaps the
 * child and then reads the files.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace pcmtest {

namespace {

constexpr double kPi = 3.141592653589793;

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using UniqueSndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

}  // namespace

int Audio::sample(int64_t frame, int channel) const {
    // The index counts samples, not bytes, so a 16-bit sample sits at bytes 2*index (low) and
    // 2*index+1 (high); an 8-bit byte 0 reads as -32768 and 255 as 32512.
    const auto index = static_cast<std::size_t>(frame * channels + channel);
    if (bits == 8) return (bytes[index] - 128) * 256;
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8)));
}

Audio make_audio(int rate, int channels, int bits, int64_t frames,
                 const std::function<double(int64_t, int)>& value) {
    Audio audio{rate, channels, bits, {}};
    audio.bytes.reserve(static_cast<std::size_t>(frames * audio.frame_bytes()));
    for (int64_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // Clamping makes out-of-range values saturate instead of wrapping; 8-bit then spans
            // 1..255, so v = -1 gives 1, never 0, and v = -0.5 on 16 bits rounds to -16384, stored
            // as 0xC000, low byte 0x00 first.
            const double v = std::clamp(value(f, c), -1.0, 1.0);
            if (bits == 8) {
                audio.bytes.push_back(static_cast<unsigned char>(128 + std::lround(v * 127)));
            } else {
                const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767)));
                audio.bytes.push_back(static_cast<unsigned char>(s & 0xff));
                audio.bytes.push_back(static_cast<unsigned char>(s >> 8));
            }
        }
    }
    return audio;
}

Audio make_tone(int rate, int channels, int bits, int64_t frames, double hz, double amplitude) {
    return make_audio(rate, channels, bits, frames, [=](int64_t f, int) {
        // The phase depends only on the frame number, so every channel carries the same sine; at
        // hz 1000 and rate 8000 one period lasts 8 frames.
        return amplitude * std::sin(2 * kPi * hz * static_cast<double>(f) / rate);
    });
}

void write_wav(const std::filesystem::path& path, const Audio& audio, int container) {
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    // The container is OR'd with the sample encoding; sf_open refuses a combination it cannot
    // write, and the constructor then throws.
    info.format = container | (audio.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    UniqueSndfile file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) throw std::runtime_error("cannot write fixture " + path.string() + ": " + sf_strerror(nullptr));
    const auto size = static_cast<sf_count_t>(audio.bytes.size());
    // Raw writing copies the bytes unchanged, so they must already be in the file's layout:
    // unsigned 8-bit or little-endian 16-bit, which is what Audio holds.
    if (sf_write_raw(file.get(), const_cast<unsigned char*>(audio.bytes.data()), size) != size)
        throw std::runtime_error("short write to fixture " + path.string());
}

void write_sndfile(const std::filesystem::path& path, int format, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    UniqueSndfile file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) throw std::runtime_error("cannot write fixture " + path.string() + ": " + sf_strerror(nullptr));
    // 100 zeroed frames, handed over as shorts; libsndfile converts them into whatever encoding
    // `format` names.
    std::vector<short> silence(static_cast<std::size_t>(100 * channels));
    sf_writef_short(file.get(), silence.data(), 100);
}

namespace {

// Appends the low byte first: put_le(s, 0x1234, 2) adds 0x34 then 0x12.
void put_le(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string wav_header(int format_tag, int channels, int rate, int bits, uint32_t data_bytes, bool extensible) {
    // Block align and byte rate follow from it: 2 channels at 16 bits give 4 bytes per frame, and
    // at 44100 Hz a byte rate of 176400.
    const auto block = static_cast<uint32_t>(channels * bits / 8);
    std::string format;
    put_le(format, extensible ? 0xfffe : static_cast<uint32_t>(format_tag), 2);
    put_le(format, static_cast<uint32_t>(channels), 2);
    put_le(format, static_cast<uint32_t>(rate), 4);
    put_le(format, static_cast<uint32_t>(rate) * block, 4);
    put_le(format, block, 2);
    put_le(format, static_cast<uint32_t>(bits), 2);
    if (extensible) {
        put_le(format, 22, 2);                               // size of the extension
        put_le(format, static_cast<uint32_t>(bits), 2);      // valid bits
        put_le(format, 0, 4);                                // channel mask
        put_le(format, static_cast<uint32_t>(format_tag), 4);  // sub-format GUID: the tag, then
        format += std::string("\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12);
    }
    std::string header = "RIFF";
    // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk header (8)
    // and body, and the data chunk header (8), plus the data; that is 36 + data_bytes for a plain
    // 16-byte body and 60 + data_bytes for the 40-byte extensible one.
    put_le(header, static_cast<uint32_t>(4 + 8 + format.size() + 8) + data_bytes, 4);
    header += "WAVEfmt ";
    put_le(header, static_cast<uint32_t>(format.size()), 4);
    header += format;
    header += "data";
    put_le(header, data_bytes, 4);
    // Only the header is returned; the test appends whatever data bytes it wants, which may
    // disagree with data_bytes.
    return header;
}

Audio read_wav(const std::filesystem::path& path) {
    SF_INFO info{};
    UniqueSndfile file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        // The test is marked failed but keeps running; the empty Audio it gets back has 0 frames.
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return {};
    }
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV) << path;
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    if (encoding != SF_FORMAT_PCM_U8 && encoding != SF_FORMAT_PCM_16) {
        ADD_FAILURE() << path << " is not 8-bit or 16-bit PCM";
        return {};
    }
    Audio audio{info.samplerate, info.channels, encoding == SF_FORMAT_PCM_U8 ? 8 : 16, {}};
    // The buffer is sized from libsndfile's frame count, and the raw read fills it in the file's
    // own byte layout.
    audio.bytes.resize(static_cast<std::size_t>(info.frames * audio.frame_bytes()));
    const auto size = static_cast<sf_count_t>(audio.bytes.size());
    EXPECT_EQ(sf_read_raw(file.get(), audio.bytes.data(), size), size) << path;
    return audio;
}

double rms(const Audio& audio, int channel, int64_t skip) {
    double sum = 0;
    int64_t count = 0;
    // Counting starts at `skip`; when skip reaches or passes the frame count nothing is summed and
    // the result is 0. Samples 3 and -4 give sqrt(25 / 2), about 3.54.
    for (int64_t f = skip; f < audio.frames(); ++f, ++count) {
        const double s = audio.sample(f, channel);
        sum += s * s;
    }
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Entries that are not regular files are still listed, with a marker, so a stray folder
        // shows up in a comparison.
        files[name] = entry.is_regular_file() ? read_file(entry.path()) : std::string("<not a file>");
    }
    return files;
}

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in place inside the string's buffer, so the edited pattern is
    // the new folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "pcmchange-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// Owns a file descriptor in the test process.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // The descriptor held so far is closed before the new one is taken; -1 means none is held.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A pseudo-terminal pair: the test reads the master side, the child writes to
// the slave side. Raw mode, so the bytes arrive exactly as written.
struct Terminal {
    Descriptor master;
    Descriptor slave;

    // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal;
    // grantpt and unlockpt must succeed before the slave side can be opened.
    Terminal() : master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        const char* name = ::ptsname(master.get());
        if (name == nullptr) throw std::runtime_error("cannot name the pseudo-terminal");
        slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        termios mode{};
        if (slave.get() < 0 || ::tcgetattr(slave.get(), &mode) != 0)
            throw std::runtime_error("cannot open the pseudo-terminal");
        ::cfmakeraw(&mode);
        if (::tcsetattr(slave.get(), TCSANOW, &mode) != 0)
            throw std::runtime_error("cannot set the pseudo-terminal to raw mode");
    }

    // Everything written to the slave side until every writer has closed it.
    std::string read_all() {
        std::string text;
        char buffer[4096];
        for (;;) {
            // A read of 0, or any error other than EINTR, ends the loop and returns what has been
            // gathered.
            const ssize_t got = ::read(master.get(), buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                return text;  // EIO once the last writer closed the slave side
            }
        }
    }
};

}  // namespace

struct PcmchangeProcess::Impl {
    // Holds the stdout and stderr files; it outlives the child because Impl is destroyed only
    // after the destructor body has reaped it.
    TempDir logs;
    std::optional<Terminal> terminal;
    Descriptor stdin_writer;
    pid_t pid = -1;
    RunResult result;
};

PcmchangeProcess::PcmchangeProcess(const std::vector<std::string>& args, const RunOptions& options)
    : impl_(std::make_unique<Impl>()) {
    const std::string out_path = (impl_->logs.path() / "stdout").string();
    const std::string err_path = (impl_->logs.path() / "stderr").string();
    // argv is built before fork because the child may only make async-signal-safe calls, and
    // allocating memory is not one of them; argv holds pointers into argv_text, which stays alive
    // until execv.
    std::vector<std::string> argv_text{PCMCHANGE_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (options.stderr_on_terminal) impl_->terminal.emplace();
    int stdin_pipe[2] = {-1, -1};
    if (options.stdin_pipe) {
        // Both ends are close-on-exec; dup2 onto descriptor 0 yields a copy without that flag, so
        // the child keeps only its stdin.
        if (::pipe2(stdin_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        impl_->stdin_writer.reset(stdin_pipe[1]);
        // A process that stops reading makes writes fail with EPIPE instead
        // of killing the test.
        ::signal(SIGPIPE, SIG_IGN);
    }

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The slave is close-on-exec too, but dup2 onto 2 gives the child a copy that survives
        // exec.
        const int err = impl_->terminal ? impl_->terminal->slave.get()
                                        : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit status 126 marks a failed redirection or limit, and 127 a failed exec, so a test
        // can tell both from pcmchange's own codes.
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        if (stdin_pipe[0] >= 0 && ::dup2(stdin_pipe[0], 0) < 0) ::_exit(126);
        ::signal(SIGPIPE, SIG_DFL);
        // A zero core limit keeps any crash from leaving a core dump.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (options.file_size_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            // An ignored signal stays ignored across exec: writes fail with EFBIG.
            ::signal(SIGXFSZ, options.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // With the parent's read end closed, the child holds the only reader, so once it exits writes
    // fail with EPIPE instead of blocking.
    if (stdin_pipe[0] >= 0) ::close(stdin_pipe[0]);
    impl_->pid = pid;
    // The child holds its own copy; reading ends when the child's is closed.
    if (impl_->terminal) impl_->terminal->slave.reset();
}

PcmchangeProcess::~PcmchangeProcess() {
    // Killing and then reaping leaves no zombie; a pid already reaped by wait() is -1 and skipped.
    if (impl_->pid > 0) {
        ::kill(impl_->pid, SIGKILL);
        int status = 0;
        while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool PcmchangeProcess::write_stdin(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(impl_->stdin_writer.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero write, or any error other than EINTR, gives up; with SIGPIPE ignored, a child
        // that closed its stdin shows up here as EPIPE.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void PcmchangeProcess::close_stdin() { impl_->stdin_writer.reset(); }

void PcmchangeProcess::signal(int sig) {
    if (impl_->pid > 0) ::kill(impl_->pid, sig);
}

RunResult PcmchangeProcess::wait() {
    // Closing stdin first lets a child that reads to end of input finish; without it waitpid could
    // wait forever.
    close_stdin();
    RunResult& result = impl_->result;
    // A second call returns the result already stored.
    if (impl_->pid <= 0) return result;
    // The terminal is drained before waitpid, so a child writing more than the terminal buffers
    // does not block with nobody reading.
    if (impl_->terminal) result.err = impl_->terminal->read_all();
    int status = 0;
    while (::waitpid(impl_->pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    impl_->pid = -1;
    // A child ended by a signal keeps exit_status at -1 and has the signal number recorded
    // instead.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = read_file(impl_->logs.path() / "stdout");
    if (!impl_->terminal) result.err = read_file(impl_->logs.path() / "stderr");
    return result;
}

RunResult run_pcmchange(const std::vector<std::string>& args, const RunOptions& options,
                        const std::string* stdin_data) {
    RunOptions with_stdin = options;
    // Any stdin data forces the pipe on, whatever options said.
    with_stdin.stdin_pipe = options.stdin_pipe || stdin_data != nullptr;
    PcmchangeProcess process(args, with_stdin);
    // A child that stops reading makes this write return false; wait still collects the result.
    if (stdin_data != nullptr) process.write_stdin(*stdin_data);
    return process.wait();
}

RunResult run_pcmchange(const std::vector<std::string>& args, long file_size_limit,
                        bool stderr_on_terminal) {
    // The remaining options keep their defaults, so SIGXFSZ stays ignored under a file-size limit
    // and there is no stdin pipe.
    RunOptions options;
    options.file_size_limit = file_size_limit;
    options.stderr_on_terminal = stderr_on_terminal;
    return run_pcmchange(args, options);
}

}  // namespace pcmtest

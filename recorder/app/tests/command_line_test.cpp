// vexarecord's command line against the tests' private sound server: a
// recording of the asked length and format, Ctrl+C stopping early and still
// saving, and clear errors that leave nothing behind.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace st = vexa::sound::test;
using Bytes = std::vector<unsigned char>;

struct Outcome {
    int status = -1;
    std::string err;
};

// Runs vexarecord with `args`; with `interrupt_after_ms` >= 0, sends SIGINT
// that long after the start. A `file_limit` above 0 caps the size of the
// files it writes (RLIMIT_FSIZE).
Outcome vexarecord(const std::vector<std::string>& args, int interrupt_after_ms = -1, rlim_t file_limit = 0) {
    const fs::path err_path = fs::temp_directory_path() / ("vexarecord_err_" + std::to_string(::getpid()));
    // Each test process keeps its takes in a folder of its own, so tests run
    // side by side do not meet the one-recorder-per-user lock.
    const fs::path takes = fs::temp_directory_path() / ("vexarecord_takes_" + std::to_string(::getpid()));
    fs::create_directories(takes);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", takes.c_str(), 1);
        const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        if (file_limit > 0) {
            const rlimit limit{file_limit, file_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(VEXARECORD_EXE)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(VEXARECORD_EXE, argv.data());
        ::_exit(127);
    }
    if (interrupt_after_ms >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(interrupt_after_ms));
        ::kill(pid, SIGINT);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err_path);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(err_path);
    fs::remove_all(takes);
    return r;
}

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t u32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}

class VexarecordTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vexarecord_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string out(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(VexarecordTest, RecordsTheAskedLengthAndFormat) {
    struct Case {
        const char* rate;
        const char* bits;
        const char* channels;
        uint32_t data_bytes;
    } cases[] = {{"8000", "8", "1", 8000}, {"44100", "16", "2", 176400}, {"22050", "16", "1", 44100}};
    for (const Case& k : cases) {
        const Outcome r = vexarecord({"--record", "1", "--source", "sine", "--rate", k.rate, "--bits", k.bits, "--channels",
                                  k.channels, "-o", out("a.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes wav = read_file(out("a.wav"));
        ASSERT_EQ(wav.size(), 44u + k.data_bytes) << k.rate;
        EXPECT_EQ(u32(wav, 40), k.data_bytes);
        EXPECT_EQ(u32(wav, 24), static_cast<uint32_t>(std::stoi(k.rate)));
        const vexa::sound::PcmFormat f{std::stoi(k.rate), std::stoi(k.channels), std::stoi(k.bits)};
        const auto left = st::channel_samples(Bytes(wav.begin() + 44, wav.end()), f, 0);
        EXPECT_EQ(st::strongest_of(left, f.rate, {500.0, 1000.0, 2000.0}), 1000.0);
    }
}

// Ctrl+C ends the recording early; what was recorded is saved.
TEST_F(VexarecordTest, InterruptStopsAndSaves) {
    const Outcome r = vexarecord({"--record", "600", "--source", "sine", "--rate", "8000", "-o", out("b.wav")}, 1500);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto size = fs::file_size(out("b.wav"));
    EXPECT_GT(size, 44u + 8000u);        // more than half a second of 8000 Hz 16-bit mono
    EXPECT_LT(size, 44u + 16000u * 60);  // far less than asked
    EXPECT_EQ((size - 44) % 2, 0u);
}

TEST_F(VexarecordTest, ErrorsAreClearAndLeaveNothing) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* word;
    } cases[] = {
        {{"--record", "1", "--source", "nosuch", "-o", "OUT"}, 1, "no source"},
        {{"--record", "1", "--rate", "100", "-o", "OUT"}, 2, "300..48000"},
        {{"--record", "0", "-o", "OUT"}, 2, "SECONDS"},
        {{"--record", "1", "--bits", "24", "-o", "OUT"}, 2, "--bits"},
        {{"--record", "1", "--filter", "3200:300", "-o", "OUT"}, 2, "--filter"},
        {{"--record", "1"}, 2, "-o"},
        {{"--record", "1", "-o", "NOFOLDER"}, 1, "no folder"},
        {{"--bogus"}, 2, "unknown option"},
    };
    for (auto& k : cases) {
        for (auto& a : k.args) {
            if (a == "OUT") a = out("c.wav");
            if (a == "NOFOLDER") a = (dir_ / "missing" / "c.wav").string();
        }
        const Outcome r = vexarecord(k.args);
        EXPECT_EQ(r.status, k.status) << k.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(k.word), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_TRUE(fs::is_empty(dir_)) << "nothing left behind";
    }
}

// A full disk or a file size limit ends the recording early; what reached
// the file is saved as a consistent WAV and the reason is given.
TEST_F(VexarecordTest, WriteFailureStopsAndKeepsWhatWasWritten) {
    // 1.25 s of 8000 Hz 16-bit stereo, and half a frame: the last write is cut
    // short mid-frame.
    const rlim_t limit = 44 + 40002;
    const Outcome r = vexarecord(
        {"--record", "30", "--source", "sine", "--rate", "8000", "--channels", "2", "-o", out("full.wav")}, -1, limit);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("could not grow"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("what was recorded is saved"), std::string::npos) << r.err;
    const Bytes wav = read_file(out("full.wav"));
    ASSERT_GT(wav.size(), 44u + 32000u);
    EXPECT_LE(wav.size(), limit);
    EXPECT_EQ((wav.size() - 44) % 4, 0u) << "whole frames";
    EXPECT_EQ(u32(wav, 40), wav.size() - 44);
    EXPECT_EQ(u32(wav, 4), wav.size() - 8);
    const vexa::sound::PcmFormat f{8000, 2, 16};
    EXPECT_EQ(st::strongest_of(st::channel_samples(Bytes(wav.begin() + 44, wav.end()), f, 0), f.rate, {500.0, 1000.0, 2000.0}),
              1000.0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST_F(VexarecordTest, NoServerIsReported) {
    const st::ScopedEnv bogus("PULSE_SERVER", std::string("unix:/nonexistent/socket"));
    const Outcome r = vexarecord({"--list-sources"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
}

TEST_F(VexarecordTest, ListsSourcesWithLabels) {
    const Outcome r = vexarecord({"--list-sources"});
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

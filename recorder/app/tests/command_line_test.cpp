// vexarecord's command line against the tests' private sound server: a
// recording of the asked length and format, Ctrl+C stopping early and still
// saving, and clear errors that leave nothing behind.
#include "test_support.h"
#include "vexarecord_runner.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
using namespace vexarecord_test;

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

// Ctrl+C, SIGTERM, SIGHUP (the terminal closed) and SIGQUIT end the
// recording early; what was recorded is saved.
TEST_F(VexarecordTest, StopSignalsSave) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        Running run({"--record", "600", "--source", "sine", "--rate", "8000", "-o", out("b.wav")});
        ASSERT_TRUE(wait_until_recording(run)) << run.err();
        sleep_ms(1000);
        run.signal(sig);
        const Outcome r = run.wait();
        ASSERT_EQ(r.status, 0) << r.err;
        const auto size = fs::file_size(out("b.wav"));
        EXPECT_GT(size, 44u + 8000u);        // more than half a second of 8000 Hz 16-bit mono
        EXPECT_LT(size, 44u + 16000u * 60);  // far less than asked
        EXPECT_EQ((size - 44) % 2, 0u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file left";
    }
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
        {{"--record", "0.01", "--rate", "8000", "-o", "OUT"}, 2, "shorter than one capture buffer"},
        {{"--record", "1", "-o", "DIR"}, 1, "is a folder"},
        {{"--bogus"}, 2, "unknown option"},
    };
    for (auto& k : cases) {
        for (auto& a : k.args) {
            if (a == "OUT") a = out("c.wav");
            if (a == "NOFOLDER") a = (dir_ / "missing" / "c.wav").string();
            if (a == "DIR") a = dir_.string();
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

// Without arguments the program opens its window; with no display to open
// it on, it says so in one line that points to the command line.
TEST_F(VexarecordTest, NoDisplayPointsToTheCommandLine) {
    const st::CommandResult r = st::run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                        std::string(VEXARECORD_EXE) + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("no display"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("--record"), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
}

TEST_F(VexarecordTest, ListsSourcesWithLabels) {
    const st::CommandResult r = st::run(std::string(VEXARECORD_EXE) + " --list-sources");
    ASSERT_EQ(r.status, 0) << r.output;
    // One numbered line per source, with the recorder's label and the
    // server's name: the sine source and the null sink's monitor.
    EXPECT_NE(r.output.find("1. "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(sine"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("混音录音[播放器播放声音抓起] (spk.monitor"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("volume "), std::string::npos) << r.output;
}

// Outputs that are not regular files are refused and left alone; a link is
// followed, so the file it points to is replaced and the link stays; the
// longest legal file name works.
TEST_F(VexarecordTest, OutputPaths) {
    ASSERT_EQ(::mkfifo(out("fifo").c_str(), 0600), 0);
    std::vector<std::string> refused{out("fifo")};
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(out("null-copy").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        refused.push_back(out("null-copy"));
    }
    for (const std::string& path : refused) {
        const Outcome r = vexarecord({"--record", "1", "--source", "sine", "-o", path});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("left alone"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_fifo(out("fifo")));
    if (::geteuid() == 0) {
        EXPECT_TRUE(fs::is_character_file(out("null-copy")));
    }

    std::ofstream(out("target.wav")) << "old";
    fs::create_symlink("target.wav", out("link.wav"));
    Outcome r = vexarecord({"--record", "0.5", "--source", "sine", "--rate", "8000", "-o", out("link.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(out("link.wav")));
    EXPECT_EQ(fs::file_size(out("target.wav")), 44u + 8000u);

    const std::string longest = out(std::string(255, 'x').c_str());
    r = vexarecord({"--record", "0.5", "--source", "sine", "--rate", "8000", "-o", longest});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(longest), 44u + 8000u);
}

// While one recording runs into a file, a second one into the same file is
// refused at the start; the first is not disturbed.
TEST_F(VexarecordTest, SecondRecordingIntoTheSameFileIsRefused) {
    Running first({"--record", "600", "--source", "sine", "--rate", "8000", "-o", out("same.wav")});
    ASSERT_TRUE(wait_until_recording(first)) << first.err();
    const Outcome second = vexarecord({"--record", "1", "--source", "sine", "--rate", "8000", "-o", out("same.wav")});
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("another recording"), std::string::npos) << second.err;
    first.signal(SIGINT);
    const Outcome r = first.wait();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(out("same.wav")), 44u + 8000u);
}

// Killed outright, a recording leaves a valid WAV of all it recorded but the
// last second, under the name it announced; the next run names it.
TEST_F(VexarecordTest, KilledRecordingLeavesAValidWav) {
    Running run({"--record", "600", "--source", "sine", "--rate", "8000", "-o", out("k.wav")});
    ASSERT_TRUE(wait_until_recording(run)) << run.err();
    sleep_ms(3000);
    const std::string said = run.err();
    run.signal(SIGKILL);
    const Outcome killed = run.wait();
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_FALSE(fs::exists(out("k.wav")));

    std::string left;
    for (const auto& e : fs::directory_iterator(dir_)) left = e.path().string();
    ASSERT_FALSE(left.empty());
    EXPECT_NE(said.find(left), std::string::npos) << "announced: " << said;
    SF_INFO info{};
    SNDFILE* file = sf_open(left.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    const auto recorded_frames = static_cast<sf_count_t>((fs::file_size(left) - 44) / 2);
    EXPECT_GE(recorded_frames, 8000 * 2) << "about three seconds were recorded";
    EXPECT_GE(info.frames, recorded_frames - 8000) << "all but the last second";
    EXPECT_EQ(info.samplerate, 8000);

    const Outcome next = vexarecord({"--record", "0.5", "--source", "sine", "--rate", "8000", "-o", out("n.wav")});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.err.find("unfinished"), std::string::npos) << next.err;
    EXPECT_NE(next.err.find(left), std::string::npos) << next.err;
}

// The source going away or the sound server quitting ends the recording
// within seconds: what was recorded is saved and the reason given (exit 1).
TEST_F(VexarecordTest, RecordingEndsWhenItsSourceOrServerGoes) {
    struct Case {
        const char* name;
        bool server;  // quit the whole server rather than unload the source
        const char* why;
    } cases[] = {{"source", false, "source"}, {"server", true, "sound server"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const st::CommandResult loaded = st::run("pactl load-module module-sine-source source_name=gone frequency=440");
        ASSERT_EQ(loaded.status, 0) << loaded.output;
        Running run({"--record", "600", "--source", "gone", "--rate", "8000", "-o", out("lost.wav")});
        ASSERT_TRUE(wait_until_recording(run)) << run.err();
        sleep_ms(1500);
        const auto lost_at = std::chrono::steady_clock::now();
        if (k.server) {
            st::run("pactl exit");
        } else {
            st::run("pactl unload-module " + loaded.output);
        }
        const Outcome r = run.wait();
        const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - lost_at).count();
        EXPECT_LT(after, 5.0);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(k.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("saved"), std::string::npos) << r.err;
        SF_INFO info{};
        SNDFILE* file = sf_open(out("lost.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        sf_close(file);
        EXPECT_GE(info.frames, 8000) << "at least a second was saved";
        if (k.server) break;  // the server is gone for the rest of this test
    }
}

// Recording from a source other than the default leaves the server's
// default source as it was.
TEST_F(VexarecordTest, DefaultSourceIsLeftAsItWas) {
    const std::string before = st::run("pactl get-default-source").output;
    ASSERT_FALSE(before.empty());
    const std::string other = before.find("sine") == std::string::npos ? "sine" : "spk.monitor";
    const Outcome r = vexarecord({"--record", "0.5", "--source", other, "--rate", "8000", "-o", out("d.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(st::run("pactl get-default-source").output, before);
}

}  // namespace

// vexarecord --exe: recordings and WAV files made into audio EXE files, the
// files checked by running them (the player they carry writes what it
// would play with --wav and shows its header with --info); wrong usage and
// bad inputs refused clearly, missing libraries caught before anything is
// recorded, and the take WAV of a recording kept whenever its audio EXE
// could not be written.
#include "test_support.h"
#include "vexarecord_runner.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace st = vexa::sound::test;
using namespace vexarecord_test;

// The sine's frequency lies between the 500 Hz and 2000 Hz candidates that every tone check below
// compares it against.
constexpr double kPi = 3.141592653589793;
constexpr double kToneHz = 1000.0;  // the test server's sine source

// Writes a WAV file of a `kToneHz` sine in every channel; `subformat` is
// libsndfile's (SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, ...).
void write_wav(const fs::path& path, int rate, int subformat, int channels, double seconds) {
    // A zeroed SF_INFO is filled with only rate, channels and format; the format joins the WAV
    // container with the chosen sample encoding.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subformat;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Frames are seconds times rate, rounded: 1.5 s at 44100 Hz gives 66150 frames, and 0.0 s
    // gives none, which is how the empty input below is made.
    const auto frames = static_cast<size_t>(std::lround(seconds * rate));
    // Samples are interleaved frame by frame with the same value in every channel, at amplitude
    // 0.5, so each channel's RMS is 0.5/√2, about 0.354, the level WavFilesBecomePlayablePrograms
    // expects back.
    std::vector<double> samples(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                0.5 * std::sin(2 * kPi * kToneHz * static_cast<double>(i) / rate);
    // sf_writef_double counts frames, not samples; libsndfile converts the doubles to the chosen
    // subformat as it writes.
    EXPECT_EQ(sf_writef_double(file, samples.data(), static_cast<sf_count_t>(frames)),
              static_cast<sf_count_t>(frames));
    sf_close(file);
}

// What the player inside an audio EXE wrote with --wav.
struct Played {
    // The player's exit status; the sound fields stay zero or empty when the player wrote no
    // readable WAV.
    int status = -1;
    std::string output;
    int rate = 0;
    int channels = 0;
    double seconds = 0;
    std::vector<std::vector<double>> channel;  // per channel, -1..1
};

Played play(const fs::path& exe, const fs::path& wav, const std::string& more = "") {
    Played p;
    // The WAV is removed first so that a file from an earlier play cannot pass for this run's
    // output; the wrong-password check relies on this.
    fs::remove(wav);
    // `more` is appended straight after the WAV path, so callers start it with a space; stderr is
    // folded in so the player's messages show on failure.
    const st::CommandResult r = st::run(exe.string() + " --wav " + wav.string() + more + " 2>&1");
    p.status = r.status;
    p.output = r.output;
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    // With nothing readable written, only status and output are filled; callers check status
    // before the sound fields.
    if (file == nullptr) return p;
    p.rate = info.samplerate;
    p.channels = info.channels;
    // Length is frames over rate: 88200 frames at 44100 Hz is 2.0 s.
    p.seconds = static_cast<double>(info.frames) / info.samplerate;
    std::vector<double> all(static_cast<size_t>(info.frames * info.channels));
    sf_readf_double(file, all.data(), info.frames);
    sf_close(file);
    p.channel.resize(static_cast<size_t>(info.channels));
    // Sample i goes to channel i mod channels, so with two channels the even samples form channel
    // 0 and the odd ones channel 1.
    for (size_t i = 0; i < all.size(); ++i) p.channel[i % static_cast<size_t>(info.channels)].push_back(all[i]);
    return p;
}

// Only the combined text of --info is kept; its exit status is not looked at.
std::string info(const fs::path& exe) { return st::run(exe.string() + " --info 2>&1").output; }

// The names in `dir`, hidden ones included.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    // The iterator lists dot files, so take files whose names begin with a dot, such as
    // .lost.exe.take.wav, show up in the comparisons.
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

bool is_executable(const fs::path& p) {
    struct stat s {};
    // Only the owner's execute bit counts; a failed stat, as for a missing file, gives false.
    return ::stat(p.c_str(), &s) == 0 && (s.st_mode & S_IXUSR) != 0;
}

class AudioExeTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id and the test's name, so each test starts in a
        // folder of its own.
        dir_ = fs::temp_directory_path() /
               ("vexarecord_exe_test_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        // The played WAV is kept outside dir_ so that names_in(dir_) sees only what the program
        // left; TearDown removes it after each test.
        played_ = fs::temp_directory_path() / ("vexarecord_exe_played_" + std::to_string(::getpid()) + ".wav");
    }
    void TearDown() override {
        fs::remove_all(dir_);
        fs::remove(played_);
    }
    std::string out(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
    fs::path played_;  // what the players write, outside dir_
};

// A recording from the sine source becomes a program that plays the tone
// for as long as it was recorded; the take beside it is gone afterwards.
TEST_F(AudioExeTest, RecordingBecomesAPlayableProgram) {
    // Two seconds from the sine source; success is reported on stderr with the written path, the
    // MP3 size and the length.
    const Outcome r = vexarecord({"--record", "2", "--exe", "--source", "sine", "-o", out("r.exe")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("wrote " + out("r.exe") + " ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bytes of MP3, 2.00 s)"), std::string::npos) << r.err;
    EXPECT_TRUE(is_executable(out("r.exe")));
    // Only the audio EXE remains: the take recorded beside it was removed once the EXE was
    // written.
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"r.exe"}) << "the take is removed";

    const std::string shown = info(out("r.exe"));
    // With no options beyond the source, the header must show the expected description, the whole
    // seconds, the rate and the password and variable-speed lines as they are for a recording
    // without those options.
    EXPECT_NE(shown.find("岚溪声海录音机 录音制作"), std::string::npos) << shown;
    EXPECT_NE(shown.find("2 s (header)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("44100 Hz"), std::string::npos) << shown;
    EXPECT_NE(shown.find("(password needed): 否"), std::string::npos) << shown;
    EXPECT_NE(shown.find("(variable speed): 不允许"), std::string::npos) << shown;

    const Played p = play(out("r.exe"), played_);
    ASSERT_EQ(p.status, 0) << p.output;
    EXPECT_EQ(p.rate, 44100);
    EXPECT_EQ(p.channels, 1) << "the sine source is mono";
    // From 1.98 to 2.2 s allows a slight shortfall at the start and some extra at the end.
    EXPECT_GE(p.seconds, 1.98);
    EXPECT_LE(p.seconds, 2.2);
    ASSERT_FALSE(p.channel.empty());
    // The recorded tone must come out strongest of the three candidate frequencies, and the RMS
    // above 0.05 rules out near-silence.
    EXPECT_EQ(st::strongest_of(p.channel[0], p.rate, {500.0, kToneHz, 2000.0}), kToneHz);
    EXPECT_GT(st::rms(p.channel[0]), 0.05);
}

// The options reach the file: encoding rate (and with it the sample rate),
// channels, password, variable speed and description.
TEST_F(AudioExeTest, SettingsReachThePlayer) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // The rate --info and the player report; in these cases 96 kbit/s goes with 32000 Hz, and
        // 128 and 256 kbit/s with 44100 Hz.
        int rate;
        int channels;
        std::vector<std::string> shown;
        std::string password;  // empty: none asked
        bool tone;             // recorded from the sine source
    } cases[] = {
        {"96 kbit/s, stereo from a mono source, password, variable speed, own description",
         {"--source", "sine", "--kbps", "96", "--channels", "2", "--password", "暗号12", "--variable-speed",
          "--description", "测试 test"},
         32000, 2, {"测试 test", "(password needed): 是", "(variable speed): 允许"}, "暗号12", true},
        {"256 kbit/s from the default source", {"--kbps", "256"}, 44100, 2, {"岚溪声海录音机 录音制作"}, "", false},
        {"mono at 128 kbit/s", {"--source", "1", "--channels", "1"}, 44100, 1, {"(password needed): 否"}, "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Every case records one second into the same s.exe, replacing the previous case's file.
        std::vector<std::string> args{"--record", "1", "--exe", "-o", out("s.exe")};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const Outcome r = vexarecord(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string shown = info(out("s.exe"));
        EXPECT_NE(shown.find(std::to_string(k.rate) + " Hz"), std::string::npos) << shown;
        for (const std::string& text : k.shown) EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;

        // With a password set, a wrong one must end the player with status 6 and no WAV; play
        // removed played_ beforehand, so its absence means nothing was written.
        if (!k.password.empty()) {
            const Played refused = play(out("s.exe"), played_, " --password wrong");
            EXPECT_EQ(refused.status, 6) << refused.output;
            EXPECT_FALSE(fs::exists(played_)) << "nothing played without the password";
        }
        const Played p = play(out("s.exe"), played_, k.password.empty() ? "" : " --password " + k.password);
        ASSERT_EQ(p.status, 0) << p.output;
        EXPECT_EQ(p.rate, k.rate);
        EXPECT_EQ(p.channels, k.channels);
        EXPECT_GE(p.seconds, 0.98);
        EXPECT_LE(p.seconds, 1.2);
        // Only the sine-source case checks the tone; in it a mono source recorded as stereo must
        // carry the tone in both channels.
        if (k.tone) {
            for (const auto& samples : p.channel)
                EXPECT_EQ(st::strongest_of(samples, p.rate, {500.0, kToneHz, 2000.0}), kToneHz);
        }
        // After each case only s.exe is left, so no take survives the encoding.
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"s.exe"});
    }
}

// Any 8- or 16-bit WAV file, mono or stereo, becomes an audio EXE of the
// same sound and length; converted to the format's rate when it has
// another, copied when it is in the format already.
TEST_F(AudioExeTest, WavFilesBecomePlayablePrograms) {
    struct Case {
        int rate;
        int subformat;
        int channels;
        double seconds;
        const char* kbps;
        // exe_rate follows from kbps alone: 96 gives 32000 Hz, otherwise 44100 Hz; "no conversion"
        // is expected only when the input already has that rate.
        int exe_rate;
        const char* said;
    } cases[] = {
        {22050, SF_FORMAT_PCM_U8, 1, 2.0, "128", 44100, "converting"},
        {44100, SF_FORMAT_PCM_16, 2, 1.5, "128", 44100, "no conversion"},
        {44100, SF_FORMAT_PCM_16, 2, 1.0, "96", 32000, "converting"},
        {8000, SF_FORMAT_PCM_16, 1, 3.0, "256", 44100, "converting"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.rate) + " Hz " + std::to_string(k.channels) + " channels at " + k.kbps);
        // The folder is emptied between cases so the names check sees only this case's input and
        // output.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write_wav(out("in.wav"), k.rate, k.subformat, k.channels, k.seconds);
        const Outcome r = vexarecord({"--exe", "--from-wav", out("in.wav"), "--kbps", k.kbps, "-o", out("w.exe")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(k.said), std::string::npos) << r.err;
        EXPECT_TRUE(is_executable(out("w.exe")));
        EXPECT_EQ(names_in(dir_), (std::set<std::string>{"in.wav", "w.exe"})) << "the temporary take is removed";

        const std::string shown = info(out("w.exe"));
        // The header keeps whole seconds, truncated: a 1.5 s input shows as 1 s (header).
        EXPECT_NE(shown.find(std::to_string(static_cast<int>(k.seconds)) + " s (header)"), std::string::npos) << shown;
        const Played p = play(out("w.exe"), played_);
        ASSERT_EQ(p.status, 0) << p.output;
        EXPECT_EQ(p.rate, k.exe_rate);
        EXPECT_EQ(p.channels, k.channels);
        EXPECT_GE(p.seconds, k.seconds - 0.01);
        EXPECT_LE(p.seconds, k.seconds + 0.1);
        for (const auto& samples : p.channel) {
            EXPECT_EQ(st::strongest_of(samples, p.rate, {500.0, kToneHz, 2000.0}), kToneHz);
            // Expected RMS is 0.5/√2 ≈ 0.354; within 0.05 means the conversion kept the level,
            // 8-bit input included.
            EXPECT_NEAR(st::rms(samples), 0.5 / std::sqrt(2.0), 0.05) << "the level is kept";
        }
    }
}

// Usage errors must exit with status 2 and one line naming the problem, before any file is
// written.
TEST_F(AudioExeTest, WrongUsageIsRefusedAndTouchesNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* word;
    } cases[] = {
        {{"--record", "1", "--exe", "--rate", "8000", "-o", "OUT"}, "audio EXE format is fixed"},
        {{"--record", "1", "--exe", "--bits", "8", "-o", "OUT"}, "audio EXE format is fixed"},
        {{"--record", "1", "--exe", "--filter", "300:3000", "-o", "OUT"}, "audio EXE format is fixed"},
        {{"--exe", "--from-wav", "IN", "--rate", "8000", "-o", "OUT"}, "audio EXE format is fixed"},
        {{"--record", "1", "--exe", "--kbps", "64", "-o", "OUT"}, "96, 128 or 256"},
        {{"--record", "1", "--exe", "--kbps", "128k", "-o", "OUT"}, "96, 128 or 256"},
        {{"--record", "1", "--exe", "--password", "", "-o", "OUT"}, "1 to 8 characters"},
        {{"--record", "1", "--exe", "--password", "123456789", "-o", "OUT"}, "longer than 8"},
        {{"--record", "1", "--exe", "--password", "pass\xF0\x9F\x98\x80", "-o", "OUT"}, "cannot be stored"},
        {{"--record", "1", "--exe", "--description", "\xF0\x9F\x98\x80", "-o", "OUT"}, "cannot store"},
        {{"--record", "1", "--kbps", "96", "-o", "OUT"}, "--kbps needs --exe"},
        {{"--record", "1", "--password", "abc", "-o", "OUT"}, "--password needs --exe"},
        {{"--from-wav", "IN", "-o", "OUT"}, "--from-wav needs --exe"},
        {{"--record", "1", "--exe", "--from-wav", "IN", "-o", "OUT"}, "cannot be used together"},
        {{"--exe", "--from-wav", "IN", "--channels", "1", "-o", "OUT"}, "channels are kept"},
        {{"--exe", "--from-wav", "IN", "--source", "sine", "-o", "OUT"}, "channels are kept"},
        {{"--record", "1", "--exe"}, "-o FILE"},
        {{"--exe", "--from-wav", "IN"}, "-o FILE"},
        {{"--exe", "-o", "OUT"}, "--record SECONDS"},
        {{"--record", "1", "--exe", "--kbps"}, "needs a value"},
        {{"--exe", "--from-wav", "IN", "-o", "IN"}, "same file"},
    };
    // A valid short input WAV, so the refusals come from the options and not from a missing file;
    // it is the only name that may remain.
    write_wav(out("in.wav"), 8000, SF_FORMAT_PCM_16, 1, 0.5);
    // Cases are taken by reference so the OUT and IN placeholders are replaced in place.
    for (auto& k : cases) {
        for (auto& a : k.args) {
            if (a == "OUT") a = out("u.exe");
            if (a == "IN") a = out("in.wav");
        }
        const Outcome r = vexarecord(k.args);
        EXPECT_EQ(r.status, 2) << k.args[2] << " " << r.err;
        EXPECT_NE(r.err.find(k.word), std::string::npos) << r.err;
        // The first newline must be the last character, so the message is a single line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"in.wav"}) << "nothing written: " << r.err;
    }
}

// Inputs and outputs that cannot work fail with the reason (exit 1) and
// leave nothing behind.
TEST_F(AudioExeTest, BadInputsAndOutputsFailClearly) {
    // Each input breaks one rule: three channels, 24-bit samples, float samples, no frames, and a
    // text file with a .wav name; ok.wav is valid and serves the output-path cases.
    write_wav(out("three.wav"), 8000, SF_FORMAT_PCM_16, 3, 0.5);
    write_wav(out("deep.wav"), 8000, SF_FORMAT_PCM_24, 1, 0.5);
    write_wav(out("float.wav"), 8000, SF_FORMAT_FLOAT, 1, 0.5);
    write_wav(out("empty.wav"), 8000, SF_FORMAT_PCM_16, 1, 0.0);
    write_wav(out("ok.wav"), 8000, SF_FORMAT_PCM_16, 1, 0.5);
    std::ofstream(out("text.wav")) << "not a sound at all\n";
    // Taken after the inputs exist; this is exactly what must remain after each failing run.
    const std::set<std::string> inputs = names_in(dir_);
    struct Case {
        std::vector<std::string> args;
        const char* word;
    } cases[] = {
        {{"--exe", "--from-wav", "DIR/missing.wav", "-o", "OUT"}, "No such file"},
        {{"--exe", "--from-wav", "DIR/text.wav", "-o", "OUT"}, "not a WAV file"},
        {{"--exe", "--from-wav", "DIR/three.wav", "-o", "OUT"}, "3 channels"},
        {{"--exe", "--from-wav", "DIR/deep.wav", "-o", "OUT"}, "unsupported sample format"},
        {{"--exe", "--from-wav", "DIR/float.wav", "-o", "OUT"}, "unsupported sample format"},
        {{"--exe", "--from-wav", "DIR/empty.wav", "-o", "OUT"}, "no audio"},
        {{"--exe", "--from-wav", "DIR", "-o", "OUT"}, "directory"},
        {{"--exe", "--from-wav", "DIR/ok.wav", "-o", "DIR/missing/x.exe"}, "no folder"},
        {{"--exe", "--from-wav", "DIR/ok.wav", "-o", "DIR"}, "is a folder"},
        {{"--record", "1", "--exe", "--source", "sine", "-o", "DIR/missing/x.exe"}, "no folder"},
        {{"--record", "1", "--exe", "--source", "sine", "-o", "DIR"}, "is a folder"},
        {{"--record", "1", "--exe", "--source", "nosuch", "-o", "OUT"}, "no source"},
    };
    for (auto& k : cases) {
        for (auto& a : k.args) {
            if (a == "OUT") a = out("f.exe");
            // A leading DIR becomes the test folder, so DIR/missing.wav is a path inside it and a
            // bare DIR is the folder itself.
            if (a.starts_with("DIR")) a = dir_.string() + a.substr(3);
        }
        const Outcome r = vexarecord(k.args);
        // Bad inputs and outputs exit with status 1, where usage errors exit with 2.
        EXPECT_EQ(r.status, 1) << k.args[2] << " " << r.err;
        EXPECT_NE(r.err.find(k.word), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(names_in(dir_), inputs) << "nothing left behind: " << r.err;
    }
}

// Without the encoder or the player library (the program looks beside
// itself, then on the library path, so LD_LIBRARY_PATH is unset) nothing is
// recorded: the message says which is missing.
TEST_F(AudioExeTest, MissingLibraryIsReportedBeforeRecording) {
    struct Case {
        const char* name;
        bool with_encoder;
        std::vector<std::string> said;
    } cases[] = {
        {"neither", false, {"装载动态库vexaenexe.dll错误 (libvexaenexe.so)", "load vexaplay.dll error (libvexaplay.so)"}},
        {"no player", true, {"load vexaplay.dll error (libvexaplay.so)"}},
    };
    const fs::path program(VEXARECORD_EXE);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const fs::path lone = dir_ / "lone";
        fs::remove_all(lone);
        fs::create_directories(lone);
        // The program is copied alone into an empty folder, so the libraries beside the built
        // program cannot be found from there.
        fs::copy_file(program, lone / "vexarecord");
        // In the no-player case the encoder library is copied too, so only the player's load error
        // is expected.
        if (k.with_encoder) fs::copy_file(program.parent_path() / "libvexaenexe.so", lone / "libvexaenexe.so");
        const fs::path outputs = dir_ / "outputs";
        fs::create_directories(outputs);
        // Both recording and WAV conversion are tried; the program file serves as a --from-wav
        // input that exists, and the expected failure is still the library message.
        for (const std::string& mode : {std::string("--record 1 --source sine"), "--from-wav " + program.string()}) {
            // Run from its own folder: a build tree's library path has empty
            // entries, which stand for the current folder.
            const st::CommandResult r = st::run("cd " + lone.string() + " && env -u LD_LIBRARY_PATH ./vexarecord" +
                                                " --exe " + mode + " -o " + (outputs / "m.exe").string() + " 2>&1");
            EXPECT_EQ(r.status, 1) << r.output;
            for (const std::string& text : k.said) EXPECT_NE(r.output.find(text), std::string::npos) << r.output;
            // No "recording into" line shows the libraries were checked before recording began.
            EXPECT_EQ(r.output.find("recording into"), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line: " << r.output;
            EXPECT_TRUE(fs::is_empty(outputs)) << "nothing recorded or written";
        }
    }
}

// When the audio EXE cannot be written (here its output has become a
// folder while the recording ran), the recording stays in its take WAV and
// the message says where.
TEST_F(AudioExeTest, TakeIsKeptAndNamedWhenTheExeCannotBeWritten) {
    // A 600 s recording keeps running while the output path is turned into a folder 1.5 s in.
    Running run({"--record", "600", "--exe", "--source", "sine", "-o", out("lost.exe")});
    ASSERT_TRUE(wait_until_recording(run)) << run.err();
    sleep_ms(1500);
    fs::create_directory(out("lost.exe"));
    // SIGINT stops the recording; writing the EXE then fails on the folder, and the take must be
    // kept.
    run.signal(SIGINT);
    const Outcome r = run.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    // The take is named from the output: a dot, the output's file name, then .take.wav, in the
    // same folder.
    const std::string take = out(".lost.exe.take.wav");
    EXPECT_NE(r.err.find("kept in " + take), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(out("lost.exe")));
    SF_INFO info{};
    SNDFILE* file = sf_open(take.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
    sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    EXPECT_EQ(info.samplerate, 44100);
    // At least 44100 frames, one second, of the roughly 1.5 s recorded must be in the take.
    EXPECT_GE(info.frames, 44100) << "what was recorded is kept";
    // The samples are copied back into bytes so channel_samples can read them as 16-bit PCM at
    // 44100 Hz; channel 0 must carry the tone.
    std::vector<unsigned char> pcm(samples.size() * 2);
    std::memcpy(pcm.data(), samples.data(), pcm.size());
    EXPECT_EQ(st::strongest_of(st::channel_samples(pcm, {44100, info.channels, 16}, 0), 44100,
                               {500.0, kToneHz, 2000.0}),
              kToneHz);
}

// A take an earlier run had to keep is never replaced by the next recording
// into the same output; the run names it.
TEST_F(AudioExeTest, EarlierKeptTakeIsLeftAlone) {
    const std::string earlier = out(".again.exe.take.wav");
    // A file at the take name with made-up content plays the part of a take an earlier run kept.
    std::ofstream(earlier) << "an earlier take";
    const Outcome r = vexarecord({"--record", "1", "--exe", "--source", "sine", "-o", out("again.exe")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The run must name the earlier take and record into .again.exe.take-2.wav instead.
    EXPECT_NE(r.err.find(earlier + " holds an earlier recording"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(".again.exe.take-2.wav"), std::string::npos) << "the new take has a name of its own";
    const Bytes kept = read_file(earlier);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier take");
    // The earlier take is unchanged and the new take has been removed, leaving only it and the
    // EXE.
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{".again.exe.take.wav", "again.exe"}));
}

}  // namespace

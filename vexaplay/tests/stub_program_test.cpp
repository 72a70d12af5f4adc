// Audio EXE files run as programs: what each option prints, writes and
// returns, the password prompt, --speed, every kind of damage, and playback
// into a private sound server.
#include "exe_builder.h"
#include "player_cli.h"
#include "test_support.h"
#include "vexaplay.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vexa::play {
namespace {

using test::Bytes;
using test::ExeSettings;
using test::ProcessResult;

struct Wav {
    uint32_t rate = 0;
    int channels = 0;
    int bits = 0;
    Bytes data;
};

// Builds the value from the highest byte down, so the bytes are read as little-endian: for example
// the bytes 44 AC 00 00 with n = 4 give 0x0000AC44 = 44100. It does no bounds check, so callers
// must keep at + n within b.
uint32_t le(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    }
    return v;
}

// The fmt and data chunks of a RIFF WAVE file (any chunk order).
std::optional<Wav> read_wav(const std::string& path) {
    const Bytes b = test::read_file(path);
    // A RIFF WAVE file needs at least 12 bytes: "RIFF", a 4-byte size, then "WAVE". Anything
    // shorter or different is rejected before any chunk is read.
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    Wav wav;
    bool has_data = false;
    // Each chunk has a 4-byte id and a 4-byte little-endian size. The walk stops as soon as fewer
    // than 8 bytes remain for a chunk header.
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le(b, at + 4, 4);
        const size_t body = at + 8;
        // The fmt fields are read only when 16 body bytes are present: channels at offset 2, rate
        // at 4 and bits per sample at 14. Without an fmt chunk, rate, channels and bits stay 0.
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && body + 16 <= b.size()) {
            wav.channels = static_cast<int>(le(b, body + 2, 2));
            wav.rate = le(b, body + 4, 4);
            wav.bits = static_cast<int>(le(b, body + 14, 2));
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            // The data is cut at the end of the file, so a truncated file or an oversized size
            // field still yields the bytes that are there.
            const size_t end = std::min<size_t>(b.size(), body + size);
            wav.data.assign(b.begin() + static_cast<ptrdiff_t>(body), b.begin() + static_cast<ptrdiff_t>(end));
            has_data = true;
        }
        // Chunk bodies are padded to an even length. A 5-byte chunk at offset 12 moves the walk to
        // 12 + 8 + 5 + 1 = 26.
        at = body + size + (size & 1);
    }
    // Without a data chunk the result is nullopt, even when an fmt chunk was found.
    return has_data ? std::optional<Wav>(wav) : std::nullopt;
}

// Each test gets its own copy of the stub bytes and a scratch folder. Executables are built and
// saved there, then run as child processes.
class StubProgram : public ::testing::Test {
protected:
    // Writes `file` as an executable in the scratch folder.
    std::string save(const Bytes& file, const std::string& name = "take") {
        const std::string path = folder_ + "/" + name;
        test::write_file(path, file);
        return path;
    }
    // Always saves under the default name "take", so a second call overwrites the first file.
    std::string save_exe(const ExeSettings& settings = {}, const test::ToneMp3& tone = {}) {
        return save(test::build_audio_exe(stub_, test::tone_mp3(tone), settings));
    }
    // Puts the executable path first in the argument vector. `input` is what the process reads
    // when it asks for a password, as the password tests rely on.
    ProcessResult run(const std::string& exe, std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), exe);
        return test::run_process(args, input);
    }

    Bytes stub_ = test::stub_bytes();
    std::string folder_ = test::scratch_folder();
};

// The description holds an ESC sequence. The output must show it with the ESC replaced by '?' and
// must contain no ESC byte at all. It must also report the header's length and the decoded length
// as separate figures.
TEST_F(StubProgram, InfoShowsTheHeaderAndTheDecodedLength) {
    ExeSettings settings;
    settings.description_utf8 = "会议录音 meeting\x1b[31m";
    const ProcessResult r = run(save_exe(settings), {"--info"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("描述 (description): 会议录音 meeting?[31m"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "control characters reach the terminal";
    EXPECT_NE(r.out.find("2 s (header)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("s decoded ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(sample rate): 44100 Hz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(channels): 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(password needed): 否 (no)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(variable speed): 不允许 (not allowed)"), std::string::npos) << r.out;
}

// Even with a password set, --info must exit 0 without asking for it. stderr must not contain the
// word "password".
TEST_F(StubProgram, InfoNeverAsksForThePassword) {
    ExeSettings settings;
    settings.password_on = true;
    settings.password_utf8 = "secret";
    settings.variable_speed = true;
    const ProcessResult r = run(save_exe(settings), {"--info"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("password"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("(password needed): 是 (yes)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(variable speed): 允许 (allowed)"), std::string::npos) << r.out;
}

// For each tone, the WAV written by --wav must be byte-identical to what mpg123 decodes from the
// same MP3, with matching rate, channel count and 16 bits.
TEST_F(StubProgram, WavHoldsExactlyWhatMpg123Decodes) {
    const test::ToneMp3 tones[] = {{2.0, 1000.0, 44100, 2, 128}, {1.0, 1000.0, 22050, 1, 64}};
    for (const auto& tone : tones) {
        SCOPED_TRACE(tone.rate);
        const std::string out = folder_ + "/out.wav";
        const ProcessResult r = run(save_exe({}, tone), {"--wav", out});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto wav = read_wav(out);
        ASSERT_TRUE(wav.has_value());
        EXPECT_EQ(wav->rate, static_cast<uint32_t>(tone.rate));
        EXPECT_EQ(wav->channels, tone.channels);
        EXPECT_EQ(wav->bits, 16);

        const std::string reference = folder_ + "/reference.wav";
        ASSERT_EQ(std::system(("mpg123 -q -w " + reference + " " + test::tone_mp3_path(tone)).c_str()), 0);
        const auto expected = read_wav(reference);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(wav->data.size(), expected->data.size());
        EXPECT_TRUE(wav->data == expected->data) << "the samples differ from mpg123's";

        sound::PcmFormat format;
        format.rate = tone.rate;
        format.channels = tone.channels;
        format.bits = 16;
        const auto samples = sound::test::channel_samples(wav->data, format, 0);
        // The candidates 500 and 2000 bracket 1000 Hz, so samples read at half or double the real
        // rate would win instead of 1000.
        EXPECT_EQ(sound::test::strongest_of(samples, tone.rate, {500.0, 900.0, 1000.0, 1100.0, 2000.0}), 1000.0);
        EXPECT_GT(sound::test::rms(samples), 0.2);
    }
    // Only the finished file is left: no temporary beside it.
    int entries = 0;
    // Only names containing ".part" are counted, so out.wav, reference.wav and take do not affect
    // the count.
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
        entries += e.path().filename().string().find(".part") != std::string::npos;
    }
    EXPECT_EQ(entries, 0);
}

// Two failure cases give kExitOutputFailed. The first writes into a folder that does not exist;
// the second names an existing folder as the output file.
TEST_F(StubProgram, AnUnwritableWavIsAFailureThatLeavesNothing) {
    const std::string exe = save_exe();
    const ProcessResult r = run(exe, {"--wav", folder_ + "/missing/out.wav"});
    EXPECT_EQ(r.exit_code, kExitOutputFailed);
    EXPECT_NE(r.err.find("Cannot write the WAV file"), std::string::npos) << r.err;
    const ProcessResult onto_folder = run(exe, {"--wav", folder_});
    EXPECT_EQ(onto_folder.exit_code, kExitOutputFailed);
}

// Each case gives the arguments, the stdin text, the expected exit code and how many prompts
// appear on stderr. Typed answers get up to three tries with one prompt each, and a trailing CR is
// accepted. A right answer on a fourth line is never read. Empty input fails after one prompt.
// --password never prompts: a wrong value fails even when stdin holds the right answer.
TEST_F(StubProgram, PasswordFromStandardInput) {
    ExeSettings settings;
    settings.password_on = true;
    settings.password_utf8 = "密码42";
    const std::string exe = save_exe(settings);
    const std::string out = folder_ + "/out.wav";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        int prompts;
    };
    const Case cases[] = {
        {"right at once", {}, "密码42\n", kExitOk, 1},
        {"right with CR LF", {}, "密码42\r\n", kExitOk, 1},
        {"right at the third try", {}, "a\nb\n密码42\n", kExitOk, 3},
        {"three wrong", {}, "a\nb\nc\n", kExitWrongPassword, 3},
        {"right only at the fourth", {}, "a\nb\nc\n密码42\n", kExitWrongPassword, 3},
        {"nothing typed", {}, "", kExitWrongPassword, 1},
        {"a prefix", {}, "密码4\n密码\n密码42x\n", kExitWrongPassword, 3},
        {"--password right", {"--password", "密码42"}, "", kExitOk, 0},
        {"--password= right", {"--password=密码42"}, "", kExitOk, 0},
        {"--password wrong", {"--password", "x"}, "密码42\n", kExitWrongPassword, 0},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(out);
        auto args = c.args;
        args.insert(args.end(), {"--wav", out});
        const ProcessResult r = run(exe, args, c.input);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err;
        size_t prompts = 0;
        // Searching again from at + 1 counts every occurrence of the prompt, one per try.
        for (size_t at = r.err.find(kPasswordPromptText); at != std::string::npos;
             at = r.err.find(kPasswordPromptText, at + 1)) {
            ++prompts;
        }
        EXPECT_EQ(prompts, static_cast<size_t>(c.prompts)) << c.name << "\n" << r.err;
        // A WAV must exist exactly when the exit code is kExitOk, so a refusal leaves no file
        // behind.
        EXPECT_EQ(std::filesystem::exists(out), c.exit_code == kExitOk) << c.name;
        if (c.exit_code == kExitWrongPassword) {
            EXPECT_NE(r.err.find("Wrong password, playback refused. / 密码错误，拒绝播放。"), std::string::npos)
                << c.name << "\n" << r.err;
        }
    }
}

// A fixed-speed recording rejects --speed even at 1. On a variable recording the WAV rate is 44100
// × speed: 1.5 gives 66150, 0.5 gives 22050 and 2 gives 88200. Values outside 0.5..2.0,
// non-numbers and "nan" are rejected before anything is written.
TEST_F(StubProgram, SpeedOnlyWhenTheRecordingAllowsIt) {
    ExeSettings fixed;
    ExeSettings variable;
    variable.variable_speed = true;
    const std::string fixed_exe = save_exe(fixed);
    // Saved as "variable" so it does not overwrite fixed_exe, which save_exe wrote as "take".
    const std::string variable_exe = save(test::build_audio_exe(stub_, test::tone_mp3(), variable), "variable");
    const std::string out = folder_ + "/out.wav";
    struct Case {
        // Points at one of the two path strings above, which outlive the loop.
        const std::string* exe;
        std::string speed;
        int exit_code;
        uint32_t rate;  // of the WAV written
        const char* says;
    };
    const Case cases[] = {
        {&fixed_exe, "1.5", kExitBadArguments, 0, "does not allow variable speed"},
        {&fixed_exe, "1", kExitBadArguments, 0, "does not allow variable speed"},
        {&variable_exe, "1.5", kExitOk, 66150, nullptr},
        {&variable_exe, "0.5", kExitOk, 22050, nullptr},
        {&variable_exe, "2", kExitOk, 88200, nullptr},
        {&variable_exe, "2.01", kExitBadArguments, 0, "--speed takes a number from 0.5 to 2.0"},
        {&variable_exe, "0.4", kExitBadArguments, 0, "--speed takes a number"},
        {&variable_exe, "fast", kExitBadArguments, 0, "--speed takes a number"},
        {&variable_exe, "nan", kExitBadArguments, 0, "--speed takes a number"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(out);
        const ProcessResult r = run(*c.exe, {"--speed", c.speed, "--wav", out});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.speed << "\n" << r.err;
        if (c.says) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.speed << "\n" << r.err;
            EXPECT_FALSE(std::filesystem::exists(out));
        } else {
            const auto wav = read_wav(out);
            ASSERT_TRUE(wav.has_value()) << c.speed;
            EXPECT_EQ(wav->rate, c.rate) << c.speed;
        }
    }
}

TEST_F(StubProgram, EachDamageHasItsMessageAndExitCode) {
    const Bytes file = test::build_audio_exe(stub_, test::tone_mp3());
    const size_t s = stub_.size();
    struct Case {
        const char* name;
        Bytes bytes;
        int exit_code;
        const char* says;
    };
    // Each damaged copy differs from the good file in a single bit, 0x04 of the byte at `at`.
    auto flipped = [&](size_t at) {
        Bytes b = file;
        b[at] ^= 0x04;
        return b;
    };
    // The positions are chosen by region, with s the stub size. file.size() - 1000 falls in the
    // audio, s - 3000 in the stub, and s + 3 just past the stub at the start of the header. The
    // truncated header case keeps only 319 bytes past the stub.
    const Case cases[] = {
        {"a flipped audio byte", flipped(file.size() - 1000), kExitChecksum,
         "Wrong checksum: the recording in this file is damaged. / 校验和错误：录音数据已损坏。"},
        {"a flipped stub byte", flipped(s - 3000), kExitChecksum,
         "Wrong checksum: the player part of this file is damaged. / 校验和错误：播放器部分已损坏。"},
        {"a flipped header byte", flipped(s + 3), kExitDamaged, "The recording's header is damaged"},
        {"truncated audio", Bytes(file.begin(), file.end() - 500), kExitTruncated, "This file is truncated"},
        {"truncated header", Bytes(file.begin(), file.begin() + s + 319), kExitTruncated,
         "文件不完整，录音数据缺失"},
        {"the stub alone", stub_, kExitAlone,
         "This is the player alone, it carries no recording. / 这是播放器本身，其中没有录音。"},
    };
    for (const Case& c : cases) {
        const std::string exe = save(c.bytes, "damaged");
        // Every case is checked with both --info and --wav. Each run must give the same exit code
        // and exactly one stderr line, print nothing on stdout and create no WAV.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--info"},
                                                     std::vector<std::string>{"--wav", folder_ + "/x.wav"}}) {
            const ProcessResult r = run(exe, args);
            EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": one line\n" << r.err;
            EXPECT_TRUE(r.out.empty()) << c.name;
            EXPECT_FALSE(std::filesystem::exists(folder_ + "/x.wav")) << c.name;
        }
    }
}

// The file written by vexa_writeexefile is a bare stub. Run with no arguments, it must exit with
// kExitAlone.
TEST_F(StubProgram, TheStubFileFromTheLibrarySaysItCarriesNoRecording) {
    const std::string path = folder_ + "/player";
    ASSERT_EQ(vexa_writeexefile(path.c_str()), 0);
    const ProcessResult r = run(path, {});
    EXPECT_EQ(r.exit_code, kExitAlone);
    EXPECT_NE(r.err.find("carries no recording"), std::string::npos) << r.err;
}

// Each bad argument must name the problem on stderr along with the bilingual marker. --help goes
// to stdout and exits with kExitOk.
TEST_F(StubProgram, ArgumentsAndHelp) {
    const std::string exe = save_exe();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* says_out;
        const char* says_err;
    };
    const Case cases[] = {
        {{"--help"}, kExitOk, "--wav FILE", nullptr},
        {{"--bogus"}, kExitBadArguments, nullptr, "unknown argument '--bogus'"},
        {{"--wav"}, kExitBadArguments, nullptr, "--wav needs a value"},
        {{"--info=yes"}, kExitBadArguments, nullptr, "--info takes no value"},
        {{"--speed"}, kExitBadArguments, nullptr, "--speed needs a value"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run(exe, c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
        if (c.says_out) {
            EXPECT_NE(r.out.find(c.says_out), std::string::npos) << r.out;
        }
        if (c.says_err) {
            EXPECT_NE(r.err.find(c.says_err), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("参数错误"), std::string::npos) << r.err;
        }
    }
}

TEST_F(StubProgram, WithoutASoundServerPlaybackFailsCleanly) {
    const std::string exe = save_exe();
    // PULSE_SERVER points at a socket path in the scratch folder that is never created, so
    // connecting fails. Running with no arguments means playback, which must end with
    // kExitNoSoundServer and both message halves.
    sound::test::ScopedEnv server("PULSE_SERVER", "unix:" + folder_ + "/no-such-socket");
    const ProcessResult r = run(exe, {});
    EXPECT_EQ(r.exit_code, kExitNoSoundServer) << r.err;
    EXPECT_NE(r.err.find("Cannot play: no sound server"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("无法播放：没有声音服务器"), std::string::npos) << r.err;
}

// Plays a file into the private server's null sink while parec records the
// sink's monitor: the tone must arrive, and the player must end with 0.
TEST_F(StubProgram, PlaysTheToneThroughTheSoundServer) {
    sound::test::PrivateWorld world;
    // start returns an empty string on success and a description of the failure otherwise.
    const std::string failure = world.start("vexaplay");
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string exe = save_exe({}, {1.0, 1000.0, 44100, 2, 128});
    const std::string recorded = folder_ + "/monitor.raw";

    // The child runs parec, which records the sink's monitor as raw mono s16le at 44100 Hz into
    // `recorded`. If exec fails, the child leaves with 127 instead of running on inside the test.
    const pid_t recorder = fork();
    if (recorder == 0) {
        execlp("parec", "parec", "-d", "spk.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
               ("--file-format=raw"), recorded.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(recorder, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the record stream start
    const ProcessResult r = run(exe, {});
    // This pause lets the tail of playback reach the monitor before recording stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // SIGINT stops parec. waitpid then reaps it, so the raw file is complete before it is read.
    kill(recorder, SIGINT);
    waitpid(recorder, nullptr, 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;

    const Bytes raw = test::read_file(recorded);
    sound::PcmFormat format;
    format.rate = 44100;
    format.channels = 1;
    format.bits = 16;
    const auto samples = sound::test::channel_samples(raw, format, 0);
    // The tone lasts 1 s, so more than half a second of recorded samples shows the recording
    // overlapped playback.
    ASSERT_GT(samples.size(), 44100u / 2) << "parec recorded too little";
    EXPECT_GT(sound::test::rms(samples), 0.05);
    EXPECT_EQ(sound::test::strongest_of(samples, 44100, {500.0, 900.0, 1000.0, 1100.0, 2000.0}), 1000.0);
}

}  // namespace
}  // namespace vexa::play

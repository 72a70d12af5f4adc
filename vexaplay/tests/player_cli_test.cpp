// The player's command line in-process (so the sanitizer build covers it):
// option parsing, the messages of every failure kind, and run_player with a
// scripted password prompt.
#include "exe_builder.h"
#include "player_cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>

namespace vexa::play {
namespace {

// Puts a program name in front, since parse_arguments reads from argv[1]. The c_str pointers stay
// valid because args outlives the call.
std::variant<Options, Failure> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "player");
    std::vector<const char*> argv;
    for (const auto& a : args) {
        argv.push_back(a.c_str());
    }
    return parse_arguments(static_cast<int>(argv.size()), argv.data());
}

TEST(PlayerArguments, AcceptedForms) {
    const auto none = parse({});
    ASSERT_TRUE(std::holds_alternative<Options>(none));
    EXPECT_FALSE(std::get<Options>(none).info);
    EXPECT_FALSE(std::get<Options>(none).speed);

    // Both the "--name value" and the "--name=value" forms are accepted, and a value may contain
    // spaces.
    const auto all = parse({"--info", "--wav", "a.wav", "--speed=0.75", "--password", "p w"});
    ASSERT_TRUE(std::holds_alternative<Options>(all));
    const Options& o = std::get<Options>(all);
    EXPECT_TRUE(o.info);
    EXPECT_EQ(o.wav_path, "a.wav");
    EXPECT_EQ(o.speed, 0.75);
    EXPECT_EQ(o.password, "p w");
    // An empty password is a password (a recording never has one, so it is
    // simply wrong), and a value may start with dashes.
    EXPECT_EQ(std::get<Options>(parse({"--password", ""})).password, "");
    EXPECT_EQ(std::get<Options>(parse({"--password", "--info"})).password, "--info");
}

TEST(PlayerArguments, RefusedForms) {
    // A bare word, a short option, options missing their value or given an empty one, refused
    // speeds (exponent form, hexadecimal, a leading space, infinity, negative, empty) and a value
    // given to --help. Each must fail as bad_arguments.
    const std::vector<std::vector<std::string>> cases = {
        {"x"}, {"-i"}, {"--wav"}, {"--wav="}, {"--speed", "1e9"}, {"--speed", "0x1"}, {"--speed", " 1"},
        {"--speed", "inf"}, {"--speed", "-1"}, {"--speed", ""}, {"--help=1"}, {"--password"},
    };
    for (const auto& args : cases) {
        const auto parsed = parse(args);
        ASSERT_TRUE(std::holds_alternative<Failure>(parsed)) << args[0];
        EXPECT_EQ(std::get<Failure>(parsed).problem, Problem::bad_arguments) << args[0];
    }
}

// Every Problem except none must map to a nonzero exit code and to one line of the bilingual form.
TEST(PlayerMessages, EveryFailureIsOneBilingualLineWithItsOwnCode) {
    const Problem problems[] = {Problem::unreadable, Problem::alone, Problem::damaged_player,
                                Problem::damaged_header, Problem::stub_checksum, Problem::audio_checksum,
                                Problem::truncated, Problem::wrong_password, Problem::no_sound_server,
                                Problem::bad_arguments, Problem::speed_not_allowed, Problem::no_audio,
                                Problem::output_failed};
    for (const Problem p : problems) {
        const std::string m = message(Failure{p, "detail"});
        EXPECT_TRUE(m.starts_with("vexaplay: ")) << m;
        EXPECT_NE(m.find(". / "), std::string::npos) << m;
        EXPECT_TRUE(m.ends_with("。")) << m;
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        EXPECT_NE(exit_code(p), 0) << m;
    }
    EXPECT_EQ(exit_code(Problem::none), 0);
    EXPECT_EQ(message(Failure{}), "");
}

// Hands out the scripted lines in order, then nullopt as at the end of input. asked counts every
// call, including any that returned nullopt.
class ScriptedPrompt final : public PasswordPrompt {
public:
    explicit ScriptedPrompt(std::deque<std::string> lines) : lines_(std::move(lines)) {}
    std::optional<std::string> ask() override {
        ++asked;
        if (lines_.empty()) {
            return std::nullopt;
        }
        std::string line = lines_.front();
        lines_.pop_front();
        return line;
    }
    int asked = 0;

private:
    std::deque<std::string> lines_;
};

// A temporary file standing in for out or err. text() flushes and rewinds, so everything written
// so far is read back from the start.
struct Captured {
    FILE* file = std::tmpfile();
    ~Captured() { std::fclose(file); }
    std::string text() {
        std::fflush(file);
        std::rewind(file);
        std::string s;
        char chunk[512];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
            s.append(chunk, n);
        }
        return s;
    }
};

TEST(RunPlayer, WritesTheWavAfterTheRightPassword) {
    test::ExeSettings settings;
    settings.password_on = true;
    settings.password_utf8 = "开门";
    settings.variable_speed = true;
    const test::Bytes file = test::build_audio_exe(test::stub_bytes(), test::tone_mp3(), settings);
    const MemorySource source(file);
    const std::string wav = test::scratch_folder() + "/take.wav";
    struct Case {
        std::deque<std::string> typed;
        int exit_code;
        int asked;
    };
    // Each case gives the lines typed, the expected exit code and the number of prompts. After
    // three wrong tries the fourth line, though right, is never asked for. Empty input ends after
    // one prompt with wrong_password.
    const Case cases[] = {
        {{"开门"}, kExitOk, 1}, {{"x", "开门"}, kExitOk, 2}, {{"x", "y", "z", "开门"}, kExitWrongPassword, 3},
        {{}, kExitWrongPassword, 1},
    };
    for (const Case& c : cases) {
        // Removed before each case, so whether the file exists afterwards reflects only that case.
        std::filesystem::remove(wav);
        ScriptedPrompt prompt(c.typed);
        Captured out;
        Captured err;
        Options options;
        options.wav_path = wav;
        options.speed = 1.25;
        EXPECT_EQ(run_player(options, source, prompt, out.file, err.file), c.exit_code) << err.text();
        EXPECT_EQ(prompt.asked, c.asked);
        // A WAV file must exist after a success and never after a failure.
        EXPECT_EQ(std::filesystem::exists(wav), c.exit_code == kExitOk);
        if (c.exit_code == kExitOk) {
            const test::Bytes written = test::read_file(wav);
            ASSERT_GT(written.size(), 44u);
            // Bytes 24 to 27, read little-endian, are the sample-rate field of the canonical
            // 44-byte WAV header.
            const uint32_t rate = written[24] | written[25] << 8 | written[26] << 16 | uint32_t{written[27]} << 24;
            EXPECT_EQ(rate, 55125u);  // 44100 x 1.25
        }
    }
}

}  // namespace
}  // namespace vexa::play

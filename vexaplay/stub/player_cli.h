// The player's command line: its options, the password prompt, the one-line
// English and Chinese message of every failure and the exit code of each
// kind. `main` only finds its own file and calls run_player.
//
// Exit codes (scripts rely on them; keep them stable):
//   0 played, written or shown         6 wrong password
//   1 cannot read its own file         7 no sound server (or lost it)
//   2 the player alone, no recording   8 bad arguments, or --speed refused
//   3 damaged player or header         9 no playable audio in the recording
//   4 wrong checksum (player or audio) 10 cannot write the WAV file
//   5 truncated file
#ifndef VEXAPLAY_STUB_PLAYER_CLI_H
#define VEXAPLAY_STUB_PLAYER_CLI_H

#include "audio_exe_reader.h"

#include <cstdio>
#include <optional>
#include <string>
#include <variant>

namespace vexa::play {

enum ExitCode : int {
    kExitOk = 0,
    kExitUnreadable = 1,
    kExitAlone = 2,
    kExitDamaged = 3,
    kExitChecksum = 4,
    kExitTruncated = 5,
    kExitWrongPassword = 6,
    kExitNoSoundServer = 7,
    kExitBadArguments = 8,
    kExitNoAudio = 9,
    kExitOutputFailed = 10,
};

int exit_code(Problem problem);

// "vexaplay: <English>. / <Chinese>。" on one line, without the line end.
std::string message(const Failure& failure);

// The variable-speed range --speed accepts, both ends included.
inline constexpr double kMinSpeed = 0.5;
inline constexpr double kMaxSpeed = 2.0;
// Tries at the password prompt before playback is refused.
inline constexpr int kPasswordTries = 3;

struct Options {
    bool help = false;
    bool info = false;
    std::optional<std::string> wav_path;
    std::optional<std::string> password;
    std::optional<double> speed;
};

// Options from argv[1..argc), or Problem::bad_arguments saying which.
std::variant<Options, Failure> parse_arguments(int argc, const char* const* argv);

std::string usage_text();

// Where typed passwords come from. ask() prints the prompt and returns one
// line without its line end, or nullopt at the end of input.
class PasswordPrompt {
public:
    virtual ~PasswordPrompt() = default;
    virtual std::optional<std::string> ask() = 0;
};

// Standard input: on a terminal, the prompt goes to standard error and the
// typing is not echoed (the terminal is restored afterwards, also on
// Ctrl-C); otherwise one plain line is read per try.
class StdinPasswordPrompt final : public PasswordPrompt {
public:
    std::optional<std::string> ask() override;
};

inline constexpr const char* kPasswordPromptText = "请输入播放密码 (password): ";

// Everything after the options are parsed: checks `own_file`, asks for the
// password when the recording has one (unless --info or --password), then
// plays, writes the WAV file or prints the information on `out`. Failures
// are printed on `err` (one line) and returned as the exit code.
int run_player(const Options& options, const ByteSource& own_file, PasswordPrompt& prompt, FILE* out, FILE* err);

// The description as it may be shown on a terminal: GBK to UTF-8, control
// characters replaced by '?'.
std::string printable_description(const std::string& gbk);

}  // namespace vexa::play

#endif

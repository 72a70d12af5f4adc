/*
 * Turns command-line options into one run of the player. parse_arguments builds Options.
 * run_player opens the audio EXE, checks speed and password, then decodes the MP3 into a WAV or
 * PulseAudio sink. Every Failure along the way is printed by report as a bilingual message and
 * mapped to an exit code. On a terminal, the password is read from stdin with echo off, and a
 * signal handler restores the terminal settings if the user breaks off; NoEcho and that handler
 * share the saved settings through two globals.
 */
#include "player_cli.h"

#include "exe_text.h"
#include "pcm_output.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vexa::play {

// Several problems share one exit code: both damage kinds, both checksum kinds and both argument
// kinds. The return after the switch covers values outside the enumeration.
int exit_code(Problem problem) {
    switch (problem) {
        case Problem::none: return kExitOk;
        case Problem::unreadable: return kExitUnreadable;
        case Problem::alone: return kExitAlone;
        case Problem::damaged_player: return kExitDamaged;
        case Problem::damaged_header: return kExitDamaged;
        case Problem::stub_checksum: return kExitChecksum;
        case Problem::audio_checksum: return kExitChecksum;
        case Problem::truncated: return kExitTruncated;
        case Problem::wrong_password: return kExitWrongPassword;
        case Problem::no_sound_server: return kExitNoSoundServer;
        case Problem::bad_arguments: return kExitBadArguments;
        case Problem::speed_not_allowed: return kExitBadArguments;
        case Problem::no_audio: return kExitNoAudio;
        case Problem::output_failed: return kExitOutputFailed;
    }
    return kExitUnreadable;
}

std::string message(const Failure& failure) {
    const std::string& d = failure.detail;
    // The detail appears in parentheses only for kinds whose English text includes it. For
    // example, truncated with the detail "audio" reads "vexaplay: This file is truncated (audio).
    // / ", followed by the Chinese text and a Chinese full stop.
    const std::string detail = d.empty() ? "" : " (" + d + ")";
    std::string english;
    std::string chinese;
    switch (failure.problem) {
        case Problem::none:
            // With no problem there is no message, only an empty string.
            return {};
        case Problem::unreadable:
            english = "Cannot read this player's own file" + detail;
            chinese = "无法读取播放器文件本身";
            break;
        case Problem::alone:
            english = "This is the player alone, it carries no recording";
            chinese = "这是播放器本身，其中没有录音";
            break;
        case Problem::damaged_player:
            english = "This player file is damaged" + detail;
            chinese = "播放器文件已损坏";
            break;
        case Problem::damaged_header:
            english = "The recording's header is damaged" + detail;
            chinese = "录音文件头已损坏";
            break;
        case Problem::stub_checksum:
            english = "Wrong checksum: the player part of this file is damaged";
            chinese = "校验和错误：播放器部分已损坏";
            break;
        case Problem::audio_checksum:
            english = "Wrong checksum: the recording in this file is damaged";
            chinese = "校验和错误：录音数据已损坏";
            break;
        case Problem::truncated:
            english = "This file is truncated" + detail;
            chinese = "文件不完整，录音数据缺失";
            break;
        case Problem::wrong_password:
            english = "Wrong password, playback refused";
            chinese = "密码错误，拒绝播放";
            break;
        case Problem::no_sound_server:
            english = "Cannot play: no sound server" + detail;
            chinese = "无法播放：没有声音服务器";
            break;
        case Problem::bad_arguments:
            english = "Bad arguments" + detail + ", see --help";
            chinese = "参数错误，请看 --help";
            break;
        case Problem::speed_not_allowed:
            english = "This recording does not allow variable speed (--speed)";
            chinese = "此录音不允许变速播放";
            break;
        case Problem::no_audio:
            english = "The recording holds no playable audio" + detail;
            chinese = "录音中没有可播放的声音";
            break;
        case Problem::output_failed:
            english = "Cannot write the WAV file" + detail;
            chinese = "无法写入WAV文件";
            break;
    }
    return "vexaplay: " + english + ". / " + chinese + "。";
}

std::string usage_text() {
    return "Usage: <this file> [--info] [--wav FILE] [--speed X] [--password P]\n"
           "Plays the recording this program carries through the sound server.\n"
           "  --info          show the description, length and format, then stop\n"
           "  --wav FILE      write the recording to FILE as 16-bit PCM WAV instead of playing\n"
           "  --speed X       play at X times the speed (0.5 to 2.0), when the recording\n"
           "                  allows it; tape-style: the pitch follows the speed. With --wav\n"
           "                  the WAV file's rate is scaled the same way\n"
           "  --password P    the playback password, instead of asking for it\n"
           "  --help          this text\n"
           "用法：直接运行即播放录音；--info 显示信息，--wav 文件 保存为WAV，--speed 变速，--password 密码。\n";
}

namespace {

Failure bad(std::string detail) { return Failure{Problem::bad_arguments, std::move(detail)}; }

std::optional<double> parse_speed(const std::string& text) {
    // Plain decimals only ("1.5", "2", ".75"): no signs, exponents, hex or
    // spaces that strtod would take.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The character filter still admits texts like "1.2.3" or ".", so strtod must also consume the
    // whole text. It stops at the second dot of "1.2.3" and consumes nothing of ".", so both are
    // refused. The kMinSpeed and kMaxSpeed bounds are inclusive.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < kMinSpeed || value > kMaxSpeed) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::variant<Options, Failure> parse_arguments(int argc, const char* const* argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        // A null argv entry is treated as an empty argument, which then falls to the
        // unknown-argument branch.
        std::string arg = argv[i] ? argv[i] : "";
        std::optional<std::string> inline_value;
        // Only arguments starting with "--" are split at their first "=". "--speed=1.5" yields
        // "--speed" and "1.5", while "-h=1" stays whole and is reported as unknown.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        const bool takes_value = arg == "--wav" || arg == "--speed" || arg == "--password";
        // A flag given a value, such as "--info=yes", is refused before anything else happens.
        if (inline_value && !takes_value) {
            return bad(arg + " takes no value");
        }
        std::string value;
        if (takes_value) {
            if (inline_value) {
                value = *inline_value;
            } else if (i + 1 < argc && argv[i + 1]) {
                value = argv[++i];
            } else {
                return bad(arg + " needs a value");
            }
        }
        // Later occurrences overwrite earlier ones. --help does not stop parsing, so a bad
        // argument after it still fails.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--info") {
            options.info = true;
        } else if (arg == "--wav") {
            // An empty name, as from "--wav=", is refused. An empty --password is accepted and
            // compared like any other.
            if (value.empty()) {
                return bad("--wav needs a file name");
            }
            options.wav_path = value;
        } else if (arg == "--password") {
            options.password = value;
        } else if (arg == "--speed") {
            options.speed = parse_speed(value);
            if (!options.speed) {
                return bad("--speed takes a number from 0.5 to 2.0, not '" + value + "'");
            }
        } else {
            return bad("unknown argument '" + arg + "'");
        }
    }
    return options;
}

namespace {

// The terminal's settings while echo is off, for the signal handler that
// puts them back when the user breaks off at the prompt.
struct termios g_saved_terminal;
// Set only after g_saved_terminal is filled, so the handler never writes settings that were not
// saved.
volatile sig_atomic_t g_terminal_saved = 0;

// Puts the terminal back, then resets the signal to its default action and raises it again, so the
// process still ends as if by that signal.
extern "C" void restore_terminal_and_die(int signal_number) {
    if (g_terminal_saved) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Echo off on the terminal for its lifetime.
class NoEcho {
public:
    NoEcho() {
        // When stdin has no terminal settings to read, nothing changes, and the destructor finds
        // the flag clear and does nothing.
        if (tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) {
            return;
        }
        struct termios quiet = g_saved_terminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        g_terminal_saved = 1;
        // The handlers are installed before echo goes off, so an interrupt at any point after the
        // change finds the saved settings and restores them. The previous actions are kept in
        // old_.
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            struct sigaction action {};
            action.sa_handler = restore_terminal_and_die;
            sigemptyset(&action.sa_mask);
            sigaction(s, &action, &old_[index(s)]);
        }
        // active_ records whether echo really went off, so the destructor writes the settings back
        // only when it changed them.
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (!g_terminal_saved) {
            return;
        }
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
        }
        // The flag is cleared before the old handlers come back, so a signal in between does not
        // write the settings again.
        g_terminal_saved = 0;
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaction(s, &old_[index(s)], nullptr);
        }
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    // Maps the four handled signals onto the four slots of old_; any other value falls to slot 3.
    static int index(int s) { return s == SIGINT ? 0 : s == SIGTERM ? 1 : s == SIGHUP ? 2 : 3; }
    struct sigaction old_[4] {};
    bool active_ = false;
};

// One line of stdin without its line end; nullopt at the end of input.
// A line longer than the buffer is read whole and kept whole up to 1 KiB.
std::optional<std::string> read_line() {
    // Chunks are read until one holds the newline, but appending stops once the line reaches 1024
    // bytes. The rest of an overlong line is therefore consumed and dropped, and the next read
    // starts on a new line.
    std::string line;
    char chunk[256];
    for (;;) {
        if (!std::fgets(chunk, sizeof chunk, stdin)) {
            if (line.empty()) {
                // End of input before any character is the only case that returns nullopt. An
                // empty line yields an empty string, and a last line without a newline is returned
                // as it is.
                return std::nullopt;
            }
            break;
        }
        if (line.size() < 1024) {
            line += chunk;
        }
        if (std::strchr(chunk, '\n')) {
            break;
        }
    }
    // Also strips a trailing CR, so a CRLF line end leaves no carriage return in the password.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

}  // namespace

std::optional<std::string> StdinPasswordPrompt::ask() {
    // The prompt goes to stderr, so stdout carries only the player's own output.
    std::fputs(kPasswordPromptText, stderr);
    std::fflush(stderr);
    if (isatty(STDIN_FILENO)) {
        std::optional<std::string> line;
        {
            // Scoped so that echo is back on before the newline is written.
            NoEcho quiet;
            line = read_line();
        }
        // With echo off, the Enter key left no line break on screen, so this newline ends the
        // prompt line.
        std::fputc('\n', stderr);
        return line;
    }
    // When stdin is not a terminal, such as a pipe, the line is read as it is, without touching
    // echo.
    return read_line();
}

std::string printable_description(const std::string& gbk) {
    const std::string utf8 = exe::from_gbk(gbk);
    std::string shown;
    shown.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // C0 controls and DEL become '?'; for example, ESC followed by [31m is shown as ?[31m.
        if (c < 0x20 || c == 0x7f) {
            shown += '?';
        } else if (c == 0xc2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xa0) {
            shown += '?';  // C1 controls U+0080..U+009F
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

namespace {

int report(const Failure& failure, FILE* err) {
    std::fprintf(err, "%s\n", message(failure).c_str());
    return exit_code(failure.problem);
}

int show_info(const AudioExe& exe, FILE* out, FILE* err) {
    CountingSink counter;
    // The whole stream is decoded into a counting sink only to measure its length, so the decoded
    // duration can be shown beside the header's. For example, 441000 frames at 44100 Hz print as
    // 10.000 s.
    const DecodeResult decoded = decode_mp3(exe.mp3, counter);
    const exe::ExeHeader& h = exe.header;
    std::fprintf(out, "描述 (description): %s\n", printable_description(h.description).c_str());
    if (decoded.frames > 0 && decoded.format.rate > 0) {
        std::fprintf(out, "时长 (duration): %u s (header), %.3f s decoded (%llu frames at %u Hz)\n",
                     h.duration_seconds, static_cast<double>(decoded.frames) / decoded.format.rate,
                     static_cast<unsigned long long>(decoded.frames), decoded.format.rate);
    } else {
        std::fprintf(out, "时长 (duration): %u s (header), nothing decodes\n", h.duration_seconds);
    }
    std::fprintf(out, "采样率 (sample rate): %u Hz\n", h.sample_rate);
    std::fprintf(out, "声道 (channels): %u\n", static_cast<unsigned>(h.channels));
    std::fprintf(out, "需要密码 (password needed): %s\n", h.password_on ? "是 (yes)" : "否 (no)");
    std::fprintf(out, "变速 (variable speed): %s\n", h.variable_speed ? "允许 (allowed)" : "不允许 (not allowed)");
    std::fflush(out);
    // The information is printed even when decoding failed; the failure then decides the exit
    // code.
    if (decoded.failure) {
        return report(decoded.failure, err);
    }
    return kExitOk;
}

Failure check_password(const exe::ExeHeader& header, const Options& options, PasswordPrompt& prompt, FILE* err) {
    if (!header.password_on) {
        return {};
    }
    if (options.password) {
        // When --password is given there is exactly one comparison and no prompt.
        return password_matches(header, *options.password) ? Failure{} : Failure{Problem::wrong_password, {}};
    }
    // Prompts up to kPasswordTries times. The retry notice is printed only between attempts, not
    // after the last one.
    for (int attempt = 1; attempt <= kPasswordTries; ++attempt) {
        const auto typed = prompt.ask();
        if (!typed) {
            break;  // nothing more to read: nobody can answer
        }
        if (password_matches(header, *typed)) {
            return {};
        }
        if (attempt < kPasswordTries) {
            std::fputs("密码错误，请重试 (wrong password, try again)\n", err);
        }
    }
    return Failure{Problem::wrong_password, {}};
}

}  // namespace

int run_player(const Options& options, const ByteSource& own_file, PasswordPrompt& prompt, FILE* out, FILE* err) {
    // The order of checks matters. A bad file fails before anything else, --speed on a fixed-speed
    // recording fails even with --info, and --info is answered before the password check, so it
    // never asks for a password.
    OpenResult opened = open_audio_exe(own_file);
    if (!opened.exe) {
        return report(opened.failure, err);
    }
    const AudioExe& exe = *opened.exe;
    if (options.speed && !exe.header.variable_speed) {
        return report(Failure{Problem::speed_not_allowed, {}}, err);
    }
    if (options.info) {
        return show_info(exe, out, err);
    }
    if (Failure f = check_password(exe.header, options, prompt, err)) {
        return report(f, err);
    }
    const double speed = options.speed.value_or(1.0);
    std::unique_ptr<PcmSink> sink;
    if (options.wav_path) {
        sink = std::make_unique<WavFileSink>(*options.wav_path, speed);
    } else {
        // The stream name is the description converted from GBK to UTF-8. An empty description
        // makes the sink use its default name.
        sink = std::make_unique<PulsePlaybackSink>(exe::from_gbk(exe.header.description), speed);
    }
    // decode_mp3 calls the sink's begin, write and finish, and returns no_audio when nothing
    // decodes.
    const DecodeResult decoded = decode_mp3(exe.mp3, *sink);
    if (decoded.failure) {
        return report(decoded.failure, err);
    }
    return kExitOk;
}

}  // namespace vexa::play

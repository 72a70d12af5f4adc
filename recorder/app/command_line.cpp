#include "command_line.h"

#include "audio_exe_command.h"
#include "capture_session.h"
#include "command_line_errors.h"
#include "pulse_capture.h"
#include "session.h"
#include "source_names.h"
#include "sources.h"
#include "wav_writer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vexa::app {

namespace {

using capture::g_bitsPerSample;
using capture::g_channels;
using capture::g_sampleRate;

constexpr const char* kUsage =
    "Usage: vexarecord                  (opens the recorder window)\n"
    "       vexarecord --list-sources\n"
    "       vexarecord --record SECONDS [--source N|NAME] [--rate HZ] [--bits 8|16]\n"
    "                  [--channels 1|2] [--filter LOW:HIGH] -o FILE.wav\n"
    "       vexarecord --record SECONDS --exe [--kbps 96|128|256] [--password P]\n"
    "                  [--description TEXT] [--variable-speed] [--source N|NAME]\n"
    "                  [--channels 1|2] -o FILE\n"
    "       vexarecord --exe --from-wav IN.wav [--kbps 96|128|256] [--password P]\n"
    "                  [--description TEXT] [--variable-speed] -o FILE\n"
    "Records from an input source of the sound server into a WAV file.\n"
    "  --source N|NAME   the list's number, its label, or the server's name of the\n"
    "                    source (e.g. sine, spk.monitor); default: the default source\n"
    "  --rate HZ         300..48000 (default 8000)\n"
    "  --bits 8|16       (default 16)\n"
    "  --channels 1|2    (default 1)\n"
    "  --filter LOW:HIGH noise filter: cut hum below LOW Hz and hiss above HIGH Hz\n"
    "Ctrl+C (or SIGTERM, SIGHUP, SIGQUIT) stops early and still saves what was\n"
    "recorded. While recording, the sound goes into a hidden file beside FILE.wav\n"
    "(named on start) that is a valid WAV file at every moment, so a recording\n"
    "that is killed is not lost.\n"
    "\n"
    "With --exe the recording becomes an audio EXE file: a program that plays it\n"
    "(run it with --help). Its format is fixed: 16-bit, 44100 Hz (32000 Hz at\n"
    "96 kbit/s), the source's channels (at most 2; 2 for the default source)\n"
    "unless --channels says, so --rate, --bits and --filter do not apply. The\n"
    "sound goes into a hidden take WAV beside FILE first; it is removed once the\n"
    "audio EXE is complete, and kept (and named) when that cannot be written.\n"
    "  --kbps 96|128|256   MP3 encoding rate (default 128)\n"
    "  --password P        playback asks for P (1 to 8 characters)\n"
    "  --description TEXT  what the player shows (default: 岚溪声海录音机 录音制作)\n"
    "  --variable-speed    the player may play faster or slower\n"
    "  --from-wav IN.wav   instead of recording, converts a WAV file (8- or 16-bit\n"
    "                      PCM, mono or stereo, any rate) to the audio EXE format\n"
    "Writing an audio EXE needs libvexaenexe.so and libvexaplay.so beside\n"
    "vexarecord or on the library path. Ctrl+C while it is written stops it;\n"
    "FILE is then left as it was.\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

int parse_int(const std::string& text, const char* what) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw UsageError(std::string(what) + " must be a whole number, not '" + text + "'");
    return value;
}

double parse_seconds(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !(value > 0.0) || value > 86400.0 * 7)
        throw UsageError("SECONDS must be a number above 0, not '" + text + "'");
    return value;
}

struct RecordOptions {
    double seconds = 0;
    std::string source;
    int rate = 8000;
    int bits = 16;
    int channels = 1;
    bool channels_given = false;
    std::optional<std::pair<int, int>> filter;
    std::string output;
    // An audio EXE recording (--exe): the format follows from the options.
    std::optional<ExeOptions> exe;
    // --from-wav: no recording; the file is converted into an audio EXE.
    std::optional<std::string> from_wav;
};

RecordOptions parse_command(std::span<const std::string> args) {
    RecordOptions o;
    bool have_seconds = false;
    bool exe = false;
    ExeOptions exe_options = default_exe_options();
    std::string exe_option;     // the first option that only an audio EXE takes
    std::string format_option;  // the first of --rate, --bits, --filter
    std::optional<int> rate;
    std::optional<int> bits;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--record") {
            o.seconds = parse_seconds(value());
            have_seconds = true;
        } else if (a == "--exe") {
            exe = true;
        } else if (a == "--from-wav") {
            o.from_wav = value();
            if (o.from_wav->empty()) throw UsageError("--from-wav needs a file name");
        } else if (take_exe_option(args, i, exe_options)) {
            if (exe_option.empty()) exe_option = a;
        } else if (a == "--source") {
            o.source = value();
        } else if (a == "--rate") {
            rate = parse_int(value(), "--rate");
            if (format_option.empty()) format_option = a;
        } else if (a == "--bits") {
            bits = parse_int(value(), "--bits");
            if (format_option.empty()) format_option = a;
        } else if (a == "--channels") {
            o.channels = parse_int(value(), "--channels");
            o.channels_given = true;
        } else if (a == "--filter") {
            const std::string& f = value();
            const size_t colon = f.find(':');
            if (colon == std::string::npos) throw UsageError("--filter takes LOW:HIGH, e.g. 300:3200");
            o.filter = std::pair(parse_int(f.substr(0, colon), "--filter LOW"), parse_int(f.substr(colon + 1), "--filter HIGH"));
            if (format_option.empty()) format_option = a;
        } else if (a == "-o" || a == "--output") {
            o.output = value();
        } else {
            throw UsageError("unknown option '" + a + "'");
        }
    }
    if (have_seconds && o.from_wav)
        throw UsageError("--record and --from-wav cannot be used together: record, or convert a WAV file");
    if (o.from_wav && !exe) throw UsageError("--from-wav needs --exe: it converts a WAV file into an audio EXE");
    if (!exe && !exe_option.empty()) throw UsageError(exe_option + " needs --exe: it is a setting of an audio EXE file");
    if (exe && !format_option.empty())
        throw UsageError(format_option + " cannot be used with --exe: the audio EXE format is fixed (16-bit, " +
                         "44100 Hz, or 32000 Hz at --kbps 96)");
    if (o.from_wav && (!o.source.empty() || o.channels_given))
        throw UsageError(std::string(o.source.empty() ? "--channels" : "--source") +
                         " cannot be used with --from-wav: the WAV file's channels are kept");
    if (!have_seconds && !o.from_wav) throw UsageError("--record SECONDS is required");
    if (o.output.empty()) throw UsageError(exe ? "-o FILE is required" : "-o FILE.wav is required");
    if (o.channels != 1 && o.channels != 2) throw UsageError("--channels must be 1 or 2");
    if (exe) o.exe = exe_options;
    if (o.from_wav) return o;

    if (o.exe) {
        o.rate = o.exe->rate();
        o.bits = 16;
        // Until the source is known: the default source records in stereo.
        if (!o.channels_given) o.channels = 2;
    } else {
        o.rate = rate.value_or(o.rate);
        o.bits = bits.value_or(o.bits);
    }
    if (o.rate < 300 || o.rate > 48000) throw UsageError("--rate " + std::to_string(o.rate) + " is outside 300..48000");
    if (o.bits != 8 && o.bits != 16) throw UsageError("--bits must be 8 or 16");
    if (o.filter) {
        const auto [low, high] = *o.filter;
        if (low < 1 || high <= low || high > o.rate / 2)
            throw UsageError("--filter " + std::to_string(low) + ":" + std::to_string(high) +
                             " needs 1 <= LOW < HIGH <= half the rate (" + std::to_string(o.rate / 2) + ")");
    }
    const int32_t buffer = capture::capture_buffer_size(o.rate, o.bits, o.channels, o.exe ? 1 : 0);
    const double buffer_seconds = static_cast<double>(buffer) / (static_cast<double>(o.rate) * o.channels * o.bits / 8);
    if (o.seconds < buffer_seconds) {
        char text[160];
        std::snprintf(text, sizeof text, "--record %g is shorter than one capture buffer (%.3f s at this format)",
                      o.seconds, buffer_seconds);
        throw UsageError(text);
    }
    return o;
}

// The thread that waits for the recording to end, woken with SIGUSR1.
pthread_t g_waiting_thread;

sound::SoundServer connect_server() {
    sound::SoundServer server;
    if (!server.connect()) throw Failure(server.error_text());
    return server;
}

std::string describe(const sound::SourceEntry& e) {
    return capture::source_label(e.display_name) + " (" + e.server_name +
           (e.port_name.empty() ? "" : ", port " + e.port_name) + ")";
}

// The list's number (from 1), the label, the reported name or the server's
// name of a source.
const sound::SourceEntry& find_source(const std::vector<sound::SourceEntry>& sources, const std::string& wanted) {
    int number = 0;
    const auto [end, ec] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), number);
    if (ec == std::errc() && end == wanted.data() + wanted.size()) {
        if (number >= 1 && number <= static_cast<int>(sources.size())) return sources[static_cast<size_t>(number - 1)];
    }
    for (const auto& e : sources)
        if (e.server_name == wanted || e.display_name == wanted || capture::source_label(e.display_name) == wanted)
            return e;
    std::string known;
    for (size_t i = 0; i < sources.size(); ++i) known += (i ? ", " : "") + std::to_string(i + 1) + " " + sources[i].server_name;
    throw Failure("no source '" + wanted + "'" + (known.empty() ? " (the server has none)" : "; there are: " + known));
}

int list_sources() {
    sound::SoundServer server = connect_server();
    const auto listed = server.list_sources();
    if (!listed) throw Failure("cannot list the sources: " + server.error_text());
    const std::vector<sound::SourceEntry>& sources = *listed;
    if (sources.empty()) {
        std::cout << "没有发现录音设备 无法使用\n";
        return 1;
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        const auto& e = sources[i];
        const int volume = server.get_volume(e);
        std::cout << i + 1 << ". " << describe(e) << ", " << e.channels << " channel" << (e.channels == 1 ? "" : "s");
        if (volume >= 0) std::cout << ", volume " << (volume * 100 + e.volume_maximum / 2) / e.volume_maximum << "%";
        std::cout << "\n";
    }
    return 0;
}

std::string open_failure(int code, sound::OpenResult why, const RecordOptions& o) {
    if (code == -1) return "out of memory for the capture buffers";
    switch (why) {
        case sound::OpenResult::kNoServer: return "the sound server went away";
        case sound::OpenResult::kNoSource: return "the source is gone";
        case sound::OpenResult::kFormatRefused:
            return "the sound server refused " + std::to_string(o.rate) + " Hz " + std::to_string(o.bits) + "-bit " +
                   (o.channels == 1 ? "mono" : "stereo");
        case sound::OpenResult::kNoMemory: return "out of memory for the capture buffers";
        case sound::OpenResult::kOk: break;
    }
    return "打开录音设备失败";
}

// Why a recording ended by itself, for the user; empty when it did not.
std::string stop_reason_text(capture::CaptureStop why, int error_number) {
    switch (why) {
    case capture::CaptureStop::kNone: return {};
    case capture::CaptureStop::kWriteFailed:
        return std::string("the file could not grow: ") + std::strerror(error_number);
    case capture::CaptureStop::kTakeFull: return "the recording reached the largest size of a WAV file";
    case capture::CaptureStop::kQueueOverrun:
        return "the disk did not take the sound for several seconds";
    case capture::CaptureStop::kSourceGone: return "the source was removed";
    case capture::CaptureStop::kServerGone: return "the sound server went away";
    case capture::CaptureStop::kStreamFailed: return "the sound server ended the recording";
    }
    return "the recording ended";
}

// Recordings in `folder` left unfinished by earlier runs (killed, or the
// machine went down): each is a valid WAV file of what it had recorded.
void name_unfinished_recordings(const std::string& folder) {
    for (const std::string& path : capture::find_unfinished_recordings(folder)) {
        std::fprintf(stderr,
                     "vexarecord: an unfinished recording from an earlier run is kept in %s; it is a WAV file "
                     "(rename it to keep it, or delete it)\n",
                     path.c_str());
    }
}

int record(RecordOptions o) {
    std::string source_name;  // empty: the server's default source
    std::string source_text = "the default source";
    {
        sound::SoundServer server = connect_server();
        if (!o.source.empty()) {
            const auto sources = server.list_sources();
            if (!sources) throw Failure("cannot list the sources: " + server.error_text());
            const sound::SourceEntry& e = find_source(*sources, o.source);
            // Its port becomes the source's active one; the server's default
            // source stays as it was.
            if (!e.port_name.empty()) server.select(e);
            source_name = e.server_name;
            source_text = describe(e);
            // An audio EXE takes the source's own channels, at most two.
            if (o.exe && !o.channels_given) o.channels = std::clamp(e.channels, 1, 2);
        }
    }  // the capture has a connection of its own

    // Ctrl+C, SIGTERM, SIGHUP and SIGQUIT are taken by the waiting loop
    // below (sigtimedwait), as is SIGUSR1, by which the capture says it
    // ended by itself; so they are blocked here, before the capture threads
    // start and inherit the mask (no other thread runs at this point).
    StopSignals stop(SIGUSR1);
    const sigset_t& wake_signals = stop.set();
    g_waiting_thread = ::pthread_self();

    // The audio goes straight into the WAV file beside the output, under a
    // hidden name until it is complete: written once, on the output's disk.
    // An audio EXE recording finishes it as a take beside the output, which
    // the audio EXE is then written from.
    const std::string wav_path = o.exe ? take_path_for(o.output) : o.output;
    capture::WavRecording wav;
    std::string create_error;
    if (!wav.create(wav_path, {o.rate, o.channels, o.bits}, create_error)) throw Failure(create_error);
    const std::string folder = std::filesystem::path(wav.target_path()).parent_path().string();
    name_unfinished_recordings(folder.empty() ? "." : folder);

    capture::CaptureSettings settings;
    settings.rate = o.rate;
    settings.channels = o.channels;
    settings.bits = o.bits;
    settings.mode = o.exe ? 1 : 0;
    settings.filter_on = o.filter.has_value();
    if (o.filter) {
        settings.high_pass_cut = o.filter->first;
        settings.low_pass_cut = o.filter->second;
    }
    capture::CaptureSession session(std::make_unique<sound::PulseCapture>(source_name), wav, settings);
    session.set_stop_notifier([] { ::pthread_kill(g_waiting_thread, SIGUSR1); });
    const int opened = session.open();
    if (opened != 0) throw Failure(open_failure(opened, session.open_result(), o));  // `wav` removes its file
    std::fprintf(stderr, "vexarecord: recording into %s until it ends\n", wav.temp_path().c_str());

    const int frame = o.channels * o.bits / 8;
    const uint64_t wanted = static_cast<uint64_t>(o.seconds * o.rate) * static_cast<uint64_t>(frame);
    // Sleeps until the asked length should be there, waking early for a stop
    // signal or the capture ending by itself; the sound server may deliver
    // in bursts, so it sleeps again for what is still missing. The file is
    // cut to the asked length afterwards.
    const uint64_t bytes_per_second = static_cast<uint64_t>(o.rate) * static_cast<uint64_t>(frame);
    while (session.stop_reason() == capture::CaptureStop::kNone) {
        const uint64_t captured_now = session.captured_bytes();
        if (captured_now >= wanted) break;
        const double left = static_cast<double>(wanted - captured_now) / static_cast<double>(bytes_per_second);
        const double wait = std::max(left, 0.05);
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(wait);
        timeout.tv_nsec = static_cast<long>((wait - static_cast<double>(timeout.tv_sec)) * 1e9);
        const int woken_by = ::sigtimedwait(&wake_signals, nullptr, &timeout);
        if (woken_by > 0 && woken_by != SIGUSR1) break;
    }

    // The device hands over what it has recorded and the queue is drained
    // into the file before it is finished.
    session.finish();
    // An end that came only after the asked length was complete cost nothing.
    const bool complete = session.captured_bytes() >= wanted;
    const std::string stopped_because =
        complete ? std::string() : stop_reason_text(session.stop_reason(), session.error_number());
    // Whole frames only: a write cut short by a full disk may end mid-frame.
    const capture::WavWriteResult saved = wav.finish(std::min(session.captured_bytes(), wanted) / frame * frame);
    if (!saved.ok) {
        throw Failure(stopped_because.empty() ? saved.error : "stopped early: " + stopped_because + "; " + saved.error);
    }
    const double seconds = static_cast<double>(saved.data_bytes) / (static_cast<double>(o.rate) * frame);
    std::fprintf(stderr, "vexarecord: recorded %.2f s from %s into %s\n", seconds, source_text.c_str(), wav_path.c_str());
    if (o.exe) {
        // The take stays until the audio EXE is complete; the user is told
        // where it is when it cannot be written.
        const auto keep_take = [&](const std::string& why) {
            return Failure(why + "; the recording is kept in " + wav_path + " (a WAV file)" +
                           (stopped_because.empty() ? "" : "; it stopped early: " + stopped_because));
        };
        if (saved.data_bytes == 0) throw keep_take("nothing was recorded, so no audio EXE was written");
        const uint64_t data_start = capture::wav_header({}, 0).size();
        const std::string failed = write_exe_from_take(o.output, wav_path, data_start, data_start + saved.data_bytes,
                                                       o.rate, o.channels, saved.data_bytes, *o.exe, stop);
        if (!failed.empty()) throw keep_take(failed);
        if (::unlink(wav_path.c_str()) != 0)
            std::fprintf(stderr, "vexarecord: cannot remove the take %s: %s\n", wav_path.c_str(), std::strerror(errno));
    }
    if (!stopped_because.empty()) {
        std::fprintf(stderr, "vexarecord: stopped early: %s; what was recorded is saved\n", stopped_because.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int run_command_line(std::span<const std::string> args) {
    try {
        if (args.empty() || args[0] == "--help" || args[0] == "-h") {
            std::cout << kUsage;
            return args.empty() ? 2 : 0;
        }
        if (args[0] == "--list-sources") {
            if (args.size() != 1) throw UsageError("--list-sources takes no other option");
            return list_sources();
        }
        const RecordOptions options = parse_command(args);
        // Both libraries are there before anything is recorded or written.
        if (options.exe) bind_exe_libraries();
        if (options.from_wav) return convert_wav_to_exe(*options.from_wav, options.output, *options.exe);
        return record(options);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vexarecord: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexarecord: %s\n", e.what());
        return 1;
    }
}

}  // namespace vexa::app

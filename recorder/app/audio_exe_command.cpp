/*
 * Handles the command-line path for writing audio EXE files. take_exe_option checks and stores the
 * EXE options, bind_exe_libraries loads the encoder and player-stub libraries, and StopSignals
 * blocks stop signals so that long steps can poll for them. take_path_for picks a free hidden take
 * name beside the output. write_exe_from_take passes a 16-bit PCM take to review::write_audio_exe.
 * convert_wav_to_exe opens a WAV file and checks it, copies or resamples its sound into a
 * temporary take on the output's disk, then writes the EXE from it. Errors are thrown as
 * UsageError or Failure.
 */
#include "audio_exe_command.h"

#include "command_line_errors.h"
#include "exe_format.h"
#include "exe_scramble.h"
#include "exe_text.h"
#include "exe_writer.h"
#include "fileio.h"
#include "outside_libraries.h"
#include "output_page.h"
#include "progress.h"
#include "resample_stream.h"
#include "wav_file.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace vexa::app {

namespace {

constexpr size_t kFileNameMax = 255;  // bytes of one name in a folder
// Rounded down to whole frames where the copy buffer is sized.
constexpr size_t kCopyChunk = 64 * 1024;

const char* channel_text(int channels) { return channels == 1 ? "mono" : "stereo"; }

// `name` cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string cut_name(const std::string& name, size_t bytes) {
    if (name.size() <= bytes) return name;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

ExeOptions default_exe_options() {
    ExeOptions options;
    options.description = COutputPage::kDefaultDescription;
    return options;
}

// Reads the option at args[i]. For an option that takes a value, i is advanced past the value. An
// unknown argument returns false with i unchanged, so the caller can try its other options.
bool take_exe_option(std::span<const std::string> args, size_t& i, ExeOptions& options) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
        // An option given as the last argument has no value and is a usage error.
        if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
        return args[++i];
    };
    if (a == "--kbps") {
        const std::string& text = value();
        int kbps = 0;
        // The number must use the whole text: "128k" stops early at the "k" and is rejected.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), kbps);
        if (ec != std::errc() || end != text.data() + text.size() || (kbps != 96 && kbps != 128 && kbps != 256))
            throw UsageError("--kbps must be 96, 128 or 256, not '" + text + "'");
        options.kbps = kbps;
    } else if (a == "--password") {
        const std::string& password = value();
        if (password.empty())
            throw UsageError("--password needs a password of 1 to 8 characters (leave it out for none)");
        std::string why;
        // The password must convert to GBK; why carries the reason when it cannot.
        if (!exe::password_to_gbk(password, &why)) throw UsageError("--password cannot be used: " + why);
        options.password_on = true;
        options.password = password;
    } else if (a == "--description") {
        const std::string& text = value();
        const std::optional<std::string> stored = exe::to_gbk(text, exe::kDescriptionFieldBytes);
        if (!stored)
            throw UsageError("--description has characters an audio EXE cannot store (it holds Chinese and "
                             "Latin text, not emoji or most other scripts)");
        // The round trip through GBK shows whether the field's byte limit cut the text. The
        // warning shows the cut text, while options.description still keeps the text as given.
        const std::string kept = exe::from_gbk(*stored);
        if (kept != text)
            std::fprintf(stderr, "vexarecord: the description is longer than an audio EXE holds (%zu bytes); "
                                 "it is cut to \"%s\"\n", exe::kDescriptionFieldBytes, kept.c_str());
        options.description = text;
    } else if (a == "--variable-speed") {
        options.variable_speed = true;
    } else {
        return false;
    }
    return true;
}

void bind_exe_libraries() {
    review::BindResult second;
    // A code of 0 means both libraries bound. Otherwise which one failed is told by its null entry
    // point. When both failed, the first message belongs to the encoder and the second to the
    // stub; when only the stub failed, its message is the first.
    const review::BindResult first = review::bind_outside_libraries(&second);
    if (first.code == 0) return;
    // Which of the two failed shows in what was bound.
    const bool encoder_failed = review::encoder_library().init_new == nullptr;
    const bool stub_failed = review::player_stub_library().get_piece == nullptr;
    std::string text;
    if (encoder_failed) text = first.message + " (" + review::kEncoderFile + ")";
    if (stub_failed) {
        const std::string& message = encoder_failed ? second.message : first.message;
        text += (text.empty() ? "" : "; ") + message + " (" + review::kPlayerStubFile + ")";
    }
    const bool both = encoder_failed && stub_failed;
    throw Failure(text + ": an audio EXE cannot be written without " + (both ? "them; they belong" : "it; it belongs") +
                  " beside vexarecord or on the library path");
}

// Blocking these signals in the calling thread leaves them pending instead of ending the process,
// so pending() can poll for them. Threads started afterwards inherit the mask.
StopSignals::StopSignals(int extra) : extra_(extra) {
    sigemptyset(&set_);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set_, sig);
    if (extra != 0) sigaddset(&set_, extra);
    ::pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

// A zero timeout makes sigtimedwait poll without waiting; -1 means nothing is pending. The extra
// signal is taken but does not count as a stop, and the loop goes on draining. Once a stop is
// seen, every later call returns true.
bool StopSignals::pending() {
    while (!stopped_) {
        const timespec now{};
        const int sig = ::sigtimedwait(&set_, nullptr, &now);
        if (sig < 0) return false;
        if (sig != extra_) stopped_ = true;
    }
    return true;
}

// Tries ".NAME.take.wav", then ".NAME.take-2.wav" and so on, with NAME cut to fit 255 bytes less
// the dot and suffix: 245 bytes for ".take.wav". lstat makes even a dangling link count as taken.
// A name that exists is reported and skipped, and any error other than ENOENT is thrown.
std::string take_path_for(const std::string& output) {
    fileio::OutputTarget target;
    std::string error;
    if (!fileio::resolve_output(output, target, error)) throw Failure(error);
    const std::filesystem::path folder(target.folder);
    for (int n = 1;; ++n) {
        const std::string suffix = n == 1 ? ".take.wav" : ".take-" + std::to_string(n) + ".wav";
        std::string name(1, '.');
        name.append(cut_name(target.name, kFileNameMax - 1 - suffix.size())).append(suffix);
        const std::string path = (folder / name).string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            throw Failure("cannot use " + path + " for the recording: " + std::strerror(errno));
        }
        std::fprintf(stderr,
                     "vexarecord: %s holds an earlier recording whose audio EXE was not written; it is a WAV "
                     "file (rename it to keep it, or delete it)\n",
                     path.c_str());
    }
}

std::string write_exe_from_take(const std::string& output, const std::string& take_path, uint64_t start,
                                uint64_t end, int32_t rate, int32_t channels, uint64_t recorded_bytes,
                                const ExeOptions& options, StopSignals& stop) {
    review::ExeWriterInput input;
    input.take_path = take_path;
    input.start = start;
    input.end = end;
    input.rate = rate;
    input.channels = channels;
    input.recorded_bytes = recorded_bytes;
    input.password_on = options.password_on;
    input.variable_speed = options.variable_speed;
    input.password = options.password;
    input.description = options.description;
    input.encode_rate = options.kbps;
    // Fresh key material for every audio EXE.
    input.key = exe::draw_scramble_key();
    std::fprintf(stderr, "vexarecord: writing the audio EXE %s (%d kbit/s MP3)\n", output.c_str(), options.kbps);
    const review::ExeWriteResult r =
        review::write_audio_exe(output, input, review::encoder_library(), review::player_stub_library(),
                                [&stop](uint64_t, uint64_t) { return !stop.pending(); });
    if (r.cancelled) return "stopped by a signal while the audio EXE was written; " + output + " was left as it was";
    if (!r.ok) return r.error;
    // Assumes 16-bit samples: 1,764,000 bytes at 44100 Hz stereo is 10 s.
    const double seconds = static_cast<double>(recorded_bytes) / (2.0 * rate * channels);
    std::fprintf(stderr, "vexarecord: wrote %s (%u bytes of MP3, %.2f s)\n", output.c_str(), r.audio_bytes, seconds);
    return {};
}

int convert_wav_to_exe(const std::string& input, const std::string& output, const ExeOptions& options) {
    // Constructed first, so that signals arriving at any point of the conversion are held for
    // polling.
    StopSignals stop;
    pcmchange::set_program_name("vexarecord");
    fileio::OutputTarget target;
    std::string error;
    if (!fileio::resolve_output(output, target, error)) throw Failure(error);

    pcmchange::WavReader in(input);
    if (pcmchange::names_same_file(output, in))
        throw UsageError("-o " + output + " is the same file as --from-wav " + input);
    const pcmchange::WavFormat& from = in.format();
    if (from.channels > 2)
        throw Failure(input + ": has " + std::to_string(from.channels) +
                      " channels; an audio EXE holds mono or stereo");
    if (in.frames() == 0) throw Failure(input + ": holds no audio");
    // Keeps the source's channels and takes the rate from the options, always at 16 bits.
    pcmchange::WavFormat to = from;
    to.rate = options.rate();
    to.bits = 16;

    // The converted sound goes into a hidden file beside the output, on its
    // disk, which is removed whatever happens.
    fileio::ReplacementFile take;
    if (!take.create(target, error, "take")) throw Failure(error);
    uint64_t bytes = 0;
    // Appends each block to the take and counts its bytes. A failed write throws out of the copy
    // loop or the resampler.
    const pcmchange::PcmSink sink = [&](std::span<const unsigned char> block) {
        if (!fileio::write_all(take.fd(), block.data(), block.size()))
            throw Failure("cannot write the converted sound into " + take.temp_path() + ": " + std::strerror(errno));
        bytes += block.size();
    };
    bool complete = true;
    // A source already at the target rate and bits is copied unchanged, chunk by chunk, with a
    // stop checked after each chunk.
    if (from.rate == to.rate && from.bits == to.bits) {
        std::fprintf(stderr, "vexarecord: %s is 16-bit %d Hz %s already; no conversion\n", input.c_str(), from.rate,
                     channel_text(from.channels));
        // The chunk holds whole frames only: 65536 bytes for 4-byte frames, 65532 for 6-byte
        // frames.
        std::vector<unsigned char> chunk(kCopyChunk / static_cast<size_t>(from.frame_bytes()) *
                                         static_cast<size_t>(from.frame_bytes()));
        while (const size_t got = in.read(chunk)) {
            sink(std::span<const unsigned char>(chunk.data(), got));
            if (stop.pending()) {
                complete = false;
                break;
            }
        }
    } else {
        pcmchange::FileResampler resampler(in, to);
        std::fprintf(stderr, "vexarecord: converting %s (%d Hz %d-bit %s) to %d Hz 16-bit\n", input.c_str(),
                     from.rate, from.bits, channel_text(from.channels), to.rate);
        // run returns false when the progress callback asks it to stop.
        complete = resampler.run(sink, [&stop](int64_t, int64_t) { return !stop.pending(); });
    }
    if (!complete) throw Failure("stopped by a signal while converting; " + output + " was left as it was");
    // Conversion can also produce no bytes, which is reported like an empty source.
    if (bytes == 0) throw Failure(input + ": holds no audio");

    // The whole take, from byte 0 to bytes, becomes the EXE's audio.
    const std::string failed = write_exe_from_take(output, take.temp_path(), 0, bytes, to.rate, to.channels, bytes,
                                                   options, stop);
    if (!failed.empty()) throw Failure(failed);
    return 0;
}

}  // namespace vexa::app

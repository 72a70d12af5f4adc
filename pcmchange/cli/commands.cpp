/*
 * Implements the pcmchange subcommands and the dispatch that chooses one. run() looks the first
 * argument up in the kCommands table, parses the rest with that command's option and flag lists
 * and calls its run function, mapping UsageError to exit status 2 and FileError and other failures
 * to 1. Each command checks its arguments, opens the input, checks the input's format, and only
 * then creates the output through open_output. The data then flows chunk by chunk through one
 * Cvexapcmchange call per chunk into the WavWriter, which is committed only after the last chunk.
 * Filter settings are made once, before the first chunk, on a Cvexapcmchange object that lives for
 * the whole run.
 */
#include "commands.h"

#include "args.h"
#include "progress.h"
#include "resample_stream.h"
#include "vexapcmchange.h"
#include "wav_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace pcmchange {

namespace {

// Bytes read per step, rounded down to whole frames. The buffers are
// allocated once per run; the filters carry their state from one chunk to
// the next, so the result equals filtering the whole file in one call.
constexpr std::size_t kChunkBytes = 64 * 1024;

// check_channel_slots compares a file's channel count against these: the noise filter takes up to
// 3 channels, the pass filters up to 2.
constexpr int kNoiseChannels = 3;  // channel slots of the noise filters
constexpr int kPassChannels = 2;   // channel slots of the pass filters
// Upper bound for --order, enforced in order_option.
constexpr int kMaxOrder = 10;      // sections in a pass-filter cascade

using Bytes = std::span<unsigned char>;
using ConstBytes = std::span<const unsigned char>;

// Rounded down to whole frames so that no chunk splits a frame: with a 6-byte frame, 65536 / 6 =
// 10922 frames, or 65532 bytes.
std::size_t chunk_bytes(const WavFormat& format) {
    const auto frame = static_cast<std::size_t>(format.frame_bytes());
    return kChunkBytes / frame * frame;
}

int as_int(std::size_t bytes) { return static_cast<int>(bytes); }  // chunks are far below INT_MAX

// ---------------------------------------------------------------- argument checks

void expect_operands(const ParsedArgs& args, std::size_t count, std::string_view names) {
    // Gives, for example, "expected IN.wav OUT.wav, got 1 argument", with the plural chosen from
    // the count.
    if (args.operands.size() != count)
        throw UsageError("expected " + std::string(names) + ", got " +
                         std::to_string(args.operands.size()) + " argument" +
                         (args.operands.size() == 1 ? "" : "s"));
}

int int_option(const ParsedArgs& args, std::string_view name, int fallback) {
    const auto text = args.option(name);
    // An absent option gives the fallback; a malformed one throws from parse_int with the option's
    // name in the message.
    return text ? parse_int(*text, name) : fallback;
}

int required_int_option(const ParsedArgs& args, std::string_view name) {
    const auto text = args.option(name);
    if (!text) throw UsageError(std::string(name) + " is required");
    return parse_int(*text, name);
}

int order_option(const ParsedArgs& args) {
    // Defaults to 2 sections; 0 or 11 is refused with the range in the message.
    const int order = int_option(args, "--order", 2);
    if (order < 1 || order > kMaxOrder)
        throw UsageError("--order " + std::to_string(order) + " is outside 1.." +
                         std::to_string(kMaxOrder));
    return order;
}

// A cut-off has to lie between 1 Hz and half the sample rate.
void check_cutoff(std::string_view name, int hz, int rate) {
    // rate / 2 is integer division: at 44100 Hz the range is 1..22050 Hz, at 8001 Hz it is 1..4000
    // Hz.
    if (hz < 1 || hz > rate / 2)
        throw UsageError(std::string(name) + " " + std::to_string(hz) + " Hz is outside 1.." +
                         std::to_string(rate / 2) + " Hz (half the sample rate of " +
                         std::to_string(rate) + " Hz)");
}

// A pass-filter section decays by the factor 1 - 2 pi f / rate per sample,
// which lies inside -1..1 (the section is stable) only for f below
// rate / pi. The library keeps the design; the tool refuses cut-offs at or
// above that limit, which would turn any input into full-scale noise.
constexpr double kPi = 3.141592653589793;

std::string hz_text(double hz) {
    char text[32];
    // One decimal place, so the limit prints as "2546.5" rather than as a long fraction.
    std::snprintf(text, sizeof text, "%.1f", hz);
    return text;
}

void check_pass_cutoff(std::string_view name, int hz, int rate) {
    check_cutoff(name, hz, rate);
    const double limit = rate / kPi;
    // Compares the int against the double limit: at 8000 Hz the limit is about 2546.5, so 2546 Hz
    // passes and 2547 Hz is refused.
    if (hz >= limit)
        throw UsageError(std::string(name) + " " + std::to_string(hz) + " Hz is too high: at a sample rate of " +
                         std::to_string(rate) + " Hz the pass filters are stable only below " + hz_text(limit) +
                         " Hz (the rate / pi)");
}

// The band filter's upper cut-off runs a low-pass stage only below a third of
// the rate; from there on it means "no low-pass stage" and may be anything
// up to half the rate.
void check_band_high(int hz, int rate) {
    // At 44100 Hz a third of the rate is 14700: --high 15000 only has to stay within 22050, while
    // --high 14100 must also pass the rate / pi test (about 14037.5) and fails; 14038..14699 is
    // refused either way.
    if (hz >= rate / 3) {
        check_cutoff("--high", hz, rate);
        return;
    }
    try {
        check_pass_cutoff("--high", hz, rate);
    } catch (const UsageError& e) {
        // Adds the second way out to the pass-filter message, so the user sees both the lower
        // limit and the "no low-pass stage" range.
        throw UsageError(std::string(e.what()) + "; use less, or " + std::to_string(rate / 3) +
                         " Hz or more (a third of the rate) for no low-pass stage");
    }
}

void check_band(int low, int high) {
    // Runs before the input is opened, since it needs no rate; equal cut-offs are refused.
    if (low >= high)
        throw UsageError("--low (" + std::to_string(low) + " Hz) must be below --high (" +
                         std::to_string(high) + " Hz)");
}

// The filters keep state for a fixed number of channels; anything wider is
// the file's fault, not the command line's.
void check_channel_slots(const WavReader& in, int slots, std::string_view what) {
    const int channels = in.format().channels;
    // A FileError rather than a UsageError, so the exit status is 1, not 2.
    if (channels > slots)
        throw FileError(in.path() + ": has " + std::to_string(channels) + " channels; " +
                        std::string(what) + " works on 1 to " + std::to_string(slots));
}

// Every cut-off lies below half the sample rate, so a file of 1 Hz leaves
// none to choose: say so rather than offer the range 1..0 Hz.
void check_filterable_rate(const WavReader& in) {
    const int rate = in.format().rate;
    // rate / 2 < 1 holds for any rate below 2 (0 and 1 included), so only rates from 2 Hz reach
    // the cut-off checks.
    if (rate / 2 < 1)
        throw FileError(in.path() + ": a sample rate of " + std::to_string(rate) +
                        " Hz is too low to filter (cut-offs lie below half the rate)");
}

// Creates the writer once every check has passed, so a rejected run never
// creates or touches the output.
// `frames` is the most the output will hold.
WavWriter open_output(const std::string& path, const WavFormat& format, int64_t frames,
                      std::initializer_list<const WavReader*> inputs) {
    // Every input is compared with the output path before the writer is constructed, so the run
    // stops before anything is created.
    for (const WavReader* in : inputs)
        if (names_same_file(path, *in))
            throw UsageError("output " + path + " is the same file as input " + in->path());
    return WavWriter(path, format, frames);
}

// Reads `in` chunk by chunk, hands each chunk to `process` (which may change
// it in place) and writes the bytes `process` returns; commits the output at
// the end.
template <typename Process>
void stream(WavReader& in, WavWriter& out, Process&& process) {
    // One buffer for the whole run; a read that returns 0 ends the loop. `process` may return a
    // span into some other buffer, so the bytes written need not be the chunk's.
    std::vector<unsigned char> chunk(chunk_bytes(in.format()));
    while (const std::size_t got = in.read(chunk)) out.write(process(Bytes(chunk.data(), got)));
    // Reached only after every chunk was written; an exception thrown by read, process or write
    // skips the commit.
    out.commit();
}

// A conversion returns -1 for arguments it rejects; the checks above should
// make that impossible, so it is reported as a failure of the tool.
std::size_t converted(int bytes, std::string_view conversion) {
    // A negative count becomes a FileError, so it exits with status 1 rather than being blamed on
    // the command line.
    if (bytes < 0) throw FileError("internal error: " + std::string(conversion) + " rejected its input");
    return static_cast<std::size_t>(bytes);
}

// ---------------------------------------------------------------- commands

void run_noise(const ParsedArgs& args) {
    expect_operands(args, 2, "IN.wav OUT.wav");
    const int low = int_option(args, "--low", 300);
    const int high = int_option(args, "--high", 3200);
    const auto resonance_text = args.option("--resonance");
    // Defaults are 300 Hz and 3200 Hz for the cut-offs and 0.8 for the resonance.
    const double resonance = resonance_text ? parse_real(*resonance_text, "--resonance") : 0.8;
    // Written as !(in range) so that NaN would fail as well. Only a given value can fail, since
    // the default 0.8 lies in range, so *resonance_text holds text whenever the throw is reached.
    if (!(resonance >= 0.0 && resonance <= 1.0))
        throw UsageError("--resonance " + *resonance_text + " is outside 0..1");
    // Checked before the input is opened, so a bad band fails without reading the file.
    check_band(low, high);

    WavReader in(args.operands[0]);
    const WavFormat format = in.format();
    // Checked before the cut-offs so that a 1 Hz file gets this message and not "outside 1..0 Hz".
    check_filterable_rate(in);
    check_cutoff("--low", low, format.rate);
    check_cutoff("--high", high, format.rate);
    check_channel_slots(in, kNoiseChannels, "the noise filter");
    WavWriter out = open_output(args.operands[1], format, in.frames(), {&in});

    // As the recorder does: the low-pass at the upper cut-off, the high-pass
    // at the lower one, then per buffer the low-pass first.
    Cvexapcmchange pcm;
    const auto r = static_cast<float>(resonance);
    // The low-pass filter is set at the --high value and the high-pass at --low: the method names
    // refer to the kind of filter, not to the option.
    pcm.set_low_filter(high, r, format.rate, format.channels);
    pcm.set_high_filter(low, r, format.rate, format.channels);
    stream(in, out, [&](Bytes chunk) {
        // Both filters work in place on the same bytes, so the chunk itself is returned.
        pcm.low_filter_data(chunk.data(), as_int(chunk.size()), format.channels, format.bits);
        pcm.high_filter_data(chunk.data(), as_int(chunk.size()), format.channels, format.bits);
        return ConstBytes(chunk);
    });
}

enum class PassKind { kBand, kHigh, kLow };

void run_pass(const ParsedArgs& args, PassKind kind) {
    expect_operands(args, 2, "IN.wav OUT.wav");
    int f1 = 0;
    int f2 = 0;
    // Band needs both cut-offs, checked against each other before the file is opened; highpass and
    // lowpass need only --cutoff.
    if (kind == PassKind::kBand) {
        f1 = required_int_option(args, "--low");
        f2 = required_int_option(args, "--high");
        check_band(f1, f2);
    } else {
        // highpass_data and lowpass_data both work at f1.
        f1 = f2 = required_int_option(args, "--cutoff");
    }
    const int order = order_option(args);

    WavReader in(args.operands[0]);
    const WavFormat format = in.format();
    check_filterable_rate(in);
    // The lower band edge must pass the pass-filter limit; the upper one may instead lie in the
    // "no low-pass stage" range.
    if (kind == PassKind::kBand) {
        check_pass_cutoff("--low", f1, format.rate);
        check_band_high(f2, format.rate);
    } else {
        check_pass_cutoff("--cutoff", f1, format.rate);
    }
    // Both pass filters hold state for two channels, so a file with three or more is refused.
    check_channel_slots(in, kPassChannels, "each pass filter");
    WavWriter out = open_output(args.operands[1], format, in.frames(), {&in});

    Cvexapcmchange pcm;
    // Configured once for the whole file; for highpass and lowpass f1 and f2 hold the same value.
    pcm.set_filter(order, f1, f2, format.rate, 1);
    stream(in, out, [&](Bytes chunk) {
        unsigned char* data = chunk.data();
        const int bytes = as_int(chunk.size());
        // Each branch filters the chunk in place, so the output has the same size as the input.
        switch (kind) {
            case PassKind::kBand: pcm.bandfilter_data(data, bytes, format.channels, format.bits); break;
            case PassKind::kHigh: pcm.highpass_data(data, bytes, format.channels, format.bits); break;
            case PassKind::kLow: pcm.lowpass_data(data, bytes, format.channels, format.bits); break;
        }
        return ConstBytes(chunk);
    });
}

void run_bandpass(const ParsedArgs& args) { run_pass(args, PassKind::kBand); }
void run_highpass(const ParsedArgs& args) { run_pass(args, PassKind::kHigh); }
void run_lowpass(const ParsedArgs& args) { run_pass(args, PassKind::kLow); }

void run_bits(const ParsedArgs& args) {
    expect_operands(args, 3, "BITS IN.wav OUT.wav");
    // BITS is the first operand, not an option, and is parsed only after the operand count has
    // been checked.
    const int to_bits = parse_int(args.operands[0], "BITS");
    if (to_bits != 8 && to_bits != 16)
        throw UsageError("BITS must be 8 or 16, not " + std::to_string(to_bits));

    WavReader in(args.operands[1]);
    const WavFormat from = in.format();
    WavFormat to = from;
    to.bits = to_bits;
    WavWriter out = open_output(args.operands[2], to, in.frames(), {&in});

    Cvexapcmchange pcm;
    // Sized for the largest result; 16 to 8 bits halves the size, and the returned count says how
    // many bytes of `result` are valid.
    std::vector<unsigned char> result(2 * chunk_bytes(from));  // 8 -> 16 doubles the size
    stream(in, out, [&](Bytes chunk) {
        const int bytes = pcm.pcm_bitchange(chunk.data(), result.data(), as_int(chunk.size()),
                                            from.bits, to_bits);
        return ConstBytes(result.data(), converted(bytes, "pcm_bitchange"));
    });
}

void run_channels(const ParsedArgs& args) {
    expect_operands(args, 3, "CHANNELS IN.wav OUT.wav");
    const int to_channels = parse_int(args.operands[0], "CHANNELS");
    if (to_channels != 1 && to_channels != 2)
        throw UsageError("CHANNELS must be 1 or 2, not " + std::to_string(to_channels));

    WavReader in(args.operands[1]);
    const WavFormat from = in.format();
    // Channel conversion accepts 1- or 2-channel input only.
    check_channel_slots(in, 2, "channel conversion");
    WavFormat to = from;
    to.channels = to_channels;
    WavWriter out = open_output(args.operands[2], to, in.frames(), {&in});

    Cvexapcmchange pcm;
    // Mono to stereo is the largest case; stereo to mono uses half of it.
    std::vector<unsigned char> result(2 * chunk_bytes(from));  // 1 -> 2 doubles the size
    stream(in, out, [&](Bytes chunk) {
        const int bytes = pcm.pcm_chchange(chunk.data(), result.data(), as_int(chunk.size()),
                                           from.channels, to_channels, from.bits);
        return ConstBytes(result.data(), converted(bytes, "pcm_chchange"));
    });
}

void run_extract(const ParsedArgs& args) {
    expect_operands(args, 2, "IN.wav OUT.wav");
    // Converted to 0-based (channel - 1) when passed to pcm_getch below.
    const int channel = required_int_option(args, "--channel");  // 1-based: 1 is the left
    if (channel < 1) throw UsageError("--channel " + std::to_string(channel) + " must be 1 or more");

    WavReader in(args.operands[0]);
    const WavFormat from = in.format();
    // Checked only after the file is open, since the count comes from the file; unlike
    // check_channel_slots this is a UsageError, so --channel 3 on a stereo file exits with status
    // 2.
    if (channel > from.channels)
        throw UsageError("--channel " + std::to_string(channel) + " is outside 1.." +
                         std::to_string(from.channels) + ": " + in.path() + " has " +
                         std::to_string(from.channels) + " channel" + (from.channels == 1 ? "" : "s"));
    WavFormat to = from;
    to.channels = 1;
    WavWriter out = open_output(args.operands[1], to, in.frames(), {&in});

    Cvexapcmchange pcm;
    // A mono result is never larger than the input chunk, so the input's chunk size is enough.
    std::vector<unsigned char> result(chunk_bytes(from));
    stream(in, out, [&](Bytes chunk) {
        const int bytes = pcm.pcm_getch(chunk.data(), result.data(), as_int(chunk.size()),
                                        from.channels, channel - 1, from.bits);
        return ConstBytes(result.data(), converted(bytes, "pcm_getch"));
    });
}

void run_mix(const ParsedArgs& args) {
    expect_operands(args, 3, "A.wav B.wav OUT.wav");
    WavReader a(args.operands[0]);
    WavReader b(args.operands[1]);
    const WavFormat format = a.format();
    // A reference into b, valid for as long as b lives.
    const WavFormat& other = b.format();
    // Throws on every call; the checks run in the order rate, bits, channels, so only the first
    // difference is reported.
    const auto mismatch = [&](std::string_view what, int va, int vb) {
        throw FileError(a.path() + " and " + b.path() + " differ in " + std::string(what) + " (" +
                        std::to_string(va) + " and " + std::to_string(vb) +
                        "); mix needs the same rate, bits and channels");
    };
    if (format.rate != other.rate) mismatch("sample rate", format.rate, other.rate);
    if (format.bits != other.bits) mismatch("bits", format.bits, other.bits);
    if (format.channels != other.channels) mismatch("channels", format.channels, other.channels);
    // Sized for the longer input, since the output lasts as long as that one.
    WavWriter out = open_output(args.operands[2], format, std::max(a.frames(), b.frames()), {&a, &b});

    // Past the end of the shorter file its side is silence, which the mixing
    // rule leaves the other side unchanged by.
    const unsigned char silence = format.bits == 8 ? 128 : 0;
    Cvexapcmchange pcm;
    std::vector<unsigned char> chunk_a(chunk_bytes(format));
    std::vector<unsigned char> chunk_b(chunk_a.size());
    for (;;) {
        const std::size_t got_a = a.read(chunk_a);
        const std::size_t got_b = b.read(chunk_b);
        // The longer of the two reads sets this step's length; the loop ends only when both reads
        // give 0.
        const std::size_t bytes = std::max(got_a, got_b);
        if (bytes == 0) break;
        // Pads the shorter read with silence up to `bytes`: with got_a = 4000 and got_b = 0,
        // chunk_b[0..4000) becomes silence. Both buffers have the same size, so `bytes` never
        // passes either end.
        std::fill(chunk_a.begin() + static_cast<std::ptrdiff_t>(got_a),
                  chunk_a.begin() + static_cast<std::ptrdiff_t>(bytes), silence);
        std::fill(chunk_b.begin() + static_cast<std::ptrdiff_t>(got_b),
                  chunk_b.begin() + static_cast<std::ptrdiff_t>(bytes), silence);
        const int mixed = pcm.pcm_combine(chunk_a.data(), chunk_b.data(), as_int(bytes), format.bits);
        // The output is taken from chunk_a, the first buffer given to pcm_combine, for the number
        // of bytes it returned.
        out.write(ConstBytes(chunk_a.data(), converted(mixed, "pcm_combine")));
    }
    // Committed only after the loop ends, as stream() does for the single-input commands.
    out.commit();
}

// ---------------------------------------------------------------- resampling

constexpr int kMinRate = 300;     // output rates resample accepts, in Hz
// kMinRate and kMaxRate bound the RATE operand.
constexpr int kMaxRate = 384000;
// Compared in frames: at 44100 Hz the bar needs more than 441000 input frames.
constexpr int kProgressSeconds = 10;  // shorter files finish too fast for a progress bar

// An option that, when given, must be one of two values.
std::optional<int> either_option(const ParsedArgs& args, std::string_view name, int a, int b) {
    const auto text = args.option(name);
    // An absent option gives nullopt, so that the caller can fall back to the input's value with
    // value_or.
    if (!text) return std::nullopt;
    const int value = parse_int(*text, name);
    if (value != a && value != b)
        throw UsageError(std::string(name) + " must be " + std::to_string(a) + " or " +
                         std::to_string(b) + ", not " + std::to_string(value));
    return value;
}

void run_resample(const ParsedArgs& args) {
    expect_operands(args, 3, "RATE IN.wav OUT.wav");
    const int rate = parse_int(args.operands[0], "RATE");
    if (rate < kMinRate || rate > kMaxRate)
        throw UsageError("RATE " + std::to_string(rate) + " Hz is outside " + std::to_string(kMinRate) +
                         ".." + std::to_string(kMaxRate) + " Hz");
    const std::optional<int> bits = either_option(args, "--bits", 8, 16);
    const std::optional<int> channels = either_option(args, "--channels", 1, 2);

    WavReader in(args.operands[1]);
    const WavFormat from = in.format();
    // Resampling accepts 1- or 2-channel input only; the output channels come from --channels or
    // the input.
    check_channel_slots(in, 2, "resampling");
    WavFormat to = from;
    to.rate = rate;
    to.bits = bits.value_or(from.bits);
    to.channels = channels.value_or(from.channels);

    // Made before the output, since out_frames() gives the frame count that the writer is opened
    // with.
    FileResampler resampler(in, to);
    WavWriter out = open_output(args.operands[2], to, resampler.out_frames(), {&in});
    ProgressBar progress("pcmchange: resample",
                         !args.flag("--quiet") && stderr_is_terminal() &&
                             in.frames() > static_cast<int64_t>(kProgressSeconds) * from.rate);
    // Every block is written as soon as it is produced; the progress callback returns true on
    // every call.
    resampler.run([&](ConstBytes block) { out.write(block); },
                  [&](int64_t done, int64_t total) {
                      progress.update(done, total);
                      return true;
                  });
    // The output is committed before the bar is finished; if the commit throws, finish() is never
    // called.
    out.commit();
    progress.finish();
}

// ---------------------------------------------------------------- table and dispatch

constexpr std::array<std::string_view, 3> kNoiseOptions{"--low", "--high", "--resonance"};
// Names keep their dashes, since parse_args compares whole arguments against these lists.
constexpr std::array<std::string_view, 3> kBandOptions{"--low", "--high", "--order"};
constexpr std::array<std::string_view, 2> kCutoffOptions{"--cutoff", "--order"};
constexpr std::array<std::string_view, 1> kExtractOptions{"--channel"};
constexpr std::array<std::string_view, 2> kResampleOptions{"--bits", "--channels"};
constexpr std::array<std::string_view, 1> kResampleFlags{"--quiet"};

// One row per subcommand: run() finds it by name, gives `options` and `flags` to parse_args,
// prints `help` for --help, and calls `run` with the parsed result.
struct Command {
    std::string_view name;
    std::string_view summary;
    std::string_view help;
    std::span<const std::string_view> options;
    std::span<const std::string_view> flags;
    void (*run)(const ParsedArgs&);
};

constexpr std::string_view kNoiseHelp =
    "Usage: pcmchange noise [--low HZ] [--high HZ] [--resonance R] IN.wav OUT.wav\n"
    "The recorder's noise filter: a resonant low-pass at the upper cut-off, then a\n"
    "resonant high-pass at the lower one. 8-bit or 16-bit, 1 to 3 channels.\n"
    "  --low HZ        lower cut-off: cuts hum below it (default 300)\n"
    "  --high HZ       upper cut-off: cuts hiss above it (default 3200)\n"
    "  --resonance R   0 (smooth) to 1 (sharp peak at the cut-offs) (default 0.8)\n"
    "Cut-offs lie in 1 .. half the sample rate, and --low is below --high.\n";

constexpr std::string_view kBandpassHelp =
    "Usage: pcmchange bandpass --low HZ --high HZ [--order N] IN.wav OUT.wav\n"
    "Keeps the band between the cut-offs: a high-pass at --low, then a low-pass at\n"
    "--high (skipped when --high is a third of the sample rate or more).\n"
    "Each is a cascade of N first-order sections. Mono or stereo.\n"
    "  --low HZ     lower cut-off\n"
    "  --high HZ    upper cut-off\n"
    "  --order N    sections per cascade, 1..10 (default 2)\n"
    "--low is below --high. Cut-offs lie below the sample rate / pi (2546 Hz at\n"
    "8000 Hz, 14037 Hz at 44100 Hz), where the sections stop being stable; --high\n"
    "may also be a third of the rate up to half the rate, for no low-pass stage.\n";

constexpr std::string_view kHighpassHelp =
    "Usage: pcmchange highpass --cutoff HZ [--order N] IN.wav OUT.wav\n"
    "Cuts frequencies below the cut-off with a cascade of N first-order sections.\n"
    "Mono or stereo.\n"
    "  --cutoff HZ  cut-off, from 1 to below the sample rate / pi (2546 Hz at\n"
    "               8000 Hz, 14037 Hz at 44100 Hz), where the sections stop being\n"
    "               stable\n"
    "  --order N    sections, 1..10 (default 2)\n";

constexpr std::string_view kLowpassHelp =
    "Usage: pcmchange lowpass --cutoff HZ [--order N] IN.wav OUT.wav\n"
    "Cuts frequencies above the cut-off with a cascade of N first-order sections.\n"
    "Mono or stereo.\n"
    "  --cutoff HZ  cut-off, from 1 to below the sample rate / pi (2546 Hz at\n"
    "               8000 Hz, 14037 Hz at 44100 Hz), where the sections stop being\n"
    "               stable\n"
    "  --order N    sections, 1..10 (default 2)\n";

constexpr std::string_view kBitsHelp =
    "Usage: pcmchange bits 8|16 IN.wav OUT.wav\n"
    "Converts the samples to 8-bit unsigned or 16-bit signed PCM.\n";

constexpr std::string_view kChannelsHelp =
    "Usage: pcmchange channels 1|2 IN.wav OUT.wav\n"
    "Converts a mono or stereo file to mono or stereo. Mono to stereo copies the\n"
    "channel to both sides; stereo to mono mixes the pair.\n";

constexpr std::string_view kExtractHelp =
    "Usage: pcmchange extract --channel N IN.wav OUT.wav\n"
    "Writes channel N of IN.wav as a mono file. Channels count from 1 (the left).\n";

constexpr std::string_view kMixHelp =
    "Usage: pcmchange mix A.wav B.wav OUT.wav\n"
    "Mixes two files with the same sample rate, bits and channels. The shorter one\n"
    "counts as silence past its end, so the output is as long as the longer one.\n";

constexpr std::string_view kResampleHelp =
    "Usage: pcmchange resample RATE [--bits 8|16] [--channels 1|2] [--quiet] IN.wav OUT.wav\n"
    "Converts a mono or stereo file to the sample rate RATE (Hz, 300..384000) with\n"
    "a windowed-sinc filter. The output starts with the input and lasts as long, to\n"
    "the nearest frame. A rate can be lowered at most about 120 times.\n"
    "  --bits 8|16       bits of the output (default: the input's)\n"
    "  --channels 1|2    channels of the output (default: the input's); stereo to\n"
    "                    mono mixes the pair\n"
    "  --quiet           no progress bar (otherwise shown on a terminal for files\n"
    "                    longer than 10 seconds)\n";

// Rows appear in the main help text in this order.
constexpr std::array kCommands{
    Command{"noise", "the recorder's noise filter: cuts hum and hiss", kNoiseHelp, kNoiseOptions, {},
            run_noise},
    Command{"bandpass", "keeps a band of frequencies", kBandpassHelp, kBandOptions, {}, run_bandpass},
    Command{"highpass", "cuts frequencies below a cut-off", kHighpassHelp, kCutoffOptions, {},
            run_highpass},
    Command{"lowpass", "cuts frequencies above a cut-off", kLowpassHelp, kCutoffOptions, {},
            run_lowpass},
    Command{"bits", "converts to 8-bit or 16-bit samples", kBitsHelp, {}, {}, run_bits},
    Command{"channels", "converts to mono or stereo", kChannelsHelp, {}, {}, run_channels},
    Command{"extract", "writes one channel as a mono file", kExtractHelp, kExtractOptions, {},
            run_extract},
    Command{"mix", "mixes two files into one", kMixHelp, {}, {}, run_mix},
    Command{"resample", "converts to another sample rate", kResampleHelp, kResampleOptions,
            kResampleFlags, run_resample},
};

std::string main_help() {
    std::string text =
        "Usage: pcmchange COMMAND [OPTIONS] FILES...\n"
        "Runs vexarecord's filters and PCM conversions on WAV files holding 8-bit\n"
        "unsigned or 16-bit PCM. An output past 4 GiB is written as RF64.\n"
        "\n"
        "Commands:\n";
    for (const Command& command : kCommands) {
        std::string name(command.name);
        // Pads each name with spaces to 10 characters so that the summaries line up: "resample" (8
        // characters) gets two spaces.
        name.resize(10, ' ');
        text += "  " + name + std::string(command.summary) + "\n";
    }
    text +=
        "\n"
        "Run 'pcmchange COMMAND --help' for a command's options.\n"
        "The output is written only when the command succeeds; an existing output\n"
        "file is replaced then.\n"
        "Exit status: 0 done, 1 failed, 2 wrong usage.\n";
    return text;
}

int print_help(std::string_view text) {
    // Flushed before the check, so a write that fails, such as to a closed standard output, shows
    // in the stream's state.
    std::cout << text << std::flush;
    if (std::cout) return 0;
    std::cerr << "pcmchange: cannot write the help text\n";
    return 1;
}

void report(std::string_view message) {
    std::string line(message);
    // Turns any newline in a message into a space, so each report stays one line.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::cerr << "pcmchange: " << line << '\n';
}

}  // namespace

int run(std::span<const std::string> args) {
    // Empty until a command is found, so usage errors about the command name itself carry no
    // prefix.
    std::string context;  // "COMMAND: " once the command is known, for usage errors
    try {
        // No command at all is a usage error, exit status 2.
        if (args.empty()) throw UsageError("no command given; 'pcmchange --help' lists them");
        // The main help is given only for the first argument; "pcmchange noise --help" reaches
        // parse_args instead.
        if (args[0] == "--help" || args[0] == "-h") return print_help(main_help());
        const auto command = std::find_if(kCommands.begin(), kCommands.end(),
                                          [&](const Command& c) { return c.name == args[0]; });
        if (command == kCommands.end())
            throw UsageError("unknown command '" + args[0] + "'; 'pcmchange --help' lists them");
        context = std::string(command->name) + ": ";
        // subspan(1) drops the command name; the command's own option and flag lists decide what
        // is accepted.
        const ParsedArgs parsed = parse_args(args.subspan(1), command->options, command->flags);
        // Help is printed before run is called, so it works even when operands are missing.
        if (parsed.help) return print_help(command->help);
        command->run(parsed);
        return 0;
    } catch (const UsageError& e) {
        report(context + e.what());
        return 2;
    } catch (const FileError& e) {
        report(e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        report("out of memory");
        return 1;
    } catch (const std::exception& e) {
        report(e.what());
        return 1;
    }
}

}  // namespace pcmchange

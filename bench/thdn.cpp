// thdn: prints the THD+N and the level of a single-tone recording, to judge
// the output of a converter or filter fed a pure sine.
// Usage: thdn FILE.wav [--freq HZ] [--skip SECONDS] [--channel N] [--band-limit HZ]
#include "thdn.h"

#include <sndfile.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Printed to stdout for --help and to stderr after any usage error.
constexpr std::string_view kUsage =
    "usage: thdn FILE.wav [--freq HZ] [--skip SECONDS] [--channel N] [--band-limit HZ]\n"
    "  Fits the tone at HZ (default 1000; refined slightly) by least squares and prints\n"
    "  THD+N = 10 log10(residual power / tone power) in dB, and the tone's level in dBFS.\n"
    "  --skip SECONDS    leave out this much at the start and at the end (default 0.1)\n"
    "  --channel N       channel to measure, counting from 1 (default 1, the left)\n"
    "  --band-limit HZ   leave out residual energy above HZ (default: none)\n"
    "Exit status: 0 measured, 1 failed, 2 wrong usage.\n";

// A separate type so that main can tell wrong usage (exit 2) from a failed measurement (exit 1).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string path;
    double freq = 1000;
    double skip_seconds = 0.1;
    int channel = 1;
    // 0 means no band limit; run prints the limit only when it is above 0.
    double band_limit_hz = 0;
    bool help = false;
};

// from_chars has to consume the whole text, so "12abc" is rejected. Text that parses to infinity
// or NaN is rejected by the isfinite test.
double parse_number(std::string_view option, std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        throw UsageError(std::string(option) + " needs a number, not '" + std::string(text) + "'");
    }
    return value;
}

// --help or -h returns at once, so later arguments are never checked. Every "--" argument takes
// the next argument and parses it as a number before its name is looked at. So "--foo abc" reports
// that a number is needed, while "--foo 3" reports an unknown option.
Options parse_args(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        if (arg.starts_with("--")) {
            if (i + 1 >= argc) throw UsageError(std::string(arg) + " needs a value");
            const double value = parse_number(arg, argv[++i]);
            // A value outside an option's range fails its branch and falls through to the
            // out-of-range error. For example, --channel 2.5 fails the floor test and --freq 0
            // fails value > 0.
            if (arg == "--freq" && value > 0) {
                options.freq = value;
            } else if (arg == "--skip" && value >= 0) {
                options.skip_seconds = value;
            } else if (arg == "--channel" && value >= 1 && value == std::floor(value) &&
                       value <= 1024) {
                options.channel = static_cast<int>(value);
            } else if (arg == "--band-limit" && value > 0) {
                options.band_limit_hz = value;
            } else if (arg == "--freq" || arg == "--skip" || arg == "--channel" ||
                       arg == "--band-limit") {
                // i has already moved on, so argv[i] here is the rejected value.
                throw UsageError(std::string(arg) + " is out of range: " + argv[i]);
            } else {
                throw UsageError("unknown option " + std::string(arg));
            }
        } else if (options.path.empty()) {
            // The first argument not starting with "--" is the path, so a single-dash word such as
            // "-x" is also taken as a path.
            options.path = arg;
        } else {
            throw UsageError("one file only; '" + std::string(arg) + "' is extra");
        }
    }
    if (options.path.empty()) throw UsageError("no file given");
    return options;
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using UniqueSndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

struct Channel {
    std::vector<double> samples;  // normalised to +-1.0 full scale
    double rate = 0;
    int channels = 0;
    sf_count_t frames = 0;
};

// Reads one channel (counting from 1) of any file libsndfile reads.
Channel read_channel(const std::string& path, int channel) {
    // Zeroed before sf_open, because libsndfile reads the format field on open for reading.
    SF_INFO info{};
    UniqueSndfile file(sf_open(path.c_str(), SFM_READ, &info));
    // With a null handle, sf_strerror reports why the last open failed.
    if (!file) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    // Raised as a usage error, so a channel the file lacks exits with 2.
    if (channel > info.channels) {
        throw UsageError(path + " has " + std::to_string(info.channels) + " channel(s), not " +
                         std::to_string(channel));
    }
    Channel result;
    result.rate = info.samplerate;
    result.channels = info.channels;
    result.frames = info.frames;
    // frames is signed, so it is clamped at 0 before the reserve.
    result.samples.reserve(static_cast<std::size_t>(std::max<sf_count_t>(0, info.frames)));
    constexpr sf_count_t kFrames = 16384;
    std::vector<double> block(static_cast<std::size_t>(kFrames * info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_double(file.get(), block.data(), kFrames);
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            // Frames are interleaved, so the wanted sample is at f * channels + channel - 1. For
            // stereo channel 2 of frame 3, that is index 7.
            result.samples.push_back(block[static_cast<std::size_t>(f * info.channels + channel - 1)]);
        }
    }
    // The read loop stops the same way on an error and at the end of the file; sf_error tells the
    // two apart.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        throw std::runtime_error(path + ": " + sf_strerror(file.get()));
    }
    return result;
}

int run(const Options& options) {
    const Channel input = read_channel(options.path, options.channel);
    // skip is in samples and is cut from each end. At 0.1 s and 44100 Hz it is 4410, so files of
    // 8820 samples or fewer are refused.
    const auto skip = static_cast<std::size_t>(std::llround(options.skip_seconds * input.rate));
    if (2 * skip >= input.samples.size()) {
        std::cerr << "thdn: " << options.path << " is too short to skip " << options.skip_seconds
                  << " s at each end\n";
        return 1;
    }
    const std::size_t count = input.samples.size() - 2 * skip;
    const thdn::ThdnResult result = thdn::measure_thdn(input.samples.data() + skip, count, input.rate,
                                                       options.freq, options.band_limit_hz);
    if (!result.error.empty()) {
        std::cerr << "thdn: " << options.path << ": " << result.error << "\n";
        return 1;
    }
    std::printf("file: %s (channel %d of %d, %.0f Hz, %zu of %lld frames measured)\n",
                options.path.c_str(), options.channel, input.channels, input.rate, count,
                static_cast<long long>(input.frames));
    if (options.band_limit_hz > 0) std::printf("band limit: %.0f Hz\n", options.band_limit_hz);
    std::printf("fundamental: %.2f dBFS at %.4f Hz\n", result.fundamental_dbfs,
                result.fitted_freq_hz);
    std::printf("THD+N: %.2f dB\n", result.thdn_db);
    // If flushing stdout fails, the exit status is 1 even though the figures were computed.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse_args(argc, argv);
        if (options.help) {
            std::cout << kUsage;
            return 0;
        }
        return run(options);
    } catch (const UsageError& e) {
        std::cerr << "thdn: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "thdn: " << e.what() << "\n";
        return 1;
    }
}

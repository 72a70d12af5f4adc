// The library through its C entry points, as the recorder calls them: frame
// sizes, whole-frame output in every feeding pattern, the flush at the end,
// the tag frame, and refusals.
#include "mp3_decode.h"
#include "mp3_frame.h"
#include "vexaenexe.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vexaenexe::parse_mp3_frame_header;

// LAME delays its output by 576 samples and mpg123, decoding without a tag,
// adds the synthesis filter's 529; input sample i is decoded sample i + 1105.
constexpr std::size_t kEncoderDelay = 576;
constexpr std::size_t kDecodedOffset = kEncoderDelay + 529;

struct Config {
    const char* name;
    wave_enmp3init_fn init;
    int32_t rate;
    int32_t kbps;
    int32_t channels;
};

std::string config_name(const testing::TestParamInfo<Config>& info) { return info.param.name; }
void PrintTo(const Config& config, std::ostream* os) { *os << config.name; }

// A 1 kHz tone, half of full scale on the left and a quarter on the right.
std::vector<int16_t> tone(int32_t rate, int32_t channels, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<int16_t> values(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double s = std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate);
        values[i * channels] = static_cast<int16_t>(std::lround(16384.0 * s));
        if (channels == 2) {
            values[i * channels + 1] = static_cast<int16_t>(std::lround(8192.0 * s));
        }
    }
    return values;
}

// One call's output: at most VEXAENEXE_MAX_OUTPUT bytes of frames that
// follow one another exactly.
testing::AssertionResult whole_frames(const unsigned char* bytes, int32_t count) {
    if (count < 0) {
        return testing::AssertionFailure() << "call failed with " << count;
    }
    if (count > VEXAENEXE_MAX_OUTPUT) {
        return testing::AssertionFailure() << count << " bytes in one call";
    }
    int32_t at = 0;
    while (at < count) {
        if (count - at < 4) {
            return testing::AssertionFailure() << "a partial header at byte " << at << " of " << count;
        }
        const auto header = parse_mp3_frame_header(bytes + at);
        if (!header) {
            return testing::AssertionFailure() << "no frame header at byte " << at << " of " << count;
        }
        at += header->length_bytes;
    }
    if (at != count) {
        return testing::AssertionFailure() << "the last frame runs " << at - count << " bytes past the output";
    }
    return testing::AssertionSuccess();
}

// Next run length, given how many runs were fed before.
using Feeding = std::function<std::size_t(std::size_t run, int32_t frame_values)>;

struct Encoded {
    std::vector<unsigned char> stream;
    std::size_t code_bytes = 0;  // the part wave_enmp3code returned
};

// Opens `config`, feeds `values` in runs from `feeding`, then, if `end`,
// drains wave_enmp3end. Checks every call's output.
Encoded encode(const Config& config, const std::vector<int16_t>& values, const Feeding& feeding, bool end = true) {
    Encoded result;
    int32_t frame_values = 0;
    int32_t reserved = -1;
    EXPECT_EQ(config.init(&frame_values, &reserved, config.rate, config.kbps, config.channels, 0), 0);
    std::vector<unsigned char> out(VEXAENEXE_MAX_OUTPUT);
    std::size_t at = 0;
    for (std::size_t run = 0; at < values.size(); ++run) {
        const std::size_t count = std::min(feeding(run, frame_values), values.size() - at);
        const int32_t n = wave_enmp3code(values.data() + at, static_cast<int32_t>(count), out.data());
        EXPECT_TRUE(whole_frames(out.data(), n)) << "wave_enmp3code, run " << run;
        if (n < 0) {
            return result;
        }
        result.stream.insert(result.stream.end(), out.begin(), out.begin() + n);
        at += count;
    }
    result.code_bytes = result.stream.size();
    if (!end) {
        return result;
    }
    for (int calls = 0;; ++calls) {
        const int32_t n = wave_enmp3end(out.data());
        EXPECT_TRUE(whole_frames(out.data(), n)) << "wave_enmp3end, call " << calls;
        if (n <= 0 || calls > 100000) {
            break;
        }
        result.stream.insert(result.stream.end(), out.begin(), out.begin() + n);
    }
    return result;
}

const Feeding kWholeFrames = [](std::size_t, int32_t frame_values) { return std::size_t(frame_values); };
const Feeding kAllAtOnce = [](std::size_t, int32_t) { return std::size_t(1) << 30; };

// Rising zero crossings of the left channel over whole seconds, per second.
double tone_frequency(const DecodedAudio& audio, std::size_t first, std::size_t seconds) {
    int crossings = 0;
    const std::size_t last = first + seconds * static_cast<std::size_t>(audio.rate);
    for (std::size_t i = first; i < last; ++i) {
        crossings += audio.values[i * audio.channels] < 0 && audio.values[(i + 1) * audio.channels] >= 0;
    }
    return static_cast<double>(crossings) / static_cast<double>(seconds);
}

// RMS of the left channel over sample frames [first, first + count).
double left_rms(const DecodedAudio& audio, std::size_t first, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = first; i < first + count; ++i) {
        const double v = audio.values[i * audio.channels];
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(count));
}

class EncoderConfigs : public testing::TestWithParam<Config> {};

const Config kConfigs[] = {
    {"Cbr128At44100Stereo", wave_enmp3init_new, 44100, 128, 2},
    {"Cbr256At44100Stereo", wave_enmp3init_new, 44100, 256, 2},
    {"Cbr96At32000Stereo", wave_enmp3init_new, 32000, 96, 2},
    {"Cbr128At32000Mono", wave_enmp3init_new, 32000, 128, 1},
    {"Cbr96At22050Stereo", wave_enmp3init_new, 22050, 96, 2},
    {"Cbr64At16000Mono", wave_enmp3init_new, 16000, 64, 1},
    {"Abr128At44100Stereo", wave_enmp3init_abr, 44100, 128, 2},
    {"Vbr128At44100Stereo", wave_enmp3init_vbr, 44100, 128, 2},
    {"Vbr96At16000Stereo", wave_enmp3init_vbr, 16000, 96, 2},
};
INSTANTIATE_TEST_SUITE_P(Vexaenexe, EncoderConfigs, testing::ValuesIn(kConfigs), config_name);

// Whole frames, two frames, odd runs of 1..7 values, the recorder's
// 4096-byte blocks and one big block all give the same bytes.
TEST_P(EncoderConfigs, StreamDoesNotDependOnHowInputIsCut) {
    const Config& config = GetParam();
    const std::vector<int16_t> values = tone(config.rate, config.channels, 2.3);
    const Encoded reference = encode(config, values, kWholeFrames);
    ASSERT_GT(reference.stream.size(), 0u);
    const std::pair<const char*, Feeding> feedings[] = {
        {"two frames", [](std::size_t, int32_t frame_values) { return std::size_t(2 * frame_values); }},
        {"1..7 values", [](std::size_t run, int32_t) { return run % 7 + 1; }},
        {"4096-byte blocks", [](std::size_t, int32_t) { return std::size_t(2048); }},
        {"one block", kAllAtOnce},
    };
    for (const auto& [name, feeding] : feedings) {
        SCOPED_TRACE(name);
        const Encoded encoded = encode(config, values, feeding);
        EXPECT_TRUE(encoded.stream == reference.stream)
            << encoded.stream.size() << " bytes against " << reference.stream.size();
    }
}

// After the end every input sample is in the stream: the decoded length is
// the input plus LAME's 576-sample delay and its end padding, which is at
// least 576 samples and rounds the total up to whole frames. So, per channel,
// input + 1152 <= decoded < input + 1152 + one frame. The tone is there, at
// its frequency, up to the last input sample.
TEST_P(EncoderConfigs, EndFlushesEveryInputSample) {
    const Config& config = GetParam();
    const std::vector<int16_t> values = tone(config.rate, config.channels, 3.0);
    const std::size_t input_frames = values.size() / config.channels;
    const Encoded encoded = encode(config, values, [](std::size_t, int32_t) { return std::size_t(2048); });
    const DecodedAudio audio = decode_mp3(encoded.stream, false);
    ASSERT_TRUE(audio.ok) << audio.error;
    ASSERT_EQ(audio.rate, config.rate);
    ASSERT_EQ(audio.channels, config.channels);
    const std::size_t frame = config.rate >= 32000 ? 1152 : 576;
    EXPECT_GE(audio.sample_frames(), input_frames + 2 * kEncoderDelay);
    EXPECT_LT(audio.sample_frames(), input_frames + 2 * kEncoderDelay + frame);

    EXPECT_NEAR(tone_frequency(audio, kDecodedOffset + config.rate / 4, 2), 1000.0, 1.0);
    const double tone_rms = 16384.0 / std::numbers::sqrt2;
    const std::size_t last_10ms = config.rate / 100;
    EXPECT_NEAR(left_rms(audio, kDecodedOffset + input_frames - last_10ms, last_10ms), tone_rms, 0.15 * tone_rms);
    const std::size_t tail = kDecodedOffset + input_frames + last_10ms;
    EXPECT_LT(left_rms(audio, tail, audio.sample_frames() - tail), 0.05 * tone_rms);
}

// Without wave_enmp3end the stream stops short: LAME still holds the last
// frames, so the decoded audio ends before the last 10 ms of the input.
// Ending adds frames and leaves what was handed out unchanged.
TEST_P(EncoderConfigs, WithoutEndTheLastFramesAreMissing) {
    const Config& config = GetParam();
    const std::vector<int16_t> values = tone(config.rate, config.channels, 1.0);
    const std::size_t input_frames = values.size() / config.channels;
    const Encoded cut = encode(config, values, kWholeFrames, false);
    const Encoded full = encode(config, values, kWholeFrames);
    ASSERT_LT(cut.stream.size(), full.stream.size());
    EXPECT_TRUE(std::equal(cut.stream.begin(), cut.stream.end(), full.stream.begin()));

    const DecodedAudio audio = decode_mp3(cut.stream, false);
    ASSERT_TRUE(audio.ok) << audio.error;
    EXPECT_LT(audio.sample_frames(), kDecodedOffset + input_frames - config.rate / 100);
}

// The tag frame LAME made goes in front of the audio frames, which never
// contain LAME's empty placeholder for it; with it a gapless decoder trims
// delay and padding and gives back exactly the input's length.
TEST_P(EncoderConfigs, TagFrameInFrontGivesExactLength) {
    const Config& config = GetParam();
    const std::vector<int16_t> values = tone(config.rate, config.channels, 1.5);
    std::vector<unsigned char> tag(VEXAENEXE_MAX_OUTPUT);
    const Encoded encoded = encode(config, values, kWholeFrames);

    const auto first = parse_mp3_frame_header(encoded.stream.data());
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(std::all_of(encoded.stream.begin() + 4, encoded.stream.begin() + first->length_bytes,
                             [](unsigned char b) { return b == 0; }))
        << "the stream opens with the empty placeholder";

    const int32_t tag_length = wave_enmp3_vbrheader(tag.data(), VEXAENEXE_MAX_OUTPUT);
    ASSERT_GT(tag_length, 0);
    const auto tag_header = parse_mp3_frame_header(tag.data());
    ASSERT_TRUE(tag_header.has_value());
    EXPECT_EQ(tag_header->length_bytes, tag_length);
    const std::string text(tag.begin(), tag.begin() + tag_length);
    const bool constant = config.init == wave_enmp3init_new;
    EXPECT_NE(text.find(constant ? "Info" : "Xing"), std::string::npos);
    EXPECT_EQ(wave_enmp3_vbrheader(tag.data(), tag_length - 1), VEXAENEXE_ERR_ARGUMENT);

    std::vector<unsigned char> file(tag.begin(), tag.begin() + tag_length);
    file.insert(file.end(), encoded.stream.begin(), encoded.stream.end());
    const DecodedAudio audio = decode_mp3(file, true);
    ASSERT_TRUE(audio.ok) << audio.error;
    EXPECT_EQ(audio.sample_frames(), values.size() / config.channels);
}

struct FrameSizeCase {
    int32_t rate;
    int32_t channels;
    int32_t frame_values;
};

TEST(Vexaenexe, FrameValuesPerRateAndChannels) {
    const FrameSizeCase cases[] = {
        {48000, 2, 2304}, {44100, 2, 2304}, {44100, 1, 1152}, {32000, 2, 2304}, {32000, 1, 1152},
        {24000, 2, 1152}, {22050, 2, 1152}, {22050, 1, 576},  {16000, 2, 1152}, {16000, 1, 576},
        {11025, 2, 1152}, {8000, 1, 576},
    };
    for (const wave_enmp3init_fn init : {wave_enmp3init_new, wave_enmp3init_abr, wave_enmp3init_vbr}) {
        for (const FrameSizeCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
            int32_t frame_values = 0;
            int32_t reserved = -1;
            ASSERT_EQ(init(&frame_values, &reserved, c.rate, 64, c.channels, 0), 0);
            EXPECT_EQ(frame_values, c.frame_values);
            EXPECT_EQ(reserved, 0);
        }
    }
}

struct BadInit {
    const char* what;
    int32_t rate;
    int32_t kbps;
    int32_t channels;
    int32_t mode;
};

TEST(Vexaenexe, RefusesSettingsItWouldNotEncodeAsAsked) {
    const BadInit cases[] = {
        {"rate LAME would resample", 7000, 64, 2, 0},  {"rate above 48000", 96000, 128, 2, 0},
        {"rate between the MPEG rates", 44000, 128, 2, 0}, {"no channels", 44100, 128, 0, 0},
        {"three channels", 44100, 128, 3, 0},           {"mode out of range", 44100, 128, 2, 4},
        {"negative mode", 44100, 128, 2, -1},           {"stereo mode for one channel", 44100, 128, 1, 2},
        {"bitrate 0", 44100, 0, 2, 0},                  {"bitrate above 320", 44100, 400, 2, 0},
        {"negative bitrate", 44100, -128, 2, 0},
    };
    for (const wave_enmp3init_fn init : {wave_enmp3init_new, wave_enmp3init_abr, wave_enmp3init_vbr}) {
        for (const BadInit& c : cases) {
            int32_t frame_values = 0;
            int32_t reserved = 0;
            EXPECT_LT(init(&frame_values, &reserved, c.rate, c.kbps, c.channels, c.mode), 0) << c.what;
        }
    }
    // Constant bitrates must be in the MPEG table of the rate's version;
    // LAME would quietly write 128 or 160 instead.
    int32_t frame_values = 0;
    int32_t reserved = 0;
    EXPECT_LT(wave_enmp3init_new(&frame_values, &reserved, 44100, 100, 2, 0), 0);
    EXPECT_LT(wave_enmp3init_new(&frame_values, &reserved, 22050, 256, 2, 0), 0);
    EXPECT_LT(wave_enmp3init_abr(&frame_values, &reserved, 16000, 256, 2, 0), 0);
    EXPECT_EQ(wave_enmp3init_abr(&frame_values, &reserved, 44100, 100, 2, 0), 0);

    EXPECT_EQ(wave_enmp3init_new(nullptr, &reserved, 44100, 128, 2, 0), VEXAENEXE_ERR_ARGUMENT);
    EXPECT_EQ(wave_enmp3init_vbr(&frame_values, nullptr, 44100, 128, 2, 0), VEXAENEXE_ERR_ARGUMENT);
}

TEST(Vexaenexe, CodeAndEndNeedAnOpenEncoderAndValidArguments) {
    std::vector<unsigned char> out(VEXAENEXE_MAX_OUTPUT);
    const std::vector<int16_t> values(4096);
    // A failed init leaves no encoder open, whatever was open before.
    int32_t frame_values = 0;
    int32_t reserved = 0;
    ASSERT_EQ(wave_enmp3init_new(&frame_values, &reserved, 44100, 128, 2, 0), 0);
    ASSERT_LT(wave_enmp3init_new(&frame_values, &reserved, 44100, 100, 2, 0), 0);
    EXPECT_EQ(wave_enmp3code(values.data(), 4096, out.data()), VEXAENEXE_ERR_NOT_OPEN);
    EXPECT_EQ(wave_enmp3end(out.data()), VEXAENEXE_ERR_NOT_OPEN);

    ASSERT_EQ(wave_enmp3init_new(&frame_values, &reserved, 44100, 128, 2, 0), 0);
    EXPECT_EQ(wave_enmp3code(values.data(), 4096, nullptr), VEXAENEXE_ERR_ARGUMENT);
    EXPECT_EQ(wave_enmp3code(nullptr, 4096, out.data()), VEXAENEXE_ERR_ARGUMENT);
    EXPECT_EQ(wave_enmp3code(values.data(), -2, out.data()), VEXAENEXE_ERR_ARGUMENT);
    EXPECT_EQ(wave_enmp3code(nullptr, 0, out.data()), 0);
    EXPECT_EQ(wave_enmp3end(nullptr), VEXAENEXE_ERR_ARGUMENT);
    EXPECT_EQ(wave_enmp3_vbrheader(nullptr, 4096), VEXAENEXE_ERR_ARGUMENT);
    EXPECT_EQ(wave_enmp3_vbrheader(out.data(), 4096), 0) << "before the end";

    EXPECT_GE(wave_enmp3code(values.data(), 4096, out.data()), 0);
    ASSERT_GT(wave_enmp3end(out.data()), 0);
    // Once the end has begun no more input is taken.
    EXPECT_EQ(wave_enmp3code(values.data(), 4096, out.data()), VEXAENEXE_ERR_NOT_OPEN);
    while (wave_enmp3end(out.data()) > 0) {
    }
    EXPECT_EQ(wave_enmp3end(out.data()), VEXAENEXE_ERR_NOT_OPEN);
    EXPECT_EQ(wave_enmp3code(values.data(), 4096, out.data()), VEXAENEXE_ERR_NOT_OPEN);
}

// A second init closes the first encoder mid-stream; the new one makes a
// complete stream with its own settings, and its tag describes only it.
TEST(Vexaenexe, InitAgainStartsAFreshStream) {
    const Config first{"first", wave_enmp3init_new, 44100, 128, 2};
    const Config second{"second", wave_enmp3init_new, 16000, 64, 1};
    encode(first, tone(44100, 2, 0.5), kWholeFrames, false);
    const std::vector<int16_t> values = tone(16000, 1, 1.0);
    const Encoded encoded = encode(second, values, kAllAtOnce);
    const Encoded alone = encode(second, values, kAllAtOnce);
    EXPECT_TRUE(encoded.stream == alone.stream);
    const auto header = parse_mp3_frame_header(encoded.stream.data());
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->sample_rate, 16000);
    EXPECT_TRUE(header->mono);
}

// A stereo take that ends on a lone value keeps it (with a silent partner)
// rather than dropping it.
TEST(Vexaenexe, LoneStereoValueAtTheEndIsEncoded) {
    const Config config{"stereo", wave_enmp3init_new, 44100, 128, 2};
    std::vector<int16_t> values = tone(44100, 2, 1.0);
    values.resize(values.size() - 1);  // the last right value is missing
    const Encoded odd = encode(config, values, [](std::size_t, int32_t) { return std::size_t(2049); });
    values.push_back(0);
    const Encoded even = encode(config, values, kWholeFrames);
    EXPECT_TRUE(odd.stream == even.stream);
}

// The recorder finds the entry points by name in the library file.
TEST(Vexaenexe, EntryPointsAreExportedByName) {
    void* library = dlopen(VEXAENEXE_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"wave_enmp3init_new", "wave_enmp3init_abr", "wave_enmp3init_vbr", "wave_enmp3code",
                             "wave_enmp3end", "wave_enmp3_vbrheader"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    dlclose(library);
}

}  // namespace

// The capture engine against a real sound server: the tests' private
// PulseAudio server (started by the sound layer's test environment) with a
// 1 kHz sine source "sine" and a null sink "spk" whose monitor records what
// is played into it.
#include "capture_session.h"
#include "input_mixer.h"
#include "pulse_capture.h"
#include "session.h"
#include "take_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

using namespace vexa::capture;
namespace st = vexa::sound::test;
using Bytes = std::vector<unsigned char>;

// Holds the take file's bytes as read back after the session finished, and the session's
// captured_bytes at that point; the tests compare the two to check that every counted byte reached
// the file.
struct Take {
    Bytes bytes;
    uint64_t counted = 0;
};

// Records `seconds` of `source` through a capture session and returns the take.
Take record(const std::string& source, vexa::sound::PcmFormat format, double seconds, bool filter = false,
            bool pause_first = false) {
    // The directory name carries the process id so parallel runs use separate take files; it is
    // removed again once the take has been read back.
    const std::string dir = std::filesystem::temp_directory_path() / ("engine_server_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string take_path = dir + "/take.dat";
    TakeFile take;
    // EXPECT rather than ASSERT because this helper returns a value; a failure is recorded and the
    // recording is still attempted.
    EXPECT_TRUE(take.create(take_path));
    CaptureSettings settings;
    settings.rate = format.rate;
    settings.channels = format.channels;
    settings.bits = format.bits;
    settings.filter_on = filter;
    // The cutoffs only take effect when filter_on is set.
    settings.low_pass_cut = 3200;
    settings.high_pass_cut = 300;
    CaptureSession session(std::make_unique<vexa::sound::PulseCapture>(source), take, settings);
    // A nonzero result means the device did not open; the wait is skipped, but finish and the
    // read-back still run.
    const int opened = session.open();
    EXPECT_EQ(opened, 0);
    if (opened == 0) {
        // Whole frames times bytes per frame: for 1.0 s at 44100 Hz, 2 channels, 16 bits this is
        // 44100 * 2 * 2 = 176400 bytes; for 8000 Hz mono 8-bit it is 8000.
        const uint64_t wanted = static_cast<uint64_t>(seconds * format.rate) * format.channels * (format.bits / 8);
        if (pause_first) {
            // The device runs, its buffers are dropped: nothing more is counted.
            session.set_paused(true);
            // The count taken while paused must still be the same 300 ms later.
            const uint64_t before = session.captured_bytes();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(session.captured_bytes(), before);
            session.set_paused(false);
        }
        // The 20 s deadline bounds the wait when the server delivers too little; the loop usually
        // ends as soon as enough bytes are counted.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (session.captured_bytes() < wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The session is finished before the take is closed and read, so the file holds everything the
    // session wrote.
    session.finish();
    take.close();
    Take result;
    std::ifstream in(take_path, std::ios::binary);
    result.bytes = Bytes(std::istreambuf_iterator<char>(in), {});
    // Read after finish, so the count includes anything handed over while stopping.
    result.counted = session.captured_bytes();
    std::filesystem::remove_all(dir);
    return result;
}

TEST(EngineWithServer, RecordsTheSineSource) {
    // One 8-bit mono and one 16-bit stereo format, so both sample widths and channel counts are
    // covered.
    const vexa::sound::PcmFormat formats[] = {{8000, 1, 8}, {44100, 2, 16}};
    for (const auto& f : formats) {
        SCOPED_TRACE(testing::Message() << f.rate << " Hz " << f.bits << "-bit " << f.channels << " ch");
        const Take take = record("sine", f, 1.0);
        ASSERT_GT(take.bytes.size(), 0u);
        EXPECT_EQ(take.bytes.size(), take.counted);
        // Frame size is channels * bits / 8: 1 byte for 8000/1/8 and 4 bytes for 44100/2/16, so no
        // partial frame may remain.
        EXPECT_EQ(take.bytes.size() % static_cast<size_t>(f.channels * f.bits / 8), 0u);
        const auto left = st::channel_samples(take.bytes, f, 0);
        // Only channel 0 is analysed; of the listed candidates, the 1 kHz sine source must be the
        // strongest.
        EXPECT_EQ(st::strongest_of(left, f.rate, {500.0, 1000.0, 1500.0, 2000.0}), 1000.0);
    }
}

// While paused the device runs on and its buffers are dropped; recording
// resumes without a device call.
TEST(EngineWithServer, PauseDropsBuffers) {
    const vexa::sound::PcmFormat f{8000, 1, 16};
    // pause_first makes record pause for 300 ms first; 0.5 s of 16-bit mono at 8000 Hz is 8000 * 2
    // * 0.5 = 8000 bytes, the lower bound checked below.
    const Take take = record("sine", f, 0.5, false, true);
    EXPECT_EQ(take.bytes.size(), take.counted);
    EXPECT_GE(take.bytes.size(), 8000u);
}

// What is played into the null sink comes back from its monitor; with the
// noise filter on, a 50 Hz hum played there loses most of its level.
TEST(EngineWithServer, MonitorAndNoiseFilter) {
    const std::string dir = std::filesystem::temp_directory_path() / ("engine_tone_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const vexa::sound::PcmFormat f{8000, 1, 16};
    struct Case {
        double tone;
        bool filter;
    } cases[] = {{440.0, false}, {50.0, false}, {50.0, true}};
    double hum_plain = 0, hum_filtered = 0;
    for (const Case& k : cases) {
        const std::string wav = dir + "/tone.wav";
        // 2.5 s of tone outlasts the 0.3 s lead plus the 1.2 s recording, so the tone plays
        // through the whole take.
        st::write_tone_wav(wav, 44100, k.tone, 2.5, 0.5);
        // paplay runs on its own thread into sink "spk", whose monitor is recorded; it is joined
        // before the next case rewrites the file.
        std::thread player([&] { st::run("paplay --device=spk " + wav); });
        // The lead time lets playback start before recording begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Take take = record("spk.monitor", f, 1.2, k.filter);
        player.join();
        const auto samples = st::channel_samples(take.bytes, f, 0);
        // 1.2 s at 8000 Hz is 9600 samples; more than 4000 are required so the tail below is not
        // empty.
        ASSERT_GT(samples.size(), 4000u);
        // The first 2000 samples (0.25 s at 8000 Hz) are left out, so only the later part of the
        // take is analysed.
        const std::vector<double> tail(samples.begin() + 2000, samples.end());
        if (k.tone == 440.0) {
            EXPECT_EQ(st::strongest_of(tail, f.rate, {440.0, 1000.0, 50.0}), 440.0);
        } else {
            (k.filter ? hum_filtered : hum_plain) = st::tone_power(tail, f.rate, 50.0);
        }
    }
    std::filesystem::remove_all(dir);
    // Guards the division below: a zero plain hum would make the ratio meaningless.
    ASSERT_GT(hum_plain, 0.0);
    // The power ratio in dB; below -20 dB means the filtered hum keeps under 1/100 of the plain
    // hum's power.
    EXPECT_LT(10 * std::log10(hum_filtered / hum_plain), -20.0);
}

// A source that disappears while it is recorded ends the recording by
// itself, promptly; what was recorded is kept and finish returns.
TEST(EngineWithServer, RemovedSourceEndsTheRecording) {
    // A throwaway 440 Hz source at 8000 Hz named "doomed", unloaded later in this test.
    const auto loaded = st::run("pactl load-module module-sine-source source_name=doomed rate=8000 frequency=440");
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    // pactl prints the module index; only its leading digits are kept, dropping the trailing
    // newline.
    const std::string module = loaded.output.substr(0, loaded.output.find_first_not_of("0123456789"));
    TakeFile take;
    const std::string take_path =
        std::filesystem::temp_directory_path() / ("engine_loss_" + std::to_string(::getpid()) + ".dat");
    ASSERT_TRUE(take.create(take_path));
    CaptureSettings settings;
    settings.rate = 8000;
    settings.channels = 1;
    settings.bits = 16;
    std::atomic<int> notified{0};
    CaptureSession session(std::make_unique<vexa::sound::PulseCapture>("doomed"), take, settings);
    session.set_stop_notifier([&] { notified.fetch_add(1); });
    ASSERT_EQ(session.open(), 0);
    const auto started = std::chrono::steady_clock::now();
    // 8000 bytes is 0.5 s of 16-bit mono at 8000 Hz, enough to be sure the source was delivering
    // before it is removed.
    while (session.captured_bytes() < 8000 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(session.captured_bytes(), 8000u);
    ASSERT_EQ(st::run("pactl unload-module " + module).status, 0);
    const auto unloaded = std::chrono::steady_clock::now();
    // After the unload, stop_reason is polled for up to 10 s; it must change by itself without any
    // call to the session.
    while (session.stop_reason() == CaptureStop::kNone &&
           std::chrono::steady_clock::now() - unloaded < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(session.stop_reason(), CaptureStop::kSourceGone);
    // The stop notifier must fire exactly once for the loss.
    EXPECT_EQ(notified.load(), 1);
    session.finish();
    take.close();
    EXPECT_GE(std::filesystem::file_size(take_path), 8000u);
    // The file must hold exactly the counted bytes, nothing lost or added at the loss.
    EXPECT_EQ(std::filesystem::file_size(take_path), session.captured_bytes());
    std::filesystem::remove(take_path);
}

TEST(EngineWithServer, SourcesVolumeAndNames) {
    vexa::sound::SoundServer server;
    ASSERT_TRUE(server.connect()) << server.error_text();
    // enumerate_sources fills g_sources, which the loop below searches by server name.
    ASSERT_TRUE(enumerate_sources(server));
    int sine = -1, monitor = -1;
    for (const SourceRecord& s : g_sources) {
        if (s.entry.server_name == "sine") sine = s.source_index;
        if (s.entry.server_name == "spk.monitor") monitor = s.source_index;
    }
    ASSERT_GE(sine, 0);
    ASSERT_GE(monitor, 0);
    // name holds the shown label, not the server name.
    EXPECT_EQ(g_sources[static_cast<size_t>(monitor)].name, "混音录音[播放器播放声音抓起]");

    CInputMixer mixer(server, sine);
    ASSERT_TRUE(mixer.has_volume());
    EXPECT_EQ(mixer.volume_minimum(), 0);
    mixer.set_volume(30000);
    // A tolerance of 1 allows for rounding when the volume is read back.
    EXPECT_NEAR(mixer.get_volume(), 30000, 1);
    mixer.set_volume(mixer.volume_maximum() + 1);  // out of range: ignored
    EXPECT_NEAR(mixer.get_volume(), 30000, 1);
    // Leaves the source at its maximum volume before it is selected.
    mixer.set_volume(mixer.volume_maximum());
    mixer.select_as_recording_source();
    EXPECT_EQ(server.selected_source(), "sine");

    // Index 999 matches no source, so every getter reports -1 or false.
    CInputMixer missing(server, 999);
    EXPECT_FALSE(missing.has_volume());
    EXPECT_EQ(missing.get_volume(), -1);
    EXPECT_EQ(missing.step_count(), -1);
}

}  // namespace

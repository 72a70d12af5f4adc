// PulsePlayback against the private test server (sound_server_environment.cpp):
// what is played reaches the sink whole (its monitor records it), the open
// and write contract, and that nothing waits for ever on a server that
// hangs or goes away.
#include "pulse_capture.h"
#include "pulse_playback.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <mutex>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vexa::sound {
namespace {

using namespace std::chrono_literals;
using test::channel_samples;

// Long enough for any wait in these tests on a loaded machine; reaching it
// is a failure, not a measurement.
constexpr auto kPatience = 20s;
// A wait on a hung server ends after the queued sound's duration plus the
// 2 s reply time (well under 3 s for the queues below); one that lasts
// this long is taken as waiting for ever.
constexpr auto kHangBound = 10s;

int frame_bytes(const PcmFormat& format) {
    return format.channels * format.bits / 8;
}

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& test) {
    return test.param.name;
}

// Counts done reports, and whether any came from another thread than the
// one that made the counter (write's caller).
struct DoneCount {
    static void on_done(void* self) {
        auto* count = static_cast<DoneCount*>(self);
        ++count->calls;
        if (std::this_thread::get_id() != count->control) {
            count->off_thread = true;
        }
    }
    std::atomic<int> calls{0};
    std::atomic<bool> off_thread{false};
    std::thread::id control = std::this_thread::get_id();
};

// `seconds` of a sine of `frequency` on every channel, in `format`.
std::vector<unsigned char> tone_pcm(const PcmFormat& format, double frequency, double seconds,
                                    double amplitude) {
    const auto frames = static_cast<size_t>(std::lround(format.rate * seconds));
    std::vector<unsigned char> pcm;
    pcm.reserve(frames * static_cast<size_t>(frame_bytes(format)));
    for (size_t i = 0; i < frames; ++i) {
        const double value = amplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                                  static_cast<double>(i) / format.rate);
        for (int channel = 0; channel < format.channels; ++channel) {
            if (format.bits == 8) {
                pcm.push_back(static_cast<unsigned char>(128 + std::lround(value * 127.0)));
            } else {
                const auto sample =
                    static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 32767.0)));
                pcm.push_back(static_cast<unsigned char>(sample & 0xff));
                pcm.push_back(static_cast<unsigned char>(sample >> 8));
            }
        }
    }
    return pcm;
}

// The 10 ms windows of `samples` whose RMS is over 0.1 (the played tone's
// is 0.35; the null sink's monitor is silent otherwise), end to end.
std::vector<double> loud_part(const std::vector<double>& samples, int rate) {
    const auto window = static_cast<std::ptrdiff_t>(rate / 100);
    std::vector<double> loud;
    for (auto at = samples.begin(); samples.end() - at >= window; at += window) {
        const std::vector<double> part(at, at + window);
        if (test::rms(part) > 0.1) {
            loud.insert(loud.end(), part.begin(), part.end());
        }
    }
    return loud;
}

// The samples from the first to the last one over 0.1 in magnitude.
std::vector<double> sounding_part(const std::vector<double>& samples) {
    const auto loud = [](double s) { return std::abs(s) > 0.1; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) {
        return {};
    }
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    return {first, last};
}

// Records the null sink "spk" through its monitor, in the sink's own format.
class MonitorRecording {
public:
    static constexpr PcmFormat kFormat{44100, 2, 16};

    MonitorRecording() = default;
    // Stops the deliveries before the members they fill go.
    ~MonitorRecording() { capture_.close(); }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    // Starts recording and waits for the first buffer: from then on the
    // sink renders in short steps (an idle null sink sleeps for up to 2 s).
    ::testing::AssertionResult start() {
        if (capture_.open(kFormat, 3528, on_buffer, this) != OpenResult::kOk || !capture_.start()) {
            return ::testing::AssertionFailure() << "cannot record spk.monitor";
        }
        if (!wait_for_more(0.0)) {
            return ::testing::AssertionFailure() << "spk.monitor delivers nothing";
        }
        return ::testing::AssertionSuccess();
    }

    // Waits until `seconds` more than now have been recorded (at least one
    // buffer).
    bool wait_for_more(double seconds) {
        std::unique_lock lock(mutex_);
        const size_t wanted =
            bytes_.size() + 1 + static_cast<size_t>(seconds * kFormat.rate * frame_bytes(kFormat));
        return arrived_.wait_for(lock, kPatience, [&] { return bytes_.size() >= wanted; });
    }

    // What was recorded since the last take.
    std::vector<unsigned char> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(bytes_, {});
    }

private:
    static void on_buffer(void* self, const unsigned char* data, int bytes) {
        auto* recording = static_cast<MonitorRecording*>(self);
        {
            std::lock_guard lock(recording->mutex_);
            recording->bytes_.insert(recording->bytes_.end(), data, data + bytes);
        }
        recording->arrived_.notify_all();
    }

    PulseCapture capture_{"spk.monitor"};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<unsigned char> bytes_;
};

// ---------------------------------------------------------------------------
// What is heard

struct PlayCase {
    const char* name;
    friend void PrintTo(const PlayCase& c, std::ostream* out) { *out << c.name; }
    const char* sink;  // "" plays to the default sink (spk, the only one)
    PcmFormat format;
    int block_bytes;
    int queue_blocks;
    double tone_seconds;
    double pause_seconds;  // the caller stops feeding halfway for this long
};

// One monitor recording for the whole table (it keeps the sink awake).
class PlaybackToSink : public ::testing::TestWithParam<PlayCase> {
protected:
    static void SetUpTestSuite() {
        monitor_ = new MonitorRecording;
        started_ = monitor_->start();
    }
    static void TearDownTestSuite() {
        delete monitor_;
        monitor_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started_); }

    static inline MonitorRecording* monitor_ = nullptr;
    static inline ::testing::AssertionResult started_ = ::testing::AssertionFailure();
};

// A 440 Hz tone written in blocks (the last one short) comes out of the
// sink whole: the right frequency and level, as long as it was, to its
// last frame (close drained what was still queued rather than dropping
// it), and without gaps; every block is reported done once, inside write.
// A pause in the feeding lets the stream run dry, which is not an error.
// The tone follows 150 ms of silence: a stream that starts makes the null
// sink re-render what it had rendered ahead, and its monitor cannot take
// back what it has already recorded there.
TEST_P(PlaybackToSink, PlaysEveryBlockToTheEnd) {
    const PlayCase& c = GetParam();
    DoneCount done;
    PulsePlayback playback(c.sink);
    ASSERT_EQ(playback.open(c.format, c.block_bytes, c.queue_blocks, DoneCount::on_done, &done),
              OpenResult::kOk);
    EXPECT_TRUE(playback.alive());
    std::vector<unsigned char> pcm = tone_pcm(c.format, 440.0, 0.15, 0.0);
    const std::vector<unsigned char> tone = tone_pcm(c.format, 440.0, c.tone_seconds, 0.5);
    pcm.insert(pcm.end(), tone.begin(), tone.end());
    const auto block = static_cast<size_t>(c.block_bytes);
    const size_t half = pcm.size() / 2 / block * block;
    monitor_->take();

    int writes = 0;
    for (size_t at = 0; at < pcm.size(); at += block) {
        if (c.pause_seconds > 0 && at == half) {
            std::this_thread::sleep_for(std::chrono::duration<double>(c.pause_seconds));
            EXPECT_TRUE(playback.alive()) << "running dry ended playback";
        }
        const int bytes = static_cast<int>(std::min(pcm.size() - at, block));
        ASSERT_TRUE(playback.write(pcm.data() + at, bytes)) << "at byte " << at;
        ++writes;
        ASSERT_EQ(done.calls, writes) << "the block was not reported done inside write";
    }
    playback.close();
    EXPECT_FALSE(playback.alive());
    EXPECT_EQ(done.calls, writes);
    EXPECT_FALSE(done.off_thread);

    // The monitor hands on what the sink played a little later.
    ASSERT_TRUE(monitor_->wait_for_more(0.3));
    const std::vector<unsigned char> recorded = monitor_->take();
    const int rate = MonitorRecording::kFormat.rate;
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const std::vector<double> samples =
            channel_samples(recorded, MonitorRecording::kFormat, channel);
        const std::vector<double> loud = loud_part(samples, rate);
        EXPECT_NEAR(static_cast<double>(loud.size()) / rate, c.tone_seconds, 0.025);
        if (c.pause_seconds == 0) {
            const std::vector<double> sounding = sounding_part(samples);
            EXPECT_NEAR(static_cast<double>(sounding.size()) / rate, c.tone_seconds, 0.005);
        }
        EXPECT_NEAR(test::rms(loud), 0.5 / std::numbers::sqrt2, 0.04);
        EXPECT_EQ(test::strongest_of(loud, rate, {220, 330, 440, 550, 660, 880, 1000}), 440.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PlaybackToSink,
    ::testing::Values(
        // 50 ms blocks, 350 ms queued: a close that does not drain loses most of it.
        PlayCase{"S16StereoDefaultSink", "", {44100, 2, 16}, 8820, 8, 0.5, 0.0},
        // All of it (0.25 s) in one short block, less than the server waits
        // for before it starts: the drain must start it.
        PlayCase{"U8MonoShorterThanABlock", "spk", {8000, 1, 8}, 4000, 3, 0.1, 0.0},
        // The smallest queue: write must not wait for room that only
        // playing the block it holds would make.
        PlayCase{"U8StereoTwoBlocks", "spk", {11025, 2, 8}, 2204, 2, 0.4, 0.0},
        PlayCase{"S16MonoPauseRunsDry", "spk", {22050, 1, 16}, 2206, 4, 0.4, 0.3}),
    case_name<PlayCase>);

// ---------------------------------------------------------------------------
// The contract at the edges

struct BadOpen {
    const char* name;
    friend void PrintTo(const BadOpen& c, std::ostream* out) { *out << c.name; }
    PcmFormat format;
    int block_bytes;
    int queue_blocks;
    bool with_done;
};

class PlaybackOpenRefused : public ::testing::TestWithParam<BadOpen> {};

// Refused before the server is asked; the device stays closed and the
// callback it was given is never called.
TEST_P(PlaybackOpenRefused, ArgumentsOutsideTheContract) {
    const BadOpen& c = GetParam();
    DoneCount done;
    PulsePlayback playback("spk");
    EXPECT_EQ(playback.open(c.format, c.block_bytes, c.queue_blocks,
                            c.with_done ? DoneCount::on_done : nullptr, &done),
              OpenResult::kFormatRefused);
    EXPECT_FALSE(playback.alive());
    const unsigned char block[4] = {128, 128, 128, 128};
    EXPECT_FALSE(playback.write(block, 4));
    playback.close();
    EXPECT_EQ(done.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PlaybackOpenRefused,
    ::testing::Values(BadOpen{"RateBelow300", {299, 1, 8}, 400, 3, true},
                      BadOpen{"RateAbove48000", {48001, 1, 8}, 400, 3, true},
                      BadOpen{"ThreeChannels", {8000, 3, 8}, 402, 3, true},
                      BadOpen{"TwelveBits", {8000, 1, 12}, 400, 3, true},
                      BadOpen{"NoBytes", {8000, 1, 8}, 0, 3, true},
                      BadOpen{"NegativeBytes", {8000, 1, 8}, -4, 3, true},
                      BadOpen{"PartFrame", {8000, 2, 16}, 402, 3, true},
                      BadOpen{"OneBlockQueue", {8000, 1, 8}, 400, 1, true},
                      BadOpen{"NegativeQueue", {8000, 1, 8}, 400, -2, true},
                      BadOpen{"QueueOverflowsInt", {48000, 2, 16}, 1 << 20, 1 << 12, true},
                      BadOpen{"NoDoneCallback", {8000, 1, 8}, 400, 3, false}),
    case_name<BadOpen>);

TEST(PlaybackOpen, NamedSinkThatDoesNotExist) {
    DoneCount done;
    PulsePlayback playback("no_such_sink");
    EXPECT_EQ(playback.open({8000, 1, 8}, 400, 3, DoneCount::on_done, &done),
              OpenResult::kNoSource);
    EXPECT_FALSE(playback.alive());
}

TEST(PlaybackOpen, NoServerAnswers) {
    test::ScopedEnv nowhere("PULSE_SERVER", "unix:/nonexistent/vexa-no-server/native");
    DoneCount done;
    PulsePlayback playback;
    EXPECT_EQ(playback.open({8000, 1, 8}, 400, 3, DoneCount::on_done, &done),
              OpenResult::kNoServer);
    EXPECT_FALSE(playback.alive());
}

// Before open and after close there is no callback: write fails and calls
// none (after close the caller may have let the context go); close may come
// any number of times.
TEST(PlaybackNotOpen, WriteFailsAndCallsNothing) {
    DoneCount done;
    PulsePlayback playback("spk");
    const std::vector<unsigned char> block(400, 128);
    EXPECT_FALSE(playback.write(block.data(), 400));
    playback.close();
    playback.close();

    ASSERT_EQ(playback.open({8000, 1, 8}, 400, 3, DoneCount::on_done, &done), OpenResult::kOk);
    EXPECT_TRUE(playback.write(block.data(), 400));
    playback.close();
    EXPECT_EQ(done.calls, 1);
    EXPECT_FALSE(playback.write(block.data(), 400));
    playback.close();
    EXPECT_EQ(done.calls, 1);
}

// A block outside the contract is refused, yet reported done (the caller
// counts on one report per block) and leaves the device playing.
TEST(PlaybackWrite, BlockOutsideTheContractIsRefusedAndDone) {
    DoneCount done;
    PulsePlayback playback("spk");
    const PcmFormat format{8000, 2, 16};  // 4-byte frames
    ASSERT_EQ(playback.open(format, 400, 3, DoneCount::on_done, &done), OpenResult::kOk);
    const std::vector<unsigned char> block(404, 0);
    struct Bad {
        const char* name;
        const unsigned char* data;
        int bytes;
    };
    int expected = 0;
    for (const Bad& bad :
         {Bad{"LongerThanABlock", block.data(), 404}, Bad{"PartFrame", block.data(), 402},
          Bad{"Negative", block.data(), -4}, Bad{"NoData", nullptr, 4}}) {
        SCOPED_TRACE(bad.name);
        EXPECT_FALSE(playback.write(bad.data, bad.bytes));
        EXPECT_EQ(done.calls, ++expected);
        EXPECT_TRUE(playback.alive());
    }
    EXPECT_TRUE(playback.write(block.data(), 0));
    EXPECT_TRUE(playback.write(block.data(), 400));
    EXPECT_EQ(done.calls, expected + 2);
    playback.close();
}

// ---------------------------------------------------------------------------
// Servers that hang or go away

const PcmFormat kMono44{44100, 1, 16};
constexpr int kBlock = 4410;  // 50 ms
constexpr int kQueue = 3;

// A server of the test's own, to be frozen, killed or stripped of a sink.
class PlaybackOwnServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        const std::string failure =
            server.start(std::string(std::getenv("HOME")) + "/play-" + name);
        ASSERT_TRUE(failure.empty()) << failure;
        to_server.emplace("PULSE_SERVER", server.address());
    }

    test::TestServer server;
    std::optional<test::ScopedEnv> to_server;
    const std::vector<unsigned char> tone = tone_pcm(kMono44, 440.0, 0.05, 0.5);  // one block
};

// A server that stops answering while blocks are fed: once its queue is
// full, write gives up within the queued sound plus the reply time, the
// device counts as dead, and close returns at once.
TEST_F(PlaybackOwnServer, HungServerEndsWrite) {
    DoneCount done;
    PulsePlayback playback;
    ASSERT_EQ(playback.open(kMono44, kBlock, kQueue, DoneCount::on_done, &done), OpenResult::kOk);
    ASSERT_TRUE(playback.write(tone.data(), kBlock));
    server.freeze();

    int writes = 1;
    auto feeding = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i) {
            ++writes;
            if (!playback.write(tone.data(), kBlock)) {
                return true;
            }
        }
        return false;
    });
    const bool returned = feeding.wait_for(kHangBound) == std::future_status::ready;
    server.thaw();
    ASSERT_TRUE(returned) << "write waited on the hung server";
    EXPECT_TRUE(feeding.get()) << "a frozen server took 100 blocks";
    EXPECT_FALSE(playback.alive());
    EXPECT_EQ(done.calls, writes);

    const auto closing = std::chrono::steady_clock::now();
    playback.close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 1500ms)
        << "close waited on a dead device";
    EXPECT_EQ(done.calls, writes);
}

// A server that stops answering before the drain: close gives up within
// the queued sound plus the reply time.
TEST_F(PlaybackOwnServer, HungServerEndsClose) {
    DoneCount done;
    PulsePlayback playback;
    ASSERT_EQ(playback.open(kMono44, kBlock, kQueue, DoneCount::on_done, &done), OpenResult::kOk);
    ASSERT_TRUE(playback.write(tone.data(), kBlock));
    ASSERT_TRUE(playback.write(tone.data(), kBlock));
    server.freeze();
    auto closing = std::async(std::launch::async, [&] { playback.close(); });
    const bool returned = closing.wait_for(kHangBound) == std::future_status::ready;
    server.thaw();
    ASSERT_TRUE(returned) << "close waited on the hung server";
    closing.get();
    EXPECT_FALSE(playback.alive());
    EXPECT_EQ(done.calls, 2);
}

enum class Loss { kServerKilled, kSinkRemoved };

struct LossCase {
    const char* name;
    friend void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }
    Loss loss;
};

class PlaybackLoss : public PlaybackOwnServer, public ::testing::WithParamInterface<LossCase> {};

// Mid-playback the sink's server dies, or the sink is removed (the stream is
// pinned to it: it must not go on playing from another sink). Writes fail
// soon after, each still reported done; the device is dead; close returns.
TEST_P(PlaybackLoss, WriteFailsAndTheDeviceIsDead) {
    const test::CommandResult loaded =
        test::run("pactl load-module module-null-sink sink_name=extra");
    ASSERT_EQ(loaded.status, 0);
    DoneCount done;
    PulsePlayback playback("extra");
    ASSERT_EQ(playback.open(kMono44, kBlock, kQueue, DoneCount::on_done, &done), OpenResult::kOk);
    ASSERT_TRUE(playback.write(tone.data(), kBlock));
    ASSERT_TRUE(playback.write(tone.data(), kBlock));

    switch (GetParam().loss) {
    case Loss::kServerKilled:
        server.kill_now();
        break;
    case Loss::kSinkRemoved:
        ASSERT_EQ(test::run("pactl unload-module " + loaded.output).status, 0);
        break;
    }
    // The blocks written meanwhile play at the sink's pace until the
    // device hears of the loss.
    int writes = 2;
    bool failed = false;
    const auto limit = std::chrono::steady_clock::now() + kPatience;
    while (!failed && std::chrono::steady_clock::now() < limit) {
        ++writes;
        failed = !playback.write(tone.data(), kBlock);
    }
    EXPECT_TRUE(failed) << "writes went on after the loss";
    EXPECT_FALSE(playback.alive());
    EXPECT_EQ(done.calls, writes);
    EXPECT_FALSE(playback.write(tone.data(), kBlock));
    EXPECT_EQ(done.calls, writes + 1);
    playback.close();
    EXPECT_EQ(done.calls, writes + 1);
}

INSTANTIATE_TEST_SUITE_P(Losses, PlaybackLoss,
                         ::testing::Values(LossCase{"ServerKilled", Loss::kServerKilled},
                                           LossCase{"SinkRemoved", Loss::kSinkRemoved}),
                         case_name<LossCase>);

}  // namespace
}  // namespace vexa::sound

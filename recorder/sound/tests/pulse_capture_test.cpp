// PulseCapture against the private test server (sound_server_environment.cpp):
// buffer sizes, what is recorded, the open errors, and what stop, reset and
// close promise in any order.
#include "pulse_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa::sound {
namespace {

using namespace std::chrono_literals;
using test::channel_samples;
using test::strongest_of;

// Long enough for any wait in these tests on a loaded machine; reaching it
// is a failure, not a measurement.
constexpr auto kPatience = 20s;

// Collects what the capture delivers. Deliveries are counted and copied
// under a mutex the test thread waits on.
class Collector {
public:
    static void on_buffer(void* self, const unsigned char* data, int bytes) {
        static_cast<Collector*>(self)->add(data, bytes);
    }

    // Waits until at least `count` buffers have arrived.
    bool wait_for(size_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, kPatience, [&] { return sizes_.size() >= count; });
    }

    size_t count() {
        std::lock_guard lock(mutex_);
        return sizes_.size();
    }
    std::vector<int> sizes() {
        std::lock_guard lock(mutex_);
        return sizes_;
    }
    std::vector<unsigned char> bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    bool all_on_one_other_thread() {
        std::lock_guard lock(mutex_);
        return !sizes_.empty() && !mixed_threads_ && thread_ != std::this_thread::get_id();
    }

    // When set, each delivery holds the sound thread for a moment, so that
    // a close that does not wait for a running callback is caught.
    std::atomic<bool> slow{false};
    // Set by the test once close has returned; a delivery after it counts.
    std::atomic<bool> closed{false};
    std::atomic<int> after_close{0};
    std::atomic<bool> inside{false};

private:
    void add(const unsigned char* data, int bytes) {
        inside = true;
        if (closed) {
            ++after_close;
        }
        if (slow) {
            std::this_thread::sleep_for(5ms);
        }
        {
            std::lock_guard lock(mutex_);
            if (sizes_.empty()) {
                thread_ = std::this_thread::get_id();
            } else if (thread_ != std::this_thread::get_id()) {
                mixed_threads_ = true;
            }
            sizes_.push_back(bytes);
            bytes_.insert(bytes_.end(), data, data + bytes);
        }
        arrived_.notify_all();
        inside = false;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<int> sizes_;
    std::vector<unsigned char> bytes_;
    std::thread::id thread_;
    bool mixed_threads_ = false;
};

// Test names from the table's own `name` column.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& test) {
    return test.param.name;
}

int frame_bytes(const PcmFormat& format) {
    return format.channels * format.bits / 8;
}

// ---------------------------------------------------------------------------
// What is recorded

struct SineCase {
    const char* name;
    friend void PrintTo(const SineCase& c, std::ostream* out) { *out << c.name; }
    PcmFormat format;
    int buffer_bytes;
};

class CaptureFromSine : public ::testing::TestWithParam<SineCase> {};

// Exactly buffer_bytes per callback, on the sound thread, and the audio is
// the source's 1000 Hz tone in the requested format on every channel.
TEST_P(CaptureFromSine, DeliversWholeBuffersOfTheTone) {
    const SineCase& c = GetParam();
    const int bytes_per_second = c.format.rate * frame_bytes(c.format);
    const size_t wanted = static_cast<size_t>(bytes_per_second / 2 / c.buffer_bytes + 2);

    Collector collector;
    PulseCapture capture("sine");
    ASSERT_EQ(capture.open(c.format, c.buffer_bytes, Collector::on_buffer, &collector),
              OpenResult::kOk);
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(collector.wait_for(wanted));
    capture.close();

    const std::vector<int> sizes = collector.sizes();
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(sizes[i], c.buffer_bytes) << "buffer " << i;
    }
    EXPECT_TRUE(collector.all_on_one_other_thread());

    const std::vector<unsigned char> pcm = collector.bytes();
    const std::vector<double> candidates{250, 500, 750, 900, 1000, 1100, 1500, 2000, 3000};
    for (int channel = 0; channel < c.format.channels; ++channel) {
        const std::vector<double> samples = channel_samples(pcm, c.format, channel);
        EXPECT_EQ(strongest_of(samples, c.format.rate, candidates), 1000.0)
            << "channel " << channel;
        EXPECT_GT(test::rms(samples), 0.05) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureFromSine,
    ::testing::Values(SineCase{"Rate8000U8Mono", {8000, 1, 8}, 3072},
                      SineCase{"Rate44100S16Stereo", {44100, 2, 16}, 4096},
                      SineCase{"Rate11025U8Stereo", {11025, 2, 8}, 1024},
                      SineCase{"Rate22050S16MonoOddFragments", {22050, 1, 16}, 1026}),
    case_name<SineCase>);

// What is played into the null sink comes back from its monitor.
TEST(CaptureFromMonitor, RecordsWhatIsPlayed) {
    const PcmFormat format{44100, 2, 16};
    const std::string wav = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/tone440.wav";
    test::write_tone_wav(wav, 44100, 440.0, 1.0, 0.5);

    Collector collector;
    PulseCapture capture("spk.monitor");
    ASSERT_EQ(capture.open(format, 4096, Collector::on_buffer, &collector), OpenResult::kOk);
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(collector.wait_for(1));
    const test::CommandResult played = test::run("paplay --device=spk '" + wav + "' 2>&1");
    ASSERT_EQ(played.status, 0) << played.output;
    // The monitor lags the sink by its latency; keep recording a little.
    ASSERT_TRUE(collector.wait_for(collector.count() + 20));
    capture.close();

    const std::vector<unsigned char> pcm = collector.bytes();
    const std::vector<double> candidates{220, 330, 440, 550, 660, 880, 1000};
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<double> samples = channel_samples(pcm, format, channel);
        EXPECT_EQ(strongest_of(samples, format.rate, candidates), 440.0) << "channel " << channel;
    }
}

// ---------------------------------------------------------------------------
// Opening

TEST(CaptureOpen, NamedSourceThatDoesNotExist) {
    Collector collector;
    PulseCapture capture("no_such_source");
    EXPECT_EQ(capture.open({8000, 1, 8}, 1024, Collector::on_buffer, &collector),
              OpenResult::kNoSource);
    EXPECT_FALSE(capture.start());
    capture.close();
}

TEST(CaptureOpen, NoServerAnswers) {
    test::ScopedEnv nowhere("PULSE_SERVER", "unix:/nonexistent/vexa-no-server/native");
    Collector collector;
    PulseCapture capture("sine");
    EXPECT_EQ(capture.open({8000, 1, 8}, 1024, Collector::on_buffer, &collector),
              OpenResult::kNoServer);
    EXPECT_FALSE(capture.start());
    capture.stop();
    capture.close();
}

TEST(CaptureOpen, DefaultSourceWhenNoneNamed) {
    // The test server's default source is "sine".
    Collector collector;
    PulseCapture capture;
    const PcmFormat format{8000, 1, 16};
    ASSERT_EQ(capture.open(format, 1600, Collector::on_buffer, &collector), OpenResult::kOk);
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(collector.wait_for(4));
    capture.close();
    EXPECT_EQ(strongest_of(channel_samples(collector.bytes(), format, 0), 8000, {500, 1000, 2000}),
              1000.0);
}

struct BadOpen {
    const char* name;
    friend void PrintTo(const BadOpen& c, std::ostream* out) { *out << c.name; }
    PcmFormat format;
    int buffer_bytes;
    bool with_callback;
};

class CaptureOpenRefused : public ::testing::TestWithParam<BadOpen> {};

TEST_P(CaptureOpenRefused, ArgumentsOutsideTheContract) {
    const BadOpen& c = GetParam();
    Collector collector;
    PulseCapture capture("sine");
    EXPECT_EQ(capture.open(c.format, c.buffer_bytes,
                           c.with_callback ? Collector::on_buffer : nullptr, &collector),
              OpenResult::kFormatRefused);
    EXPECT_FALSE(capture.start());
    capture.close();
    EXPECT_EQ(collector.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Arguments, CaptureOpenRefused,
                         ::testing::Values(BadOpen{"RateBelow300", {299, 1, 8}, 1024, true},
                                           BadOpen{"RateAbove48000", {48001, 1, 8}, 1024, true},
                                           BadOpen{"ThreeChannels", {8000, 3, 8}, 1026, true},
                                           BadOpen{"TwelveBits", {8000, 1, 12}, 1024, true},
                                           BadOpen{"NoBytes", {8000, 1, 8}, 0, true},
                                           BadOpen{"NegativeBytes", {8000, 1, 8}, -4, true},
                                           BadOpen{"PartFrame", {8000, 2, 16}, 1026, true},
                                           BadOpen{"NoCallback", {8000, 1, 8}, 1024, false}),
                         case_name<BadOpen>);

// ---------------------------------------------------------------------------
// stop, reset, close

const PcmFormat kFast{44100, 2, 16};  // 1024-byte buffers fill every 5.8 ms
constexpr int kFastBytes = 1024;

// Every delivery is a whole number of frames and no more than a buffer.
void expect_sane_sizes(const std::vector<int>& sizes, const PcmFormat& format, int buffer_bytes) {
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_GT(sizes[i], 0) << "delivery " << i;
        EXPECT_LE(sizes[i], buffer_bytes) << "delivery " << i;
        EXPECT_EQ(sizes[i] % frame_bytes(format), 0) << "delivery " << i;
    }
}

// stop hands over what was received before it returns: full buffers while
// running, then at most one short buffer per stop, and nothing while
// stopped. Over a few stops in the middle of a buffer a short one shows up.
TEST(CaptureStop, HandsOverThePartBufferAndThenIsQuiet) {
    const PcmFormat format{8000, 1, 8};
    const int buffer_bytes = 3072;  // 384 ms of sound
    Collector collector;
    PulseCapture capture("sine");
    ASSERT_EQ(capture.open(format, buffer_bytes, Collector::on_buffer, &collector),
              OpenResult::kOk);

    int short_buffers = 0;
    for (int cycle = 0; cycle < 5 && short_buffers == 0; ++cycle) {
        const size_t before = collector.count();
        ASSERT_TRUE(capture.start());
        ASSERT_TRUE(collector.wait_for(before + 1));
        std::this_thread::sleep_for(150ms);  // well into the next buffer
        capture.stop();
        const std::vector<int> sizes = collector.sizes();
        for (size_t i = before; i + 1 < sizes.size(); ++i) {
            EXPECT_EQ(sizes[i], buffer_bytes) << "cycle " << cycle << " delivery " << i;
        }
        if (sizes.back() < buffer_bytes) {
            ++short_buffers;
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(collector.count(), sizes.size()) << "a delivery while stopped, cycle " << cycle;
        capture.stop();  // a second stop hands over nothing more
        EXPECT_EQ(collector.count(), sizes.size()) << "cycle " << cycle;
    }
    EXPECT_GT(short_buffers, 0);
    capture.close();
    expect_sane_sizes(collector.sizes(), format, buffer_bytes);
    EXPECT_TRUE(collector.all_on_one_other_thread());
}

// reset drops the part buffer instead of delivering it; after a new start
// the buffers are whole again.
TEST(CaptureReset, DropsThePartBuffer) {
    const PcmFormat format{8000, 1, 8};
    const int buffer_bytes = 3072;
    Collector collector;
    PulseCapture capture("sine");
    ASSERT_EQ(capture.open(format, buffer_bytes, Collector::on_buffer, &collector),
              OpenResult::kOk);
    for (int cycle = 0; cycle < 2; ++cycle) {
        const size_t before = collector.count();
        ASSERT_TRUE(capture.start());
        ASSERT_TRUE(collector.wait_for(before + 1));
        std::this_thread::sleep_for(150ms);
        capture.reset();
        const size_t at_reset = collector.count();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(collector.count(), at_reset) << "a delivery after reset, cycle " << cycle;
    }
    capture.close();
    for (int size : collector.sizes()) {
        EXPECT_EQ(size, buffer_bytes);
    }
}

enum class Op { kOpen, kStart, kStartFails, kWait, kStop, kReset, kClose };

struct Sequence {
    const char* name;
    friend void PrintTo(const Sequence& c, std::ostream* out) { *out << c.name; }
    std::vector<Op> ops;
};

class CaptureSequence : public ::testing::TestWithParam<Sequence> {};

// Any order of calls, repeated calls included, is harmless; start succeeds
// exactly when the device is open.
TEST_P(CaptureSequence, AnyOrderIsHarmless) {
    Collector collector;
    PulseCapture capture("sine");
    int step = 0;
    for (Op op : GetParam().ops) {
        SCOPED_TRACE("step " + std::to_string(step++));
        switch (op) {
        case Op::kOpen:
            ASSERT_EQ(capture.open(kFast, kFastBytes, Collector::on_buffer, &collector),
                      OpenResult::kOk);
            break;
        case Op::kStart:
            EXPECT_TRUE(capture.start());
            break;
        case Op::kStartFails:
            EXPECT_FALSE(capture.start());
            break;
        case Op::kWait:
            EXPECT_TRUE(collector.wait_for(collector.count() + 2));
            break;
        case Op::kStop:
            capture.stop();
            break;
        case Op::kReset:
            capture.reset();
            break;
        case Op::kClose:
            capture.close();
            break;
        }
    }
    capture.close();
    expect_sane_sizes(collector.sizes(), kFast, kFastBytes);
}

using enum Op;
INSTANTIATE_TEST_SUITE_P(
    Orders, CaptureSequence,
    ::testing::Values(
        Sequence{"NeverOpened", {kStop, kReset, kClose, kStop, kClose, kStartFails}},
        Sequence{"OpenedNeverStarted", {kOpen, kStop, kReset, kStop, kReset, kClose, kClose}},
        Sequence{"ClosedThenEverything", {kOpen, kClose, kStartFails, kStop, kReset, kClose}},
        Sequence{"StopTwiceStartTwice",
                 {kOpen, kStart, kWait, kStop, kStop, kStart, kStart, kWait, kStop, kClose}},
        Sequence{"ResetWhileRunningThenStart",
                 {kOpen, kStart, kWait, kReset, kReset, kStart, kWait, kClose, kClose}},
        Sequence{"CloseWhileRunning", {kOpen, kStart, kWait, kClose, kStop, kReset, kStartFails}},
        Sequence{"ReopenWhileRunning", {kOpen, kStart, kWait, kOpen, kStart, kWait, kReset, kStop}},
        Sequence{"StopResetStop", {kOpen, kStart, kWait, kStop, kReset, kStop, kStart, kWait}},
        Sequence{"DestroyedWhileRunning", {kOpen, kStart, kWait}}),
    case_name<Sequence>);

// close waits for a callback in progress, and none starts after it.
TEST(CaptureClose, NoCallbackAfterItReturns) {
    Collector collector;
    collector.slow = true;  // a callback is likely running when close is called
    PulseCapture capture("sine");
    ASSERT_EQ(capture.open(kFast, kFastBytes, Collector::on_buffer, &collector), OpenResult::kOk);
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(collector.wait_for(3));
    capture.close();
    EXPECT_FALSE(collector.inside);
    collector.closed = true;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(collector.after_close, 0);
}

// The destructor closes like close does.
TEST(CaptureClose, DestructorWaitsToo) {
    Collector collector;
    collector.slow = true;
    {
        PulseCapture capture("sine");
        ASSERT_EQ(capture.open(kFast, kFastBytes, Collector::on_buffer, &collector),
                  OpenResult::kOk);
        ASSERT_TRUE(capture.start());
        ASSERT_TRUE(collector.wait_for(3));
    }
    EXPECT_FALSE(collector.inside);
    collector.closed = true;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(collector.after_close, 0);
}

// ---------------------------------------------------------------------------
// Losses: capture that ends by itself

// What the lost callback reports, with the number of deliveries the
// collector had seen when it was called.
class LossLog {
public:
    explicit LossLog(Collector& collector) : collector_(collector) {}

    static void on_lost(void* self, DeviceLoss why) { static_cast<LossLog*>(self)->add(why); }

    bool wait_for(size_t count, std::chrono::seconds patience) {
        std::unique_lock lock(mutex_);
        return reported_.wait_for(lock, patience, [&] { return reasons_.size() >= count; });
    }
    std::vector<DeviceLoss> reasons() {
        std::lock_guard lock(mutex_);
        return reasons_;
    }
    size_t deliveries_at_last_loss() {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    bool on_other_thread() {
        std::lock_guard lock(mutex_);
        return thread_ != std::thread::id() && thread_ != std::this_thread::get_id();
    }

private:
    void add(DeviceLoss why) {
        const size_t deliveries = collector_.count();
        {
            std::lock_guard lock(mutex_);
            reasons_.push_back(why);
            deliveries_ = deliveries;
            thread_ = std::this_thread::get_id();
        }
        reported_.notify_all();
    }

    Collector& collector_;
    std::mutex mutex_;
    std::condition_variable reported_;
    std::vector<DeviceLoss> reasons_;
    size_t deliveries_ = 0;
    std::thread::id thread_;
};

// The loss is reported promptly; this bound only keeps a fault from hanging
// the run.
constexpr auto kLossPatience = 5s;

// Ends the one record stream on the server PULSE_SERVER names, as the
// server does when someone asks it to; its source stays.
bool kill_the_stream() {
    const test::CommandResult listed = test::run("pactl list short source-outputs");
    const std::string index = listed.output.substr(0, listed.output.find_first_of(" \t\n"));
    return !index.empty() &&
           test::server_command("kill-source-output " + index).status == 0;
}

enum class Trigger {
    kUnloadSourceModule,  // the recorded source is removed
    kKillStream,          // the server ends the stream; the source stays
    kServerExits,         // `pactl exit`
    kServerKilled,        // SIGKILL, as a crash
};

struct LossCase {
    const char* name;
    friend void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }
    bool record_default;  // record from the default source (set to the extra one)
    Trigger trigger;
    DeviceLoss expected;
};

class CaptureLoss : public ::testing::TestWithParam<LossCase> {};

// Mid-recording, on a server of the test's own: the lost callback comes once,
// on the sound thread, with the reason; everything delivered came before it
// and came from the source recorded (pinned, never moved to the sine
// source); afterwards the capture is dead and stop, reset and close return.
TEST_P(CaptureLoss, ReportedOnceAfterTheDataAndNothingHangs) {
    const LossCase& c = GetParam();
    test::TestServer server;
    const std::string failure =
        server.start(std::string(std::getenv("HOME")) + "/loss-" + c.name);
    ASSERT_TRUE(failure.empty()) << failure;
    test::ScopedEnv to_server("PULSE_SERVER", server.address());
    const test::CommandResult loaded = test::run(
        "pactl load-module module-sine-source source_name=extra rate=8000 frequency=440");
    ASSERT_EQ(loaded.status, 0);
    if (c.record_default) {
        ASSERT_EQ(test::run("pactl set-default-source extra").status, 0);
    }

    const PcmFormat format{8000, 1, 16};
    const int buffer_bytes = 800;  // 50 ms
    Collector collector;
    LossLog losses(collector);
    PulseCapture capture(c.record_default ? "" : "extra");
    capture.set_lost_callback(LossLog::on_lost, &losses);
    ASSERT_EQ(capture.open(format, buffer_bytes, Collector::on_buffer, &collector),
              OpenResult::kOk);
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(collector.wait_for(4));

    switch (c.trigger) {
    case Trigger::kUnloadSourceModule:
        ASSERT_EQ(test::run("pactl unload-module " + loaded.output).status, 0);
        break;
    case Trigger::kKillStream:
        ASSERT_TRUE(kill_the_stream());
        break;
    case Trigger::kServerExits:
        test::run("pactl exit");
        break;
    case Trigger::kServerKilled:
        server.kill_now();
        break;
    }
    ASSERT_TRUE(losses.wait_for(1, kLossPatience)) << "no loss reported";
    EXPECT_EQ(losses.reasons(), std::vector<DeviceLoss>{c.expected});
    EXPECT_TRUE(losses.on_other_thread());
    EXPECT_FALSE(capture.alive());
    EXPECT_FALSE(capture.start());

    capture.stop();
    capture.reset();
    capture.stop();
    capture.close();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(losses.reasons().size(), 1u);
    EXPECT_EQ(collector.count(), losses.deliveries_at_last_loss()) << "a delivery after the loss";
    expect_sane_sizes(collector.sizes(), format, buffer_bytes);
    EXPECT_EQ(strongest_of(channel_samples(collector.bytes(), format, 0), format.rate, {440, 1000}),
              440.0);
}

using enum Trigger;
INSTANTIATE_TEST_SUITE_P(
    Reasons, CaptureLoss,
    ::testing::Values(
        LossCase{"SourceRemoved", false, kUnloadSourceModule, DeviceLoss::kSourceGone},
        LossCase{"DefaultSourceRemoved", true, kUnloadSourceModule, DeviceLoss::kSourceGone},
        LossCase{"StreamKilled", false, kKillStream, DeviceLoss::kStreamFailed},
        LossCase{"ServerExits", false, kServerExits, DeviceLoss::kServerGone},
        LossCase{"DefaultSourceServerExits", true, kServerExits, DeviceLoss::kServerGone},
        LossCase{"ServerKilled", false, kServerKilled, DeviceLoss::kServerGone}),
    case_name<LossCase>);

// A server that hangs (stopped, not gone): opening on it fails in bounded
// time as without a server, and a recording it stops feeding can still be
// stopped and closed, keeping what was delivered before.
TEST(CaptureHungServer, OpenFailsAndStopReturns) {
    test::TestServer server;
    const std::string failure = server.start(std::string(std::getenv("HOME")) + "/hung-capture");
    ASSERT_TRUE(failure.empty()) << failure;
    test::ScopedEnv to_server("PULSE_SERVER", server.address());

    Collector collector;
    PulseCapture recording("sine");
    ASSERT_EQ(recording.open(kFast, kFastBytes, Collector::on_buffer, &collector),
              OpenResult::kOk);
    ASSERT_TRUE(recording.start());
    ASSERT_TRUE(collector.wait_for(4));

    server.freeze();
    PulseCapture late("sine");
    EXPECT_EQ(late.open(kFast, kFastBytes, Collector::on_buffer, &collector),
              OpenResult::kNoServer);
    late.close();

    recording.stop();
    const size_t delivered = collector.count();
    EXPECT_GE(delivered, 4u);
    recording.close();
    EXPECT_EQ(collector.count(), delivered);
    expect_sane_sizes(collector.sizes(), kFast, kFastBytes);
    server.thaw();
}

// Once per open: after close and a new open, the next loss is reported
// again; a capture that is closed before anything goes wrong reports none.
// (No waiting for sound after a reopen: the sine source sleeps for up to two
// seconds once its only stream has been killed.)
TEST(CaptureLossOnce, EachOpenReportsItsOwnLoss) {
    Collector collector;
    LossLog losses(collector);
    PulseCapture capture("sine");
    capture.set_lost_callback(LossLog::on_lost, &losses);
    for (size_t open = 1; open <= 2; ++open) {
        SCOPED_TRACE("open " + std::to_string(open));
        ASSERT_EQ(capture.open(kFast, kFastBytes, Collector::on_buffer, &collector),
                  OpenResult::kOk);
        ASSERT_TRUE(capture.start());
        ASSERT_TRUE(kill_the_stream());
        ASSERT_TRUE(losses.wait_for(open, kLossPatience));
        capture.close();
    }
    ASSERT_EQ(capture.open(kFast, kFastBytes, Collector::on_buffer, &collector), OpenResult::kOk);
    ASSERT_TRUE(capture.start());
    capture.close();
    EXPECT_EQ(losses.reasons(), (std::vector<DeviceLoss>{DeviceLoss::kStreamFailed,
                                                         DeviceLoss::kStreamFailed}));
}

// A moved-to capture keeps recording into the same callback and reports
// its loss through the lost callback it took along, also once the
// moved-from object is gone; the moved-from one is inert.
TEST(CaptureMove, MovedCaptureKeepsRecording) {
    Collector collector;
    LossLog losses(collector);
    auto first = std::make_unique<PulseCapture>("sine");
    first->set_lost_callback(LossLog::on_lost, &losses);
    ASSERT_EQ(first->open(kFast, kFastBytes, Collector::on_buffer, &collector), OpenResult::kOk);
    PulseCapture second = std::move(*first);
    EXPECT_FALSE(first->start());  // NOLINT(bugprone-use-after-move): inert by contract
    first->stop();
    first->close();
    first.reset();
    ASSERT_TRUE(second.start());
    EXPECT_TRUE(collector.wait_for(2));
    ASSERT_TRUE(kill_the_stream());
    EXPECT_TRUE(losses.wait_for(1, kLossPatience));
    second.close();
}

}  // namespace
}  // namespace vexa::sound

// The capture session driven by a fake device: the take, the byte counter,
// the ring, pause, the noise filter, a slow or failing take, the size limit,
// a lost device, and the threads sharing the session.
#include "allocation_counter.h"
#include "capture_session.h"
#include "fake_device.h"
#include "session.h"
#include "take_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace vexa::capture;
using vexa::sound::DeviceLoss;
using vexa::sound::OpenResult;
using vexa::test::FakeDevice;
using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 131 + seed * 17) % 251);
    return b;
}

CaptureSettings format(int rate, int channels, int bits) {
    CaptureSettings s;
    s.rate = rate;
    s.channels = channels;
    s.bits = bits;
    return s;
}

// A take in memory that can be held (its appends wait until it is let go)
// or stall once, and that notes every checkpoint with what it held then.
class MemorySink : public TakeSink {
public:
    std::chrono::milliseconds first_stall{0};

    size_t append(const unsigned char* data, size_t bytes) override {
        {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return !held_; });
        }
        if (appends_.fetch_add(1) == 0 && first_stall > 0ms) std::this_thread::sleep_for(first_stall);
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), data, data + bytes);
        return bytes;
    }
    void checkpoint(uint64_t bytes_in_take) override {
        std::lock_guard lock(mutex_);
        checkpoints_.push_back({bytes_in_take, bytes_.size()});
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void let_go() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    int appends() const { return appends_.load(); }
    Bytes bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    struct Checkpoint {
        uint64_t told;  // what the session said the take holds
        size_t held;    // what it held
    };
    std::vector<Checkpoint> checkpoints() {
        std::lock_guard lock(mutex_);
        return checkpoints_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::atomic<int> appends_{0};
    Bytes bytes_;
    std::vector<Checkpoint> checkpoints_;
};

// Takes every filled ring slot, as the display thread does.
Bytes drain_ring() {
    Bytes all;
    for (;;) {
        const int r = g_ringRead.load();
        const int n = g_ring[r].length.load(std::memory_order_acquire);
        if (n <= 0) return all;
        all.insert(all.end(), g_ring[r].data, g_ring[r].data + n);
        g_ring[r].length.store(0, std::memory_order_release);
        g_ringRead.store((r + 1) % kRingSlots);
    }
}

// Waits (bounded) until `done` holds.
template <typename Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A session on a fake device, recording into a take file in a private
// temporary folder or into a MemorySink.
class CaptureSessionTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("capture_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        take_path_ = (dir_ / "take.dat").string();
        ASSERT_TRUE(file_.create(take_path_));
    }
    void TearDown() override {
        session_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Opens a session on a new fake device; `sink` defaults to the take file.
    void open(const CaptureSettings& settings, TakeSink* sink = nullptr, bool expect_open = true) {
        auto device = std::make_unique<FakeDevice>();
        device_ = device.get();
        session_ = std::make_unique<CaptureSession>(std::move(device), sink ? *sink : file_, settings);
        session_->set_stop_notifier([this] { notified_.fetch_add(1); });
        if (expect_open) {
            ASSERT_EQ(session_->open(), 0);
        }
    }
    // Delivers `count` buffers of the session's size; returns what was sent.
    Bytes deliver(int count, unsigned seed = 0) {
        Bytes sent;
        for (int i = 0; i < count; ++i) {
            const Bytes b = pattern(static_cast<size_t>(g_bufferSize), seed + static_cast<unsigned>(i));
            device_->deliver(b.data(), static_cast<int>(b.size()));
            sent.insert(sent.end(), b.begin(), b.end());
        }
        return sent;
    }

    std::filesystem::path dir_;
    std::string take_path_;
    TakeFile file_;
    FakeDevice* device_ = nullptr;
    std::unique_ptr<CaptureSession> session_;
    std::atomic<int> notified_{0};
};

TEST(CaptureSizes, BufferRuleAndQueue) {
    struct Case {
        int rate, bits, channels, mode, bytes;
    } cases[] = {{8000, 8, 1, 0, 3072},  {44100, 16, 2, 0, 4096}, {6000, 8, 1, 0, 2048},
                 {300, 8, 1, 0, 1024},   {11025, 8, 1, 0, 4096},  {8000, 16, 2, 1, 4096},
                 {22050, 8, 1, 0, 4096}, {16000, 8, 1, 0, 4096}, {10240, 8, 1, 0, 4096},
                 {48000, 16, 2, 0, 4096}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rate << "/" << k.bits << "/" << k.channels << " mode " << k.mode);
        EXPECT_EQ(capture_buffer_size(k.rate, k.bits, k.channels, k.mode), k.bytes);
        // The queue holds at least eight seconds, in whole writer batches of
        // whole buffers.
        const size_t batch = take_batch_bytes(k.rate, k.bits, k.channels, k.bytes);
        const size_t queue = take_queue_bytes(k.rate, k.bits, k.channels, k.bytes);
        EXPECT_EQ(batch % static_cast<size_t>(k.bytes), 0u);
        EXPECT_EQ(queue % batch, 0u);
        EXPECT_GE(queue, static_cast<size_t>(k.rate) * k.bits * k.channels);
    }
}

// The take and the ring get every buffer, including what the device hands
// over at stop; the counter follows the recording and equals the take once
// finished.
TEST_F(CaptureSessionTest, TakeAndRingHoldWhatWasCaptured) {
    open(format(44100, 2, 16));
    EXPECT_EQ(device_->format.rate, 44100);
    EXPECT_EQ(device_->buffer_bytes, 4096);
    EXPECT_TRUE(g_recording.load());
    device_->held_at_stop = pattern(1000, 99);
    Bytes delivered = deliver(10);
    EXPECT_EQ(session_->captured_bytes(), delivered.size());
    const Bytes shown = drain_ring();
    EXPECT_EQ(g_ringSkipped.load(), 0u);
    session_->finish();
    delivered.insert(delivered.end(), device_->held_at_stop.begin(), device_->held_at_stop.end());
    EXPECT_FALSE(g_recording.load());
    EXPECT_EQ(read_file(take_path_), delivered);
    EXPECT_EQ(g_capturedBytes.load(), delivered.size());
    EXPECT_EQ(session_->captured_bytes(), delivered.size());
    EXPECT_EQ(shown, Bytes(delivered.begin(), delivered.begin() + 10 * 4096));
    EXPECT_EQ(session_->stop_reason(), CaptureStop::kNone);
    EXPECT_EQ(notified_.load(), 0);
    EXPECT_EQ(device_->closes, 1);
    session_->finish();  // again: nothing happens
    EXPECT_EQ(device_->closes, 1);
}

// Pausing drops buffers without a mark; an empty buffer is ignored and
// capture goes on after it.
TEST_F(CaptureSessionTest, PauseAndEmptyBuffers) {
    open(format(8000, 1, 8));
    Bytes expected = deliver(1, 1);
    session_->set_paused(true);
    deliver(1, 2);
    EXPECT_EQ(g_capturedBytes.load(), 3072u);
    session_->set_paused(false);
    device_->deliver(expected.data(), 0);
    const Bytes after = deliver(1, 3);
    expected.insert(expected.end(), after.begin(), after.end());
    session_->finish();
    EXPECT_EQ(read_file(take_path_), expected);
    EXPECT_EQ(g_capturedBytes.load(), expected.size());
}

// A display that falls behind loses ring slots, the take nothing.
TEST_F(CaptureSessionTest, SlowDisplayLosesSlotsNotTake) {
    open(format(8000, 1, 8));
    const Bytes delivered = deliver(40);
    EXPECT_EQ(g_ringSkipped.load(), 40u - kRingSlots);
    const Bytes shown = drain_ring();
    session_->finish();
    EXPECT_EQ(read_file(take_path_), delivered);
    EXPECT_EQ(shown.size(), static_cast<size_t>(kRingSlots) * 3072);  // the first 16, unread, were kept
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), delivered.begin()));
}

// With the filter off the take is the device's sound unchanged; with it on,
// a 50 Hz hum loses most of its level.
TEST_F(CaptureSessionTest, NoiseFilterOnAndOff) {
    Bytes hum;
    for (int i = 0; i < 16000; ++i) {  // two seconds of a 50 Hz hum at half scale
        const int v = static_cast<int>(std::lround(16000.0 * std::sin(2 * 3.141592653589793 * 50.0 * i / 8000)));
        hum.push_back(static_cast<unsigned char>(v & 0xff));
        hum.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
    }
    auto rms = [](const Bytes& b, size_t from) {
        double sum = 0;
        size_t n = 0;
        for (size_t i = from; i + 1 < b.size(); i += 2, ++n) {
            const double v = static_cast<int16_t>(b[i] | (b[i + 1] << 8));
            sum += v * v;
        }
        return std::sqrt(sum / static_cast<double>(n));
    };
    for (const bool filter : {false, true}) {
        SCOPED_TRACE(filter ? "filter on" : "filter off");
        ASSERT_TRUE(file_.create(take_path_));
        CaptureSettings settings = format(8000, 1, 16);
        settings.filter_on = filter;
        settings.low_pass_cut = 3200;
        settings.high_pass_cut = 300;
        open(settings);
        for (size_t off = 0; off < hum.size(); off += 3072)
            device_->deliver(hum.data() + off, static_cast<int>(std::min<size_t>(3072, hum.size() - off)));
        session_->finish();
        const Bytes take = read_file(take_path_);
        ASSERT_EQ(take.size(), hum.size());
        if (filter) {
            EXPECT_LT(20 * std::log10(rms(take, 16000) / rms(hum, 16000)), -25.0);
        } else {
            EXPECT_EQ(take, hum);
        }
    }
}

// A full disk or a file size limit ends the recording by itself: what was
// written stays, the counter equals the file, and the reason is reported.
// At 44100 Hz stereo the writer appends ten buffers at a time, and the
// append that fails is cut short at the limit.
TEST_F(CaptureSessionTest, WriteFailureEndsTheRecording) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    struct Case {
        int rate, channels, bits, buffers;
        rlim_t limit;
    } cases[] = {{8000, 1, 8, 6, 10000}, {44100, 2, 16, 30, 50000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        ASSERT_TRUE(file_.create(take_path_));
        notified_ = 0;
        open(format(k.rate, k.channels, k.bits));
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = k.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        deliver(k.buffers);
        const bool ended = eventually([&] { return session_->stop_reason() != CaptureStop::kNone; });
        session_->finish();
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
        ASSERT_TRUE(ended);
        EXPECT_EQ(session_->stop_reason(), CaptureStop::kWriteFailed);
        EXPECT_EQ(g_captureStop.load(), static_cast<int32_t>(CaptureStop::kWriteFailed));
        EXPECT_EQ(session_->error_number(), EFBIG);
        EXPECT_EQ(g_captureErrno.load(), EFBIG);
        EXPECT_EQ(notified_.load(), 1);
        EXPECT_EQ(g_capturedBytes.load(), k.limit);
        EXPECT_EQ(std::filesystem::file_size(take_path_), k.limit);
    }
}

// A take that stalls for two seconds while the device delivers in real time
// loses nothing, and the take is brought up to date on disk while recording
// and once at the end, each time with what it holds.
TEST_F(CaptureSessionTest, TakeStallingTwoSecondsLosesNothing) {
    MemorySink sink;
    sink.first_stall = 2000ms;
    open(format(44100, 2, 16), &sink);
    const int buffers = 108;  // 2.5 s
    const auto buffer_time = std::chrono::microseconds(1'000'000 * 1024 / 44100);
    Bytes sent;
    std::thread sound([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < buffers; ++i) {
            std::this_thread::sleep_until(start + i * buffer_time);
            const Bytes b = pattern(4096, static_cast<unsigned>(i));
            device_->deliver(b.data(), 4096);
            sent.insert(sent.end(), b.begin(), b.end());
        }
    });
    sound.join();
    EXPECT_EQ(session_->stop_reason(), CaptureStop::kNone);
    EXPECT_EQ(g_capturedBytes.load(), sent.size());
    session_->finish();
    EXPECT_EQ(session_->stop_reason(), CaptureStop::kNone);
    EXPECT_EQ(sink.bytes(), sent);
    EXPECT_EQ(g_capturedBytes.load(), sent.size());
    const auto checkpoints = sink.checkpoints();
    ASSERT_GE(checkpoints.size(), 2u);
    for (const auto& c : checkpoints) EXPECT_EQ(c.told, c.held);
    EXPECT_EQ(checkpoints.back().told, sent.size());
}

// A take that stalls for longer than the queue holds ends the recording by
// itself; what was queued until then reaches the take, in order, whole
// buffers only, and nothing after it.
TEST_F(CaptureSessionTest, StallLongerThanTheQueueEndsTheRecording) {
    MemorySink sink;
    sink.hold();
    open(format(8000, 1, 8), &sink);
    const size_t queue = take_queue_bytes(8000, 8, 1, 3072);
    Bytes sent;
    int buffers = 0;
    while (session_->stop_reason() == CaptureStop::kNone && buffers < 1000) {
        const Bytes b = deliver(1, static_cast<unsigned>(buffers++));
        sent.insert(sent.end(), b.begin(), b.end());
    }
    EXPECT_EQ(session_->stop_reason(), CaptureStop::kQueueOverrun);
    EXPECT_EQ(notified_.load(), 1);
    const uint64_t kept = g_capturedBytes.load();
    EXPECT_GE(kept, 8u * 8000);  // at least eight seconds
    EXPECT_LE(kept, queue);
    EXPECT_EQ(kept % 3072, 0u);
    deliver(3, 7);  // after the end: dropped
    EXPECT_EQ(g_capturedBytes.load(), kept);
    sink.let_go();
    session_->finish();
    EXPECT_EQ(sink.bytes(), Bytes(sent.begin(), sent.begin() + static_cast<long>(kept)));
    EXPECT_EQ(g_capturedBytes.load(), kept);
    EXPECT_EQ(notified_.load(), 1);
}

// A take ends just before it would outgrow what the sink can hold, in whole
// frames.
TEST_F(CaptureSessionTest, TakeEndsAtItsLargestSize) {
    CaptureSettings settings = format(44100, 2, 16);
    settings.max_take_bytes = 3 * 4096 + 102;
    open(settings);
    deliver(5);
    EXPECT_EQ(session_->stop_reason(), CaptureStop::kTakeFull);
    session_->finish();
    EXPECT_EQ(std::filesystem::file_size(take_path_), 3u * 4096 + 100);
    EXPECT_EQ(g_capturedBytes.load(), 3u * 4096 + 100);
    EXPECT_EQ(notified_.load(), 1);
}

// A lost device ends the recording with its reason and wakes the owner
// once; what came before is kept and finish returns.
TEST_F(CaptureSessionTest, DeviceLossEndsTheRecording) {
    struct Case {
        DeviceLoss loss;
        CaptureStop stop;
    } cases[] = {{DeviceLoss::kSourceGone, CaptureStop::kSourceGone},
                 {DeviceLoss::kServerGone, CaptureStop::kServerGone},
                 {DeviceLoss::kStreamFailed, CaptureStop::kStreamFailed}};
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.stop));
        MemorySink sink;
        notified_ = 0;
        open(format(8000, 1, 16), &sink);
        const Bytes before = deliver(4);
        std::thread sound([&] { device_->lose(k.loss); });
        sound.join();
        EXPECT_EQ(session_->stop_reason(), k.stop);
        EXPECT_EQ(g_captureStop.load(), static_cast<int32_t>(k.stop));
        EXPECT_EQ(notified_.load(), 1);
        session_->finish();
        EXPECT_EQ(sink.bytes(), before);
        EXPECT_EQ(g_capturedBytes.load(), before.size());
        EXPECT_EQ(device_->closes, 1);
        session_.reset();
    }
}

TEST_F(CaptureSessionTest, OpenFailures) {
    struct Case {
        const char* what;
        CaptureSettings settings;
        OpenResult refuse;
        int code;
        OpenResult result;
    } cases[] = {
        {"device refuses", format(8000, 1, 8), OpenResult::kFormatRefused, -2, OpenResult::kFormatRefused},
        {"no source", format(8000, 1, 8), OpenResult::kNoSource, -2, OpenResult::kNoSource},
        {"no memory", format(8000, 1, 8), OpenResult::kNoMemory, -1, OpenResult::kNoMemory},
        {"rate", format(200, 1, 8), OpenResult::kOk, -2, OpenResult::kFormatRefused},
        {"bits", format(8000, 1, 24), OpenResult::kOk, -2, OpenResult::kFormatRefused},
        {"channels", format(8000, 3, 16), OpenResult::kOk, -2, OpenResult::kFormatRefused},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        open(k.settings, nullptr, false);
        device_->refuse_with = k.refuse;
        EXPECT_EQ(session_->open(), k.code);
        EXPECT_EQ(session_->open_result(), k.result);
        EXPECT_FALSE(g_recording.load());
        session_->finish();
        session_->finish();
        EXPECT_EQ(session_->open(), -2) << "a session opens once";
    }
    // Never opened, moved from: finishing and destroying are harmless.
    open(format(8000, 1, 8), nullptr, false);
    CaptureSession moved = std::move(*session_);
    session_->finish();
    moved.finish();
}

// The sound path (filter, queue, ring) allocates nothing.
TEST_F(CaptureSessionTest, SoundPathAllocatesNothing) {
    CaptureSettings settings = format(44100, 2, 16);
    settings.filter_on = true;
    open(settings);
    const Bytes b = pattern(4096, 5);
    vexa::test::start_counting_allocations();
    for (int i = 0; i < 50; ++i) device_->deliver(b.data(), 4096);
    EXPECT_EQ(vexa::test::stop_counting_allocations(), 0);
    EXPECT_EQ(g_capturedBytes.load(), 50u * 4096);
}

// The sound thread captures while a display thread reads the ring and the
// control thread ends the session: the take holds every buffer in order and
// the display sees whole buffers, in order (run under ThreadSanitizer too).
TEST_F(CaptureSessionTest, ThreadsShareTheSessionSafely) {
    open(format(8000, 1, 8));
    const int buffers = 80;  // 30 s of sound, well within the queue
    std::vector<Bytes> sent;
    for (int i = 0; i < buffers; ++i) sent.push_back(pattern(3072, static_cast<unsigned>(i)));
    std::atomic<bool> producing{true};
    std::vector<int> seen;  // index of each buffer the display saw
    std::thread display([&] {
        while (producing.load() || g_ring[g_ringRead.load()].length.load(std::memory_order_acquire) > 0) {
            const int r = g_ringRead.load();
            const int n = g_ring[r].length.load(std::memory_order_acquire);
            if (n <= 0) {
                std::this_thread::yield();
                continue;
            }
            const Bytes got(g_ring[r].data, g_ring[r].data + n);
            for (int i = seen.empty() ? 0 : seen.back() + 1; i < buffers; ++i)
                if (sent[static_cast<size_t>(i)] == got) {
                    seen.push_back(i);
                    break;
                }
            g_ring[r].length.store(0, std::memory_order_release);
            g_ringRead.store((r + 1) % kRingSlots);
        }
    });
    std::thread sound([&] {
        for (const Bytes& b : sent) device_->deliver(b.data(), 3072);
        producing = false;
    });
    sound.join();
    display.join();
    session_->finish();
    Bytes expected;
    for (const Bytes& b : sent) expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(read_file(take_path_), expected);
    EXPECT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// The display thread the session starts runs while recording and is joined
// before the ring is freed; finish() while the sound thread still delivers
// keeps everything delivered before the device closed.
TEST_F(CaptureSessionTest, DisplayThreadAndFinishWhileDelivering) {
    auto device = std::make_unique<FakeDevice>();
    device_ = device.get();
    CaptureSession session(std::move(device), file_, format(8000, 1, 8));
    std::atomic<int> slots_read{0};
    session.set_display([&] {
        return std::thread([&] {
            while (g_recording.load()) {
                const int r = g_ringRead.load();
                if (g_ring[r].length.load(std::memory_order_acquire) > 0) {
                    volatile unsigned char first = g_ring[r].data[0];
                    (void)first;
                    g_ring[r].length.store(0, std::memory_order_release);
                    g_ringRead.store((r + 1) % kRingSlots);
                    slots_read.fetch_add(1);
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    });
    ASSERT_EQ(session.open(), 0);
    std::atomic<bool> delivering{true};
    std::thread sound([&] {
        for (unsigned i = 0; delivering.load(); ++i) {
            const Bytes b = pattern(3072, i);
            device_->deliver(b.data(), 3072);
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(eventually([&] { return slots_read.load() > 3; }));
    session.finish();
    EXPECT_FALSE(g_recording.load());
    delivering = false;
    sound.join();
    EXPECT_EQ(std::filesystem::file_size(take_path_), g_capturedBytes.load());
    EXPECT_GT(g_capturedBytes.load(), 0u);
    EXPECT_EQ(g_capturedBytes.load() % 3072, 0u);
}

}  // namespace

// The capture engine driven by a fake device: the take file, the byte
// counter, the ring, pause, the noise filter, write failures and the WAV
// size limit.
#include "capture_engine.h"
#include "fake_device.h"
#include "noise_filter.h"
#include "session.h"
#include "take_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using namespace vexa::capture;
using vexa::test::FakeDevice;
using Bytes = std::vector<unsigned char>;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 131 + seed * 17) % 251);
    return b;
}

// A session on a fresh take file in a private temporary folder.
class CaptureEngineTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("capture_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        take_path_ = (dir_ / "take.dat").string();
        g_paused = false;
        g_filterOn = false;
        g_capturedBytes = 0;
    }
    void TearDown() override {
        end_session();
        release_ring();
        std::filesystem::remove_all(dir_);
    }

    void begin_session(int rate, int channels, int bits) {
        g_sampleRate = rate;
        g_channels = channels;
        g_bitsPerSample = bits;
        g_mode = 0;
        g_bufferSize = capture_buffer_size(rate, bits, channels, 0);
        g_capturedBytes = 0;
        ASSERT_TRUE(take_.create(take_path_));
        attach_take_file(&take_);
        g_recording = true;
        ASSERT_EQ(open_capture(device_), 0);
    }
    void end_session() {
        g_recording = false;
        detach_take_file();
        take_.close();
        stop_capture();
    }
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

    std::filesystem::path dir_;
    std::string take_path_;
    TakeFile take_;
    FakeDevice device_;
};

TEST(CaptureBufferSize, Rule) {
    struct Case {
        int rate, bits, channels, mode, bytes;
    } cases[] = {{8000, 8, 1, 0, 3072},  {44100, 16, 2, 0, 4096}, {6000, 8, 1, 0, 2048},
                 {300, 8, 1, 0, 1024},   {11025, 8, 1, 0, 4096},  {8000, 16, 2, 1, 4096},
                 {22050, 8, 1, 0, 4096}, {16000, 8, 1, 0, 4096}, {10240, 8, 1, 0, 4096}};
    for (const Case& k : cases)
        EXPECT_EQ(capture_buffer_size(k.rate, k.bits, k.channels, k.mode), k.bytes)
            << k.rate << "/" << k.bits << "/" << k.channels << " mode " << k.mode;
}

TEST_F(CaptureEngineTest, TakeFileAndRingHoldWhatWasCaptured) {
    begin_session(44100, 2, 16);
    EXPECT_EQ(device_.format.rate, 44100);
    EXPECT_EQ(device_.buffer_bytes, 4096);
    EXPECT_TRUE(device_.started);
    Bytes delivered;
    for (int i = 0; i < 10; ++i) {
        const Bytes b = pattern(4096, static_cast<unsigned>(i));
        device_.deliver(b.data(), 4096);
        delivered.insert(delivered.end(), b.begin(), b.end());
    }
    const Bytes shown = drain_ring();
    end_session();
    EXPECT_EQ(g_capturedBytes.load(), delivered.size());
    EXPECT_EQ(read_file(take_path_), delivered);
    EXPECT_EQ(shown, delivered);
}

// Pausing drops buffers without a mark; an empty buffer is ignored and
// capture goes on after it.
TEST_F(CaptureEngineTest, PauseAndEmptyBuffers) {
    begin_session(8000, 1, 8);
    const Bytes a = pattern(3072, 1), b = pattern(3072, 2), c = pattern(3072, 3);
    device_.deliver(a.data(), 3072);
    g_paused = true;
    device_.deliver(b.data(), 3072);
    EXPECT_EQ(g_capturedBytes.load(), 3072u);
    g_paused = false;
    device_.deliver(c.data(), 0);
    device_.deliver(c.data(), 3072);
    end_session();
    Bytes expected = a;
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(read_file(take_path_), expected);
    EXPECT_EQ(g_capturedBytes.load(), expected.size());
}

// A display that falls behind loses ring slots, the take file nothing.
TEST_F(CaptureEngineTest, SlowDisplayLosesSlotsNotTake) {
    begin_session(8000, 1, 8);
    Bytes delivered;
    for (int i = 0; i < 40; ++i) {
        const Bytes b = pattern(3072, static_cast<unsigned>(i));
        device_.deliver(b.data(), 3072);
        delivered.insert(delivered.end(), b.begin(), b.end());
    }
    const Bytes shown = drain_ring();
    end_session();
    EXPECT_EQ(read_file(take_path_), delivered);
    EXPECT_EQ(shown.size(), static_cast<size_t>(kRingSlots) * 3072);  // the first 16, unread, were kept
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), delivered.begin()));
}

TEST_F(CaptureEngineTest, NoiseFilterRemovesHum) {
    g_filterOn = true;
    g_lowPassCut = 3200;
    g_highPassCut = 300;
    begin_session(8000, 1, 16);
    Bytes delivered;
    for (int i = 0; i < 16000; ++i) {  // two seconds of a 50 Hz hum at half scale
        const int v = static_cast<int>(std::lround(16000.0 * std::sin(2 * 3.141592653589793 * 50.0 * i / 8000)));
        delivered.push_back(static_cast<unsigned char>(v & 0xff));
        delivered.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
    }
    for (size_t off = 0; off < delivered.size(); off += 3072)
        device_.deliver(delivered.data() + off, static_cast<int>(std::min<size_t>(3072, delivered.size() - off)));
    end_session();
    const Bytes take = read_file(take_path_);
    ASSERT_EQ(take.size(), delivered.size());
    auto rms = [](const Bytes& b, size_t from) {
        double sum = 0;
        size_t n = 0;
        for (size_t i = from; i + 1 < b.size(); i += 2, ++n) {
            const double v = static_cast<int16_t>(b[i] | (b[i + 1] << 8));
            sum += v * v;
        }
        return std::sqrt(sum / static_cast<double>(n));
    };
    EXPECT_LT(20 * std::log10(rms(take, 16000) / rms(delivered, 16000)), -25.0);
}

// A full disk or a file size limit ends the recording by itself: what was
// written stays, the counter equals the file, and the reason is reported.
// At 44100 Hz stereo the take gathers ten buffers per write, and the write
// that fails drops what was gathered but not written.
TEST_F(CaptureEngineTest, WriteFailureStopsCleanly) {
    struct Case {
        int rate, channels, bits, buffers;
        rlim_t limit;
    } cases[] = {{8000, 1, 8, 6, 10000}, {44100, 2, 16, 30, 50000}};
    for (const Case& k : cases) {
        begin_session(k.rate, k.channels, k.bits);
        const int buffer = g_bufferSize;
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = k.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int i = 0; i < k.buffers; ++i) {
            const Bytes b = pattern(buffer, static_cast<unsigned>(i));
            device_.deliver(b.data(), buffer);
        }
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
        end_session();
        EXPECT_EQ(g_captureStop.load(), static_cast<int32_t>(CaptureStop::kWriteFailed)) << k.rate;
        EXPECT_EQ(g_captureErrno.load(), EFBIG);
        EXPECT_EQ(g_capturedBytes.load(), k.limit) << k.rate;
        EXPECT_EQ(std::filesystem::file_size(take_path_), k.limit) << k.rate;
    }
}

// A take stops just before it would no longer fit a WAV file.
TEST_F(CaptureEngineTest, TakeStopsBeforeOutgrowingAWavFile) {
    begin_session(44100, 2, 16);
    g_capturedBytes = kMaxWavData - 102;  // as if almost 4 GiB were recorded
    const Bytes b = pattern(4096, 1);
    device_.deliver(b.data(), 4096);
    device_.deliver(b.data(), 4096);
    end_session();
    EXPECT_EQ(g_captureStop.load(), static_cast<int32_t>(CaptureStop::kTakeFull));
    EXPECT_EQ(std::filesystem::file_size(take_path_), 100u);  // whole 4-byte frames only
    EXPECT_EQ(g_capturedBytes.load(), kMaxWavData - 2);
}

TEST_F(CaptureEngineTest, DeviceRefusalAndStopWithoutDevice) {
    stop_capture();
    stop_capture();
    device_.refuse_with = vexa::sound::OpenResult::kFormatRefused;
    g_sampleRate = 8000;
    g_channels = 1;
    g_bitsPerSample = 8;
    g_bufferSize = 3072;
    EXPECT_EQ(open_capture(device_), -2);
    EXPECT_EQ(last_open_result(), vexa::sound::OpenResult::kFormatRefused);
    stop_capture();
}

// The sound thread captures while a display thread reads the ring and the
// window thread ends the session: the take holds every buffer in order and
// the display sees whole buffers, in order (run under ThreadSanitizer too).
TEST_F(CaptureEngineTest, ThreadsShareTheSessionSafely) {
    begin_session(8000, 1, 8);
    const int buffers = 300;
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
        for (const Bytes& b : sent) device_.deliver(b.data(), 3072);
        producing = false;
    });
    sound.join();
    display.join();
    end_session();
    Bytes expected;
    for (const Bytes& b : sent) expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(read_file(take_path_), expected);
    EXPECT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// Without a take file (already closed at Stop), buffers are dropped.
TEST_F(CaptureEngineTest, NoTakeFileDropsBuffers) {
    begin_session(8000, 1, 8);
    detach_take_file();
    const Bytes b = pattern(3072, 4);
    device_.deliver(b.data(), 3072);
    EXPECT_EQ(g_capturedBytes.load(), 0u);
    EXPECT_TRUE(drain_ring().empty());
}

}  // namespace

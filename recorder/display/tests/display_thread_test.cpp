// The display thread against a capture ring filled by hand: it takes the
// slots in ring order, waits at a slot not yet filled, passes over one too
// short to draw, hands over only the newest frame, and ends on stop() or
// when the recording ends. No sound server is involved.
#include "display_test_support.h"
#include "display_thread.h"
#include "session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace vexa::display;
using namespace vexa::capture;
using namespace std::chrono_literals;

constexpr int32_t kBuffer = 1000;  // 8000 Hz, 8-bit mono: 1000 frames, three transforms

class DisplayThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_sampleRate = 8000;
        g_channels = 1;
        g_bitsPerSample = 8;
        g_bufferSize = kBuffer;
        g_paused = false;
        g_displayStyle = 1;
        g_windowShown = true;
        g_ringRead = 0;
        g_ringWrite = 0;
        for (RingSlot& slot : g_ring) {
            slot.data = new unsigned char[kBuffer + kRingSlack];
            slot.length = 0;
        }
        g_recording = true;
    }

    void TearDown() override {
        g_recording = false;
        display_.stop();
        if (session_thread_.joinable()) session_thread_.join();
        for (RingSlot& slot : g_ring) {
            delete[] slot.data;
            slot.data = nullptr;
            slot.length = 0;
        }
    }

    // Fills a slot as the capture callback does: data first, then the
    // length with release.
    static void fill(int slot, int32_t length = kBuffer) {
        const auto pcm = test_signals::pcm8(kBuffer, 1, test_signals::tone(20 + 5 * slot, 300 + 50 * slot, 8000));
        std::copy(pcm.begin(), pcm.end(), g_ring[slot].data);
        g_ring[slot].length.store(length, std::memory_order_release);
    }

    // Waits (at most a few seconds, so a fault fails rather than hangs).
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }

    // Records the ring slot of every frame, taking each as it is ready.
    void collect_frames() {
        display_.set_frame_ready([this] {
            if (auto frame = display_.take_frame()) {
                std::lock_guard lock(mutex_);
                slots_.push_back(frame->ring_slot);
                EXPECT_FALSE(frame->waveform.isNull());
                EXPECT_FALSE(frame->spectrum.isNull());
            }
        });
    }

    std::vector<int> slots_seen() {
        std::lock_guard lock(mutex_);
        return slots_;
    }

    DisplayThread display_;
    std::thread session_thread_;
    std::mutex mutex_;
    std::vector<int> slots_;
};

const QSize kArea(438, 122);
const QSize kBox(188, 122);

// From wherever the read index stands, round the ring, each slot once,
// emptied behind the thread; the same whether the object or a capture
// session holds the thread.
TEST_F(DisplayThreadTest, TakesTheSlotsInRingOrder) {
    for (bool session_holds_thread : {false, true}) {
        SCOPED_TRACE(session_holds_thread ? "session's thread" : "own thread");
        g_ringRead = 5;
        slots_.clear();
        for (int i = 0; i < kRingSlots; ++i) fill(i);
        collect_frames();
        if (session_holds_thread) {
            session_thread_ = display_.session_starter(kArea, kBox)();
        } else {
            display_.start(kArea, kBox);
        }
        ASSERT_TRUE(eventually([&] { return display_.frames_drawn() == kRingSlots; }));
        display_.stop();
        if (session_holds_thread) session_thread_.join();

        std::vector<int> expected;
        for (int i = 0; i < kRingSlots; ++i) expected.push_back((5 + i) % kRingSlots);
        EXPECT_EQ(slots_seen(), expected);
        EXPECT_EQ(g_ringRead.load(), 5);
        for (const RingSlot& slot : g_ring) EXPECT_EQ(slot.length.load(), 0);
        EXPECT_EQ(display_.frames_replaced(), 0u);
    }
}

// A slot not yet filled holds the thread there; a slot too short to draw
// is taken without a frame, so it holds nothing up.
TEST_F(DisplayThreadTest, WaitsForTheNextSlotAndPassesOverShortOnes) {
    fill(0);
    fill(1);
    fill(3);
    collect_frames();
    display_.start(kArea, kBox);
    ASSERT_TRUE(eventually([&] { return display_.frames_drawn() == 2; }));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(display_.frames_drawn(), 2u);
    EXPECT_EQ(g_ringRead.load(), 2);
    EXPECT_EQ(g_ring[3].length.load(), kBuffer);

    fill(2, 10);
    ASSERT_TRUE(eventually([&] { return g_ring[3].length.load() == 0; }));
    display_.stop();
    EXPECT_EQ(slots_seen(), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(display_.frames_drawn(), 3u);
    EXPECT_EQ(g_ringRead.load(), 4);
}

// Frames nobody takes are replaced by newer ones: the window always gets
// the newest, and at most one waits.
TEST_F(DisplayThreadTest, OnlyTheNewestFrameWaits) {
    for (int i = 0; i < 3; ++i) fill(i);
    display_.start(kArea, kBox);
    ASSERT_TRUE(eventually([&] { return display_.frames_drawn() == 3; }));
    display_.stop();
    auto frame = display_.take_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->ring_slot, 2);
    EXPECT_EQ(frame->number, 3u);
    EXPECT_EQ(frame->waveform.size(), kArea);
    EXPECT_EQ(frame->spectrum.size(), QSize(125, 122));
    EXPECT_EQ(display_.frames_replaced(), 2u);
    EXPECT_FALSE(display_.take_frame().has_value());
}

// stop() ends a run even while the recording goes on; a run also ends by
// itself when the recording ends, leaving later slots alone.
TEST_F(DisplayThreadTest, EndsOnStopOrWhenTheRecordingEnds) {
    display_.start(kArea, kBox);
    display_.stop();  // returns: the thread has ended with g_recording set
    fill(0);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(g_ring[0].length.load(), kBuffer);

    session_thread_ = display_.session_starter(kArea, kBox)();
    ASSERT_TRUE(eventually([&] { return display_.frames_drawn() == 1; }));
    g_recording = false;
    session_thread_.join();
    fill(1);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(g_ring[1].length.load(), kBuffer);
}

// The pause and the style reach the next frame.
TEST_F(DisplayThreadTest, FollowsPauseAndStyle) {
    fill(0);
    display_.start(kArea, kBox);
    ASSERT_TRUE(eventually([&] { return display_.frames_drawn() == 1; }));
    const DisplayFrame first = *display_.take_frame();
    g_paused = true;
    g_displayStyle = 4;
    fill(1);
    ASSERT_TRUE(eventually([&] { return display_.frames_drawn() == 2; }));
    display_.stop();
    const DisplayFrame second = *display_.take_frame();
    EXPECT_EQ(second.spectrum, first.spectrum);  // paused: the same spectrum
    // Style 4's background is grey where style 1's is blue.
    const QColor before = first.waveform.pixelColor(5, 1);
    const QColor after = second.waveform.pixelColor(5, 1);
    EXPECT_NE(before, after);
    EXPECT_EQ(after, QColor(255, 255, 255));
}

// While the window is hidden the ring is still emptied, so the capture side
// loses nothing, but no frame is drawn; drawing resumes when it shows.
TEST_F(DisplayThreadTest, HiddenWindowTakesSlotsWithoutDrawing) {
    g_windowShown = false;
    for (int i = 0; i < 4; ++i) fill(i);
    display_.start(kArea, kBox);
    ASSERT_TRUE(eventually([&] { return g_ringRead.load() == 4; }));
    EXPECT_EQ(display_.frames_drawn(), 0u);
    EXPECT_FALSE(display_.take_frame().has_value());
    g_windowShown = true;
    fill(4);
    ASSERT_TRUE(eventually([&] { return display_.frames_drawn() == 1; }));
    display_.stop();
    EXPECT_EQ(display_.take_frame()->ring_slot, 4);
}

}  // namespace

#include "display_thread.h"

#include "session.h"

#include <chrono>
#include <utility>

namespace vexa::display {

namespace {

// A slot this short holds no picture worth drawing.
constexpr int32_t kShortestDrawn = 11;
constexpr auto kPoll = std::chrono::milliseconds(10);

}  // namespace

DisplayThread::~DisplayThread() { stop(); }

void DisplayThread::set_frame_ready(std::function<void()> notify) { frame_ready_ = std::move(notify); }

void DisplayThread::prepare_run() {
    stop();
    stop_requested_.store(false);
    frames_drawn_.store(0, std::memory_order_relaxed);
    frames_replaced_.store(0, std::memory_order_relaxed);
    latest_.take();  // a frame of the last recording is not shown in this one
}

void DisplayThread::start(QSize waveform_size, QSize spectrum_box) {
    prepare_run();
    thread_ = std::thread(&DisplayThread::run, this, waveform_size, spectrum_box);
}

std::function<std::thread()> DisplayThread::session_starter(QSize waveform_size, QSize spectrum_box) {
    return [this, waveform_size, spectrum_box] {
        prepare_run();
        return std::thread(&DisplayThread::run, this, waveform_size, spectrum_box);
    };
}

void DisplayThread::stop() {
    stop_requested_.store(true);
    if (thread_.joinable()) thread_.join();
}

void DisplayThread::run(QSize waveform_size, QSize spectrum_box) {
    using namespace vexa::capture;
    const DisplayFormat format{g_sampleRate, g_channels, g_bitsPerSample, g_bufferSize};
    renderer_.begin_recording(format, waveform_size, spectrum_box);

    uint64_t number = 0;
    while (g_recording.load(std::memory_order_acquire) && !stop_requested_.load(std::memory_order_acquire)) {
        const int32_t read = g_ringRead.load(std::memory_order_relaxed);
        RingSlot& slot = g_ring[read];
        const int32_t length = slot.length.load(std::memory_order_acquire);
        if (length > 0) {
            // A slot too short to draw is still taken: left in place it
            // would hold up every buffer after it. While the window is
            // hidden nobody sees a frame: slots are taken but not drawn.
            const bool drawn = length >= kShortestDrawn && g_windowShown.load(std::memory_order_relaxed);
            if (drawn) {
                renderer_.render(slot.data, length, g_displayStyle.load(std::memory_order_relaxed),
                                 g_paused.load(std::memory_order_relaxed));
                DisplayFrame frame{renderer_.waveform_image(), renderer_.spectrum_image(), ++number, read};
                if (latest_.publish(std::move(frame))) frames_replaced_.fetch_add(1, std::memory_order_relaxed);
                frames_drawn_.fetch_add(1, std::memory_order_relaxed);
            }
            slot.length.store(0, std::memory_order_release);
            g_ringRead.store((read + 1) % kRingSlots, std::memory_order_release);
            if (drawn && frame_ready_) frame_ready_();
        }
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace vexa::display

// The live display's thread: while a recording runs it takes each captured
// buffer from the capture ring (capture/session.h), draws its waveform and
// spectrum (live_display_renderer.h) and hands the finished pictures to the
// window thread through a latest-value slot, which the window takes from
// when it repaints. Qt paints widgets only on the window thread; this
// thread only draws into images.
//
// Threads:
//  - start(), session_starter(), stop(), set_frame_ready(): the window
//    thread (or whoever owns the object), one recording at a time.
//  - take_frame() and the counters: any thread.
//  - The run itself reads the format globals (written before it starts),
//    g_recording, g_paused, g_displayStyle and g_windowShown (atomics; while
//    the window is hidden the slots are taken but not drawn), and the ring with
//    the session's protocol: a slot's length is loaded with acquire before
//    its data is read, and stored 0 with release once the data is no
//    longer needed; g_ringRead is written by this thread only.
#ifndef VEXA_DISPLAY_DISPLAY_THREAD_H
#define VEXA_DISPLAY_DISPLAY_THREAD_H

#include "latest_value.h"
#include "live_display_renderer.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

namespace vexa::display {

// One drawn frame: the waveform for the display area, and the spectrum for
// the spectrum box, whose size the window gives the box (a null image until
// the first spectrum of the recording: the box keeps what it shows).
struct DisplayFrame {
    QImage waveform;
    QImage spectrum;
    uint64_t number = 0;     // 1, 2, ... within the recording
    int32_t ring_slot = -1;  // the capture ring slot it was drawn from
};

class DisplayThread {
public:
    DisplayThread() = default;
    ~DisplayThread();  // stop()
    DisplayThread(const DisplayThread&) = delete;
    DisplayThread& operator=(const DisplayThread&) = delete;

    // Called on the display thread after each frame is published; it must
    // return quickly (post an event to the window, for instance). Set it
    // while no run is going.
    void set_frame_ready(std::function<void()> notify);

    // Starts a run on a thread this object owns, for a display area of
    // `waveform_size` and a spectrum box of `spectrum_box`. Call once the
    // recording's format is set and the ring allocated, with g_recording
    // set (a run that finds it clear ends at once). The ring must outlive
    // the run: stop() before it is freed.
    void start(QSize waveform_size, QSize spectrum_box);

    // For CaptureSession::set_display: a function that starts a run on a
    // thread it returns, for the session to keep; the session clears
    // g_recording and joins that thread before it frees the ring, on every
    // path. Use either this or start() for a recording, not both.
    std::function<std::thread()> session_starter(QSize waveform_size, QSize spectrum_box);

    // Asks a run to end after its current frame, even while g_recording is
    // still set, and joins the thread start() made. Idempotent.
    void stop();

    // The newest frame not yet taken, if any. Frames are replaced, never
    // queued: one nobody took before the next is ready is dropped.
    std::optional<DisplayFrame> take_frame() { return latest_.take(); }

    // Since the last start: ring slots drawn (compare with the buffers
    // captured: a display that falls behind makes the capture side skip
    // buffers), and drawn frames replaced before the window took them.
    uint64_t frames_drawn() const { return frames_drawn_.load(std::memory_order_relaxed); }
    uint64_t frames_replaced() const { return frames_replaced_.load(std::memory_order_relaxed); }

    // The renderer, for reading its state between runs (tests).
    const LiveDisplayRenderer& renderer() const { return renderer_; }

private:
    void prepare_run();
    void run(QSize waveform_size, QSize spectrum_box);

    LiveDisplayRenderer renderer_;  // used only by the running thread
    LatestValue<DisplayFrame> latest_;
    std::function<void()> frame_ready_;
    std::thread thread_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<uint64_t> frames_drawn_{0};
    std::atomic<uint64_t> frames_replaced_{0};
};

}  // namespace vexa::display

#endif

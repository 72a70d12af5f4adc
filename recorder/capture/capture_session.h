// One recording from open to finish: the capture session owns the capture
// device, the engine that takes each captured buffer on the sound thread,
// the queue between that engine and the take, the writer thread that
// appends the queue to the take, and the capture ring's memory. It sets the
// session variables of session.h when it opens; one session records at a
// time.
//
// Where the sound goes: the device's callback (sound thread) filters each
// buffer when g_filterOn is set, copies it into a lock-free queue holding
// several seconds of sound and into the capture ring for the live display,
// and counts it in g_capturedBytes; it never blocks, waits or allocates. The
// writer thread sleeps until a piece of about half a second is queued (the
// callback wakes it without blocking), appends it to the take (a TakeSink)
// and brings the take up to date on disk in the same wake-up, so a killed
// recording loses at most what was still queued. A disk that stalls for a
// while loses nothing;
// one that stalls for longer than the queue holds ends the recording by
// itself (kQueueOverrun) and keeps what was queued until then.
//
// Recordings end by themselves, for a reason in g_captureStop, when the take
// refuses a write, grows to max_take_bytes, the queue overruns, or the
// device reports its capture lost (source removed, server gone, stream
// failed). Nothing more is kept from then on; the owner is told through the
// stop notifier and calls finish() as it would at Stop.
#ifndef VEXA_CAPTURE_CAPTURE_SESSION_H
#define VEXA_CAPTURE_CAPTURE_SESSION_H

#include "capture_device.h"
#include "session.h"
#include "take_sink.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace vexa::capture {

// The largest data chunk of a WAV file whose sizes are 32-bit: by default a
// take ends (kTakeFull) before it would grow past this, in whole frames.
constexpr uint64_t kMaxWavData = 0xFFFFFFFFull - 36;

struct CaptureSettings {
    int32_t rate = 8000;          // Hz, 300..48000
    int32_t channels = 1;         // 1 or 2
    int32_t bits = 8;             // 8 or 16
    int32_t mode = 0;             // 0 WAV recording, 1 audio EXE recording (sets the buffer size)
    bool filter_on = false;       // the noise filter
    int32_t low_pass_cut = 3200;  // Hz, the filter's upper cut-off
    int32_t high_pass_cut = 300;  // Hz, the filter's lower cut-off
    uint64_t max_take_bytes = kMaxWavData;  // largest take the sink can hold
};

// Bytes the writer appends at a time: half a second of sound in whole
// capture buffers, at most kMaxTakeBatch, at least one buffer. Few large
// writes, and few wake-ups of the writer, cost much less than one per buffer.
inline constexpr size_t kMaxTakeBatch = 128 * 1024;
size_t take_batch_bytes(int32_t rate, int32_t bits, int32_t channels, int32_t buffer);

// Bytes the queue between the sound thread and the writer holds: eight
// seconds of sound, at least kMinTakeQueue, in whole batches. This is how
// long the disk may stall before the recording overruns.
inline constexpr size_t kMinTakeQueue = 256 * 1024;
size_t take_queue_bytes(int32_t rate, int32_t bits, int32_t channels, int32_t buffer);

// Threads: everything here is called from one control thread (the window
// thread, or the command line's main thread); the stop notifier runs on the
// sound thread or the writer thread.
class CaptureSession {
public:
    // `take` must outlive the session's use of it: from open() until
    // finish() has returned (at the latest the destructor).
    CaptureSession(std::unique_ptr<sound::CaptureDevice> device, TakeSink& take, const CaptureSettings& settings);
    ~CaptureSession();  // finish()
    CaptureSession(CaptureSession&&) noexcept;
    CaptureSession& operator=(CaptureSession&&) noexcept;  // finishes the session it replaces
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Before open(). Called at most once per session, when the recording
    // ends by itself, on the sound thread or the writer thread: it must
    // return quickly, must not block and must not call the session.
    void set_stop_notifier(std::function<void()> notify);
    // Before open(). open() calls `start` once capture is about to run and
    // keeps the thread it returns (the live display, which loops while
    // g_recording is set); finish() clears g_recording and joins that
    // thread before it frees the capture ring.
    void set_display(std::function<std::thread()> start);

    // Call once. Sets the session variables from the settings (format,
    // buffer size, filter, g_paused clear, g_capturedBytes 0, no stop
    // reason), allocates the capture ring and the queue, opens the device,
    // designs the noise filter, starts the writer thread, sets g_recording,
    // starts the display and then the device. Returns 0; -1 when memory or
    // a thread cannot be had; -2 when the device refuses (open_result()
    // says why; settings outside their ranges count as refused). After a
    // failure nothing runs and finish() has nothing left to do.
    int open();

    // While recording: captured buffers are dropped while paused, leaving
    // no mark in the take. Sets g_paused.
    void set_paused(bool paused);

    CaptureStop stop_reason() const;  // kNone until the recording ends by itself
    int error_number() const;         // errno of a failed write (kWriteFailed)
    sound::OpenResult open_result() const;
    // g_capturedBytes of this session: bytes recorded so far (some may still
    // be queued for the take); once finish() has returned, the take's length.
    uint64_t captured_bytes() const;

    // The one way a recording ends, whether the user stopped it or it ended
    // by itself: stops the device, which hands over what it has recorded,
    // and closes it (no callback runs afterwards); lets the writer drain the
    // queue into the take, checkpoint it and end, and joins it; clears
    // g_recording and joins the display; frees the ring and the queue; sets
    // g_capturedBytes to the take's length. May wait for a slow disk to take
    // what is queued. Idempotent; the sink is not used afterwards.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexa::capture

#endif

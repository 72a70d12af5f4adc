#include "capture_session.h"

#include "byte_queue.h"
#include "noise_filter.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

namespace vexa::capture {

namespace {


// How long the writer sleeps at most: after a second without a whole batch
// (paused, or a slow format) it writes what there is.
constexpr auto kIdleWait = std::chrono::seconds(1);

// Wakes the take writer without a lock. The writer arms the bell, looks for
// work once more and sleeps on it (a futex) only while it stays armed;
// whoever has work for it publishes the work first, then disarms the bell
// and wakes the writer if it was armed. Both sides exchange the bell's word
// (acquire and release), so either the ringer finds the bell armed, or the
// writer's last look sees the work. Ringing never blocks; it makes a system
// call only when the writer sleeps, about once per batch.
class Bell {
public:
    void arm() { word_.exchange(1, std::memory_order_acq_rel); }
    void disarm() { word_.exchange(0, std::memory_order_acq_rel); }
    // Sleeps while armed, at most `timeout`; false when the time ran out.
    bool sleep(std::chrono::milliseconds timeout) {
        const auto ms = timeout.count();
        timespec relative{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        const long r = ::syscall(SYS_futex, address(), FUTEX_WAIT_PRIVATE, 1u, &relative, nullptr, 0);
        return !(r != 0 && errno == ETIMEDOUT);
    }
    void ring() {
        if (word_.exchange(0, std::memory_order_acq_rel) == 1)
            ::syscall(SYS_futex, address(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

private:
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    uint32_t* address() { return reinterpret_cast<uint32_t*>(&word_); }
    std::atomic<uint32_t> word_{0};  // 1: the writer is (about to be) asleep
};

void free_ring() {
    for (RingSlot& slot : g_ring) {
        delete[] slot.data;
        slot.data = nullptr;
        slot.length.store(0, std::memory_order_relaxed);
    }
}

bool allocate_ring(int32_t buffer) {
    free_ring();
    for (RingSlot& slot : g_ring) {
        slot.data = new (std::nothrow) unsigned char[static_cast<size_t>(buffer + kRingSlack)];
        if (slot.data == nullptr) {
            free_ring();
            return false;
        }
    }
    g_ringWrite.store(0, std::memory_order_relaxed);
    g_ringRead.store(0, std::memory_order_relaxed);
    g_ringSkipped.store(0, std::memory_order_relaxed);
    return true;
}

CaptureStop stop_for(sound::DeviceLoss why) {
    switch (why) {
        case sound::DeviceLoss::kSourceGone: return CaptureStop::kSourceGone;
        case sound::DeviceLoss::kServerGone: return CaptureStop::kServerGone;
        case sound::DeviceLoss::kStreamFailed: return CaptureStop::kStreamFailed;
    }
    return CaptureStop::kStreamFailed;
}

}  // namespace

int32_t capture_buffer_size(int32_t rate, int32_t bits, int32_t channels, int32_t mode) {
    if (mode == 1) return 4096;
    const int64_t size = static_cast<int64_t>(rate) * bits * channels / 10240 * 512;
    return static_cast<int32_t>(std::clamp<int64_t>(size, 1024, 4096));
}

size_t take_batch_bytes(int32_t rate, int32_t bits, int32_t channels, int32_t buffer) {
    const size_t one = static_cast<size_t>(std::max(buffer, 1));
    const size_t half_second = static_cast<size_t>(std::max<int64_t>(0, int64_t{rate} * bits * channels / 8 / 2));
    return std::max(one, std::min(half_second, kMaxTakeBatch) / one * one);
}

size_t take_queue_bytes(int32_t rate, int32_t bits, int32_t channels, int32_t buffer) {
    const size_t batch = take_batch_bytes(rate, bits, channels, buffer);
    const size_t eight_seconds = static_cast<size_t>(std::max<int64_t>(0, int64_t{rate} * bits * channels));
    const size_t wanted = std::max(eight_seconds, kMinTakeQueue);
    return (wanted + batch - 1) / batch * batch;
}

struct CaptureSession::Impl {
    Impl(std::unique_ptr<sound::CaptureDevice> d, TakeSink& t, const CaptureSettings& s)
        : device(std::move(d)), take(t), settings(s) {}

    enum class State { kNew, kOpen, kFinished };

    // Control thread.
    std::unique_ptr<sound::CaptureDevice> device;
    TakeSink& take;
    const CaptureSettings settings;
    std::function<void()> notify;  // fixed before open; called by the sound or writer thread
    std::function<std::thread()> display_start;
    std::thread display;
    std::thread writer;
    sound::OpenResult open_result = sound::OpenResult::kOk;
    State state = State::kNew;
    uint64_t final_bytes = 0;  // the take's length once finished

    // Either thread that ends the recording; the first reason stays.
    std::atomic<int32_t> stop{0};
    std::atomic<int32_t> error{0};

    // Sound thread, after open() has set them up.
    std::unique_ptr<unsigned char[]> scratch;  // the filter's private copy of a buffer
    size_t buffer_bytes = 0;
    size_t frame_bytes = 1;
    uint64_t accepted = 0;  // bytes taken for the take (the sound thread's copy of g_capturedBytes)

    // Between the sound thread (producer) and the writer (consumer).
    ByteQueue queue;

    // Writer thread; read by the control thread after joining it.
    size_t batch = 1;
    uint64_t written = 0;
    bool write_failed = false;

    // Wake the writer: for a batch (sound thread) or to finish (control thread).
    Bell bell;
    std::atomic<bool> finishing{false};

    static void on_buffer(void* context, const unsigned char* data, int bytes);
    static void on_lost(void* context, sound::DeviceLoss why);
    void stop_by_itself(CaptureStop why, int error_number = 0);
    void run_writer();
    bool write_from_queue(size_t bytes);
    void release_memory();
};

void CaptureSession::Impl::stop_by_itself(CaptureStop why, int error_number) {
    int32_t none = 0;
    if (!stop.compare_exchange_strong(none, static_cast<int32_t>(why), std::memory_order_acq_rel)) return;
    error.store(error_number, std::memory_order_relaxed);
    g_captureErrno.store(error_number, std::memory_order_relaxed);
    g_captureStop.store(static_cast<int32_t>(why), std::memory_order_release);
    if (notify) notify();
}

// Sound thread: allocates nothing, takes no lock, never waits.
void CaptureSession::Impl::on_buffer(void* context, const unsigned char* data, int bytes) {
    Impl& s = *static_cast<Impl*>(context);
    if (data == nullptr || bytes < 1) return;  // returning hands the buffer back
    if (g_paused.load(std::memory_order_acquire) || s.stop.load(std::memory_order_relaxed) != 0) return;

    size_t n = std::min(static_cast<size_t>(bytes), s.buffer_bytes);
    const unsigned char* kept = data;
    if (g_filterOn.load(std::memory_order_relaxed)) {
        std::memcpy(s.scratch.get(), data, n);
        filter_buffer(s.scratch.get(), static_cast<int>(n));
        kept = s.scratch.get();
    }

    // The take ends just before it would outgrow what the sink can hold.
    const uint64_t limit = s.settings.max_take_bytes;
    const uint64_t room = (limit - std::min(s.accepted, limit)) / s.frame_bytes * s.frame_bytes;
    const bool full = n >= room;
    n = static_cast<size_t>(std::min<uint64_t>(n, room));

    if (n > 0) {
        // Whole buffers or nothing, so the take is always what was recorded
        // up to some moment, without holes.
        if (!s.queue.push(kept, n)) {
            s.stop_by_itself(CaptureStop::kQueueOverrun);
            return;
        }
        s.accepted += n;
        g_capturedBytes.store(s.accepted, std::memory_order_release);
        if (s.queue.readable() >= s.batch) s.bell.ring();

        const int32_t w = g_ringWrite.load(std::memory_order_relaxed);
        RingSlot& slot = g_ring[w];
        if (slot.length.load(std::memory_order_acquire) == 0) {
            std::memcpy(slot.data, kept, n);
            slot.length.store(static_cast<int32_t>(n), std::memory_order_release);
            g_ringWrite.store((w + 1) % kRingSlots, std::memory_order_relaxed);
        } else {
            g_ringSkipped.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (full) s.stop_by_itself(CaptureStop::kTakeFull);
}

void CaptureSession::Impl::on_lost(void* context, sound::DeviceLoss why) {
    static_cast<Impl*>(context)->stop_by_itself(stop_for(why));
}

// Appends the oldest `bytes` queued bytes to the take (two pieces when they
// wrap round the queue's end). After a failed write the rest is dropped.
bool CaptureSession::Impl::write_from_queue(size_t bytes) {
    while (bytes > 0) {
        const ByteQueue::Span piece = queue.front(bytes);
        errno = 0;
        const size_t got = take.append(piece.data, piece.bytes);
        const int why = errno;
        written += std::min(got, piece.bytes);
        queue.pop(piece.bytes);
        bytes -= piece.bytes;
        if (got < piece.bytes) {
            write_failed = true;
            stop_by_itself(CaptureStop::kWriteFailed, why != 0 ? why : EIO);
            return false;
        }
    }
    return true;
}

void CaptureSession::Impl::run_writer() {
    uint64_t checkpointed = 0;
    bool idle = false;  // a second went by without a whole batch
    for (;;) {
        // Once finishing is seen the device is closed: the queue is complete.
        const bool ending = finishing.load(std::memory_order_acquire);
        size_t waiting = queue.readable();
        if (write_failed) {
            queue.pop(waiting);
        } else {
            while (waiting >= batch || ((ending || idle) && waiting > 0)) {
                const size_t n = std::min(waiting, batch);
                if (!write_from_queue(n)) break;
                waiting -= n;
            }
        }
        // The take is brought up to date after every write, in the same
        // wake-up: a killed recording loses at most what was still queued.
        if (written > checkpointed) {
            take.checkpoint(written);
            checkpointed = written;
        }
        if (ending) break;

        bell.arm();
        if (finishing.load(std::memory_order_acquire) || queue.readable() >= batch) {
            bell.disarm();
            idle = false;
            continue;
        }
        idle = !bell.sleep(kIdleWait);
        bell.disarm();
    }
    take.checkpoint(written);
}

void CaptureSession::Impl::release_memory() {
    free_ring();
    queue.release();
    scratch.reset();
}

CaptureSession::CaptureSession(std::unique_ptr<sound::CaptureDevice> device, TakeSink& take,
                               const CaptureSettings& settings)
    : impl_(std::make_unique<Impl>(std::move(device), take, settings)) {}

CaptureSession::~CaptureSession() { finish(); }

CaptureSession::CaptureSession(CaptureSession&&) noexcept = default;

CaptureSession& CaptureSession::operator=(CaptureSession&& other) noexcept {
    if (this != &other) {
        finish();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void CaptureSession::set_stop_notifier(std::function<void()> notify) {
    if (impl_ && impl_->state == Impl::State::kNew) impl_->notify = std::move(notify);
}

void CaptureSession::set_display(std::function<std::thread()> start) {
    if (impl_ && impl_->state == Impl::State::kNew) impl_->display_start = std::move(start);
}

int CaptureSession::open() {
    if (!impl_ || impl_->state != Impl::State::kNew || !impl_->device) return -2;
    Impl& s = *impl_;
    s.state = Impl::State::kFinished;  // until everything runs
    const CaptureSettings& c = s.settings;
    if (c.rate < 300 || c.rate > 48000 || (c.channels != 1 && c.channels != 2) || (c.bits != 8 && c.bits != 16) ||
        (c.mode != 0 && c.mode != 1)) {
        s.open_result = sound::OpenResult::kFormatRefused;
        return -2;
    }

    // The session variables, before any other thread of the session runs.
    g_sampleRate = c.rate;
    g_channels = c.channels;
    g_bitsPerSample = c.bits;
    g_mode = c.mode;
    g_bufferSize = capture_buffer_size(c.rate, c.bits, c.channels, c.mode);
    g_filterOn.store(c.filter_on);
    g_lowPassCut = c.low_pass_cut;
    g_highPassCut = c.high_pass_cut;
    g_paused.store(false);
    g_capturedBytes.store(0);
    g_captureStop.store(0);
    g_captureErrno.store(0);

    const int32_t buffer = g_bufferSize;
    s.buffer_bytes = static_cast<size_t>(buffer);
    s.frame_bytes = static_cast<size_t>(c.channels * c.bits / 8);
    s.batch = take_batch_bytes(c.rate, c.bits, c.channels, buffer);
    s.scratch.reset(new (std::nothrow) unsigned char[s.buffer_bytes]);
    if (!s.scratch || !allocate_ring(buffer) ||
        !s.queue.allocate(take_queue_bytes(c.rate, c.bits, c.channels, buffer))) {
        s.release_memory();
        s.open_result = sound::OpenResult::kNoMemory;
        return -1;
    }

    s.device->set_lost_callback(&Impl::on_lost, &s);
    s.open_result = s.device->open({c.rate, c.channels, c.bits}, buffer, &Impl::on_buffer, &s);
    if (s.open_result != sound::OpenResult::kOk) {
        s.device->close();
        s.release_memory();
        return s.open_result == sound::OpenResult::kNoMemory ? -1 : -2;
    }

    // The filter is designed before the first buffer can reach it.
    setup_noise_filter();
    try {
        s.writer = std::thread(&Impl::run_writer, &s);
    } catch (const std::system_error&) {
        s.device->close();
        s.release_memory();
        s.open_result = sound::OpenResult::kNoMemory;
        return -1;
    }
    s.state = Impl::State::kOpen;
    g_recording.store(true);
    if (s.display_start) {
        try {
            s.display = s.display_start();
        } catch (const std::exception&) {
            finish();
            s.open_result = sound::OpenResult::kNoMemory;
            return -1;
        }
    }
    if (!s.device->start()) {
        finish();
        s.open_result = sound::OpenResult::kFormatRefused;
        return -2;
    }
    return 0;
}

void CaptureSession::set_paused(bool paused) { g_paused.store(paused, std::memory_order_release); }

CaptureStop CaptureSession::stop_reason() const {
    return impl_ ? static_cast<CaptureStop>(impl_->stop.load(std::memory_order_acquire)) : CaptureStop::kNone;
}

int CaptureSession::error_number() const { return impl_ ? impl_->error.load(std::memory_order_acquire) : 0; }

sound::OpenResult CaptureSession::open_result() const {
    return impl_ ? impl_->open_result : sound::OpenResult::kOk;
}

uint64_t CaptureSession::captured_bytes() const {
    if (!impl_) return 0;
    return impl_->state == Impl::State::kOpen ? g_capturedBytes.load(std::memory_order_acquire) : impl_->final_bytes;
}

void CaptureSession::finish() {
    if (!impl_ || impl_->state != Impl::State::kOpen) return;
    Impl& s = *impl_;
    g_recording.store(false);  // the display ends by itself meanwhile

    // The device hands over what it has recorded; once it is closed no
    // callback runs, so the queue holds the last of the recording.
    s.device->stop();
    s.device->close();

    s.finishing.store(true, std::memory_order_release);
    s.bell.ring();
    s.writer.join();

    if (s.display.joinable()) s.display.join();
    s.release_memory();
    s.final_bytes = s.written;
    g_capturedBytes.store(s.written, std::memory_order_release);
    s.state = Impl::State::kFinished;
}

}  // namespace vexa::capture

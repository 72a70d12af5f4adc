#include "pulse_capture.h"

#include "pulse_loop.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace vexa::sound {

using detail::Completion;
using detail::LoopLock;

struct PulseCapture::Impl {
    Impl(PulseCapture* device, std::string source_name)
        : owner(device), source(std::move(source_name)) {}
    ~Impl() { close(); }

    void adopt(PulseCapture* device);

    OpenResult open(const PcmFormat& format, int buffer_bytes, CaptureCallback callback,
                    void* context);
    bool start();
    void stop();
    void reset();
    void close();
    bool alive() const;

private:
    OpenResult connect_stream(const PcmFormat& format);
    OpenResult failure() const;
    bool stream_alive() const;
    bool cork(bool paused);
    void pull(bool deliver_full);
    void deliver();
    void discard_queued();
    void stream_failed();
    void lose(DeviceLoss why);

    static void on_context_state(pa_context*, void* self);
    static void on_stream_state(pa_stream*, void* self);
    static void on_readable(pa_stream*, size_t, void* self);
    static void on_hand_over(pa_mainloop_api*, void* self);
    static void on_source_checked(pa_context*, const pa_source_info*, int end, void* self);

    // The PulseCapture that holds this Impl: its lost callback is the one
    // called. Changed by a move under the main-loop lock.
    PulseCapture* owner;
    const std::string source;
    detail::PulseLoop pulse;
    detail::StreamHandle stream;

    // Set by open before the stream exists, cleared by close after the loop
    // thread has stopped; read by the loop thread in between.
    CaptureCallback callback = nullptr;
    void* callback_context = nullptr;
    std::unique_ptr<unsigned char[]> buffer;
    size_t buffer_bytes = 0;
    size_t fragment_bytes = 0;
    unsigned char silence = 0;

    // Guarded by the main-loop lock.
    size_t gathered = 0;        // bytes of `buffer` filled
    size_t fragment_used = 0;   // bytes of the peeked fragment already copied
    bool delivering = false;    // started and not stopped: full buffers go out
    bool hand_over_due = false;  // stop's hand-over is queued on the loop thread
    bool ready_seen = false;    // the stream has been ready: a failure now is a loss
    bool lost = false;          // the loss of this open has been reported
    uint32_t source_index = PA_INVALID_INDEX;  // the source the stream records from
    detail::OperationHandle source_check;      // asks whether that source still exists
};

namespace {

bool valid_format(const PcmFormat& format, int buffer_bytes) {
    if (format.rate < 300 || format.rate > 48000) {
        return false;
    }
    if (format.channels != 1 && format.channels != 2) {
        return false;
    }
    if (format.bits != 8 && format.bits != 16) {
        return false;
    }
    const int frame = format.channels * format.bits / 8;
    return buffer_bytes > 0 && buffer_bytes % frame == 0;
}

}  // namespace

OpenResult PulseCapture::Impl::open(const PcmFormat& format, int requested_bytes,
                                    CaptureCallback requested_callback, void* context) {
    close();
    if (!requested_callback || !valid_format(format, requested_bytes)) {
        return OpenResult::kFormatRefused;
    }
    buffer_bytes = static_cast<size_t>(requested_bytes);
    buffer.reset(new (std::nothrow) unsigned char[buffer_bytes]);
    if (!buffer) {
        return OpenResult::kNoMemory;
    }
    callback = requested_callback;
    callback_context = context;
    silence = format.bits == 8 ? 0x80 : 0x00;
    // Fragments of a quarter buffer keep the delay between a buffer filling
    // up and its delivery small; at least 10 ms of sound each, so that the
    // source is not woken more often than that; never more than a buffer.
    // The stream asks the source for a latency of one fragment.
    const size_t frame = static_cast<size_t>(format.channels * format.bits / 8);
    const size_t ten_ms = static_cast<size_t>(format.rate / 100) * frame;
    fragment_bytes = std::min(buffer_bytes, std::max(buffer_bytes / 4 / frame * frame, ten_ms));

    std::string ignored;
    switch (pulse.connect("vexarecord", ignored)) {
    case detail::ConnectResult::kOk:
        break;
    case detail::ConnectResult::kNoServer:
        close();
        return OpenResult::kNoServer;
    case detail::ConnectResult::kNoMemory:
        close();
        return OpenResult::kNoMemory;
    }
    const OpenResult result = connect_stream(format);
    if (result != OpenResult::kOk) {
        close();
    }
    return result;
}

OpenResult PulseCapture::Impl::connect_stream(const PcmFormat& format) {
    LoopLock lock(pulse.loop());
    const pa_sample_spec spec{format.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE,
                              static_cast<uint32_t>(format.rate),
                              static_cast<uint8_t>(format.channels)};
    stream.reset(pa_stream_new(pulse.context(), "Recording", &spec, nullptr));
    if (!stream) {
        return pa_context_errno(pulse.context()) == PA_ERR_INVALID ? OpenResult::kFormatRefused
                                                                   : OpenResult::kNoMemory;
    }
    pa_context_set_state_callback(pulse.context(), on_context_state, this);
    pa_stream_set_state_callback(stream.get(), on_stream_state, this);
    pa_stream_set_read_callback(stream.get(), on_readable, this);

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(fragment_bytes);
    // The stream stays on the source it starts on, the server's default
    // source included: a recording must never go on from another device
    // (the speakers' monitor, say) without the user knowing. When the source
    // goes away the server ends the stream, and the owner is told.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    const char* device = source.empty() ? nullptr : source.c_str();
    if (pa_stream_connect_record(stream.get(), device, &attributes, flags) < 0) {
        return failure();
    }
    const OpenResult ready = detail::wait_until_ready(pulse, stream.get());
    if (ready == OpenResult::kOk) {
        // From here on a failure is a loss, reported by the callbacks;
        // before, it is this open's failure.
        ready_seen = true;
        source_index = pa_stream_get_device_index(stream.get());
    }
    return ready;
}

// Lock held. What a failed stream creation means for the caller.
OpenResult PulseCapture::Impl::failure() const {
    // The server reports a missing device as "no such entity"; anything
    // else it refuses about the stream is about its format.
    return detail::stream_open_failure(pulse);
}

// Lock held.
bool PulseCapture::Impl::stream_alive() const {
    return stream && pulse.context_alive() && pa_stream_get_state(stream.get()) == PA_STREAM_READY;
}

// Lock held, control thread.
bool PulseCapture::Impl::cork(bool paused) {
    Completion done{pulse.loop()};
    const bool finished = pulse.finish(
        pa_stream_cork(stream.get(), paused ? 1 : 0, Completion::on_stream_done, &done),
        [this] { return stream_alive(); });
    return finished && done.success;
}

bool PulseCapture::Impl::start() {
    if (!stream) {
        return false;
    }
    LoopLock lock(pulse.loop());
    if (!stream_alive()) {
        return false;
    }
    if (delivering) {
        return true;
    }
    delivering = true;
    if (!cork(false)) {
        delivering = false;
        return false;
    }
    return true;
}

void PulseCapture::Impl::stop() {
    if (!stream) {
        return;
    }
    LoopLock lock(pulse.loop());
    if (!delivering) {
        return;
    }
    delivering = false;
    if (stream_alive()) {
        cork(true);
    }
    // The bytes already received go to the callback on the loop thread, as
    // every other buffer does; wait until that has happened. The hand-over
    // needs nothing from the server: the loop thread runs it even when the
    // stream or the connection has died meanwhile (it runs until close), and
    // a loss reported meanwhile does the hand-over itself. After a loss,
    // `delivering` is already false and stop returns above without waiting.
    hand_over_due = true;
    pa_mainloop_api_once(pa_threaded_mainloop_get_api(pulse.loop()), on_hand_over, this);
    while (hand_over_due) {
        pulse.wait();
    }
}

void PulseCapture::Impl::reset() {
    if (!stream) {
        return;
    }
    LoopLock lock(pulse.loop());
    delivering = false;
    if (stream_alive()) {
        cork(true);
        Completion done{pulse.loop()};
        pulse.finish(pa_stream_flush(stream.get(), Completion::on_stream_done, &done),
                     [this] { return stream_alive(); });
    }
    discard_queued();
}

void PulseCapture::Impl::close() {
    if (pulse.connected()) {
        {
            LoopLock lock(pulse.loop());
            delivering = false;
            // Nothing is reported after close, nor while the context is
            // torn down below.
            pa_context_set_state_callback(pulse.context(), nullptr, nullptr);
            if (source_check) {
                if (pa_operation_get_state(source_check.get()) == PA_OPERATION_RUNNING) {
                    pa_operation_cancel(source_check.get());
                }
                source_check.reset();
            }
            if (stream) {
                pa_stream_set_read_callback(stream.get(), nullptr, nullptr);
                pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
                pa_stream_disconnect(stream.get());
            }
        }
        // Joins the loop thread: no callback runs after this.
        pulse.stop_thread();
    }
    stream.reset();
    pulse.shut_down();
    buffer.reset();
    callback = nullptr;
    callback_context = nullptr;
    gathered = 0;
    fragment_used = 0;
    hand_over_due = false;
    ready_seen = false;
    lost = false;
    source_index = PA_INVALID_INDEX;
}

// Control thread, lock not held. Called by PulseCapture's moves.
void PulseCapture::Impl::adopt(PulseCapture* device) {
    if (pulse.connected()) {
        LoopLock lock(pulse.loop());
        owner = device;
    } else {
        owner = device;
    }
}

bool PulseCapture::Impl::alive() const {
    if (!stream) {
        return false;
    }
    LoopLock lock(pulse.loop());
    return stream_alive();
}

// Loop thread, lock held. Moves the bytes the stream has received into the
// buffer, handing each full buffer to the callback when `deliver_full`;
// otherwise stops at a full buffer and leaves the rest queued.
void PulseCapture::Impl::pull(bool deliver_full) {
    if (!stream || pa_stream_get_state(stream.get()) != PA_STREAM_READY) {
        return;
    }
    for (;;) {
        if (gathered == buffer_bytes) {
            if (!deliver_full) {
                return;
            }
            deliver();
        }
        const void* data = nullptr;
        size_t length = 0;
        if (pa_stream_peek(stream.get(), &data, &length) < 0 || length == 0) {
            return;  // nothing queued (a null pointer here is not a hole)
        }
        if (fragment_used >= length) {
            // Defensive: a hole re-peeked shorter than what was already taken.
            pa_stream_drop(stream.get());
            fragment_used = 0;
            continue;
        }
        const size_t take = std::min(length - fragment_used, buffer_bytes - gathered);
        if (data) {
            std::memcpy(buffer.get() + gathered,
                        static_cast<const unsigned char*>(data) + fragment_used, take);
        } else {
            std::memset(buffer.get() + gathered, silence, take);  // a hole: silence of its length
        }
        gathered += take;
        fragment_used += take;
        if (fragment_used == length) {
            pa_stream_drop(stream.get());
            fragment_used = 0;
        }
    }
}

// Loop thread, lock held.
void PulseCapture::Impl::deliver() {
    callback(callback_context, buffer.get(), static_cast<int>(gathered));
    gathered = 0;
}

// Lock held. Drops the partly filled buffer and everything received.
void PulseCapture::Impl::discard_queued() {
    gathered = 0;
    if (!stream || pa_stream_get_state(stream.get()) != PA_STREAM_READY) {
        fragment_used = 0;
        return;
    }
    if (fragment_used > 0) {
        pa_stream_drop(stream.get());
        fragment_used = 0;
    }
    for (;;) {
        const void* data = nullptr;
        size_t length = 0;
        if (pa_stream_peek(stream.get(), &data, &length) < 0 || length == 0) {
            return;
        }
        pa_stream_drop(stream.get());
    }
}

// Loop thread, lock held. The stream has failed after it was ready: it was
// killed by the server (its source went away, or someone ended it) or the
// connection broke.
void PulseCapture::Impl::stream_failed() {
    if (lost || source_check) {
        return;
    }
    if (!pulse.context_alive()) {
        lose(DeviceLoss::kServerGone);
        return;
    }
    // The server ends a stream whose source was removed just as it ends one
    // for any other reason; whether the source still exists tells the two
    // apart. The answer comes within a round trip; if the connection breaks
    // first, the request is cancelled and the context's failure reports.
    source_check.reset(pa_context_get_source_info_by_index(pulse.context(), source_index,
                                                           on_source_checked, this));
    if (!source_check) {
        lose(DeviceLoss::kStreamFailed);
    }
}

// Loop thread, lock held. Capture has ended by itself: what was gathered
// goes out first (when the owner still expects buffers), then the owner is
// told, once per open. Nothing is delivered after this until close.
void PulseCapture::Impl::lose(DeviceLoss why) {
    if (lost) {
        return;
    }
    lost = true;
    if ((delivering || hand_over_due) && gathered > 0) {
        deliver();
    }
    gathered = 0;
    fragment_used = 0;
    delivering = false;
    hand_over_due = false;  // stop need not wait for its hand-over any more
    owner->report_lost(why);
    pa_threaded_mainloop_signal(pulse.loop(), 0);
}

void PulseCapture::Impl::on_context_state(pa_context* context, void* self) {
    auto* impl = static_cast<Impl*>(self);
    pa_threaded_mainloop_signal(impl->pulse.loop(), 0);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_UNCONNECTED:
    case PA_CONTEXT_CONNECTING:
    case PA_CONTEXT_AUTHORIZING:
    case PA_CONTEXT_SETTING_NAME:
    case PA_CONTEXT_READY:
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        if (impl->ready_seen) {
            impl->lose(DeviceLoss::kServerGone);
        }
        break;
    }
}

void PulseCapture::Impl::on_stream_state(pa_stream* stream, void* self) {
    auto* impl = static_cast<Impl*>(self);
    pa_threaded_mainloop_signal(impl->pulse.loop(), 0);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_UNCONNECTED:
    case PA_STREAM_CREATING:
    case PA_STREAM_READY:
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        if (impl->ready_seen) {
            impl->stream_failed();
        }
        break;
    }
}

// Loop thread, lock held: the answer to stream_failed's question.
void PulseCapture::Impl::on_source_checked(pa_context* context, const pa_source_info* info, int end,
                                           void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (end == 0) {
        if (info) {
            impl->lose(DeviceLoss::kStreamFailed);  // the source is still there
        }
    } else if (end > 0) {
        impl->lose(DeviceLoss::kSourceGone);  // listed nothing: no such source
    } else if (!impl->pulse.context_alive()) {
        impl->lose(DeviceLoss::kServerGone);
    } else {
        impl->lose(pa_context_errno(context) == PA_ERR_NOENTITY ? DeviceLoss::kSourceGone
                                                                : DeviceLoss::kStreamFailed);
    }
}

void PulseCapture::Impl::on_readable(pa_stream*, size_t, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->pull(impl->delivering);
}

// Loop thread, lock held: stop's hand-over of what was received before it.
void PulseCapture::Impl::on_hand_over(pa_mainloop_api*, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (!impl->hand_over_due) {
        return;  // a loss has handed over what there was
    }
    impl->pull(true);
    if (impl->gathered > 0) {
        impl->deliver();
    }
    impl->hand_over_due = false;
    pa_threaded_mainloop_signal(impl->pulse.loop(), 0);
}

PulseCapture::PulseCapture(std::string source)
    : impl_(std::make_unique<Impl>(this, std::move(source))) {}
PulseCapture::~PulseCapture() = default;

PulseCapture::PulseCapture(PulseCapture&& other) noexcept
    : CaptureDevice(other), impl_(std::move(other.impl_)) {
    if (impl_) {
        impl_->adopt(this);
    }
}

PulseCapture& PulseCapture::operator=(PulseCapture&& other) noexcept {
    if (this != &other) {
        impl_ = std::move(other.impl_);  // the old Impl closes as it goes
        CaptureDevice::operator=(other);
        if (impl_) {
            impl_->adopt(this);
        }
    }
    return *this;
}

OpenResult PulseCapture::open(const PcmFormat& format, int buffer_bytes, CaptureCallback callback,
                              void* context) {
    return impl_ ? impl_->open(format, buffer_bytes, callback, context) : OpenResult::kNoMemory;
}

bool PulseCapture::start() {
    return impl_ && impl_->start();
}

void PulseCapture::stop() {
    if (impl_) {
        impl_->stop();
    }
}

void PulseCapture::reset() {
    if (impl_) {
        impl_->reset();
    }
}

void PulseCapture::close() {
    if (impl_) {
        impl_->close();
    }
}

bool PulseCapture::alive() const {
    return impl_ && impl_->alive();
}

}  // namespace vexa::sound

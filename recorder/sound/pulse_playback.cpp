#include "pulse_playback.h"

#include "pulse_loop.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>

namespace vexa::sound {

using detail::Completion;
using detail::LoopLock;

struct PulsePlayback::Impl {
    explicit Impl(std::string sink_name) : sink(std::move(sink_name)) {}
    ~Impl() { close(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    OpenResult open(const PcmFormat& format, int block_bytes, int queue_blocks,
                    BlockDoneCallback done, void* context);
    bool write(const unsigned char* data, int bytes);
    void close();
    bool alive() const;

private:
    OpenResult connect_stream(int block_bytes, int queue_blocks);
    OpenResult failure() const;
    bool take(const unsigned char* data, int bytes);
    bool stream_alive() const;
    size_t room_needed(size_t bytes) const;
    pa_usec_t playing_allowance() const;

    static void on_stream_state(pa_stream*, void* loop);
    static void on_writable(pa_stream*, size_t, void* loop);

    const std::string sink;
    detail::PulseLoop pulse;
    detail::StreamHandle stream;

    // Control thread only. Set by a successful open, cleared by close.
    BlockDoneCallback done = nullptr;
    void* done_context = nullptr;
    size_t block_bytes = 0;
    size_t frame_bytes = 0;
    pa_sample_spec spec{};
};

namespace {

bool valid_arguments(const PcmFormat& format, int block_bytes, int queue_blocks) {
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
    if (block_bytes <= 0 || block_bytes % frame != 0 || queue_blocks < 2) {
        return false;
    }
    // The buffer attributes are 32-bit byte counts; the server caps them far
    // lower anyway.
    return static_cast<int64_t>(block_bytes) * queue_blocks <= INT_MAX;
}

}  // namespace

OpenResult PulsePlayback::Impl::open(const PcmFormat& format, int requested_block_bytes,
                                     int queue_blocks, BlockDoneCallback requested_done,
                                     void* context) {
    close();
    if (!requested_done || !valid_arguments(format, requested_block_bytes, queue_blocks)) {
        return OpenResult::kFormatRefused;
    }
    spec =
        pa_sample_spec{format.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE,
                       static_cast<uint32_t>(format.rate), static_cast<uint8_t>(format.channels)};
    block_bytes = static_cast<size_t>(requested_block_bytes);
    frame_bytes = static_cast<size_t>(format.channels * format.bits / 8);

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
    const OpenResult result = connect_stream(requested_block_bytes, queue_blocks);
    if (result != OpenResult::kOk) {
        close();
        return result;
    }
    done = requested_done;
    done_context = context;
    return OpenResult::kOk;
}

OpenResult PulsePlayback::Impl::connect_stream(int requested_block_bytes, int queue_blocks) {
    LoopLock lock(pulse.loop());
    stream.reset(pa_stream_new(pulse.context(), "Playback", &spec, nullptr));
    if (!stream) {
        return pa_context_errno(pulse.context()) == PA_ERR_INVALID ? OpenResult::kFormatRefused
                                                                   : OpenResult::kNoMemory;
    }
    pa_stream_set_state_callback(stream.get(), on_stream_state, pulse.loop());
    pa_stream_set_write_callback(stream.get(), on_writable, pulse.loop());

    // The caller keeps up to queue_blocks blocks in hand, one of them being
    // written: the server holds the others' worth. Playback starts once a
    // block is there, so even a selection shorter than the queue is heard
    // at once; a selection shorter than one block starts with the drain.
    const auto block = static_cast<uint32_t>(requested_block_bytes);
    pa_buffer_attr wanted{};
    wanted.maxlength = static_cast<uint32_t>(-1);
    wanted.tlength = block * static_cast<uint32_t>(queue_blocks - 1);
    wanted.prebuf = block;
    wanted.minreq = block;
    wanted.fragsize = static_cast<uint32_t>(-1);
    // ADJUST_LATENCY makes tlength the whole delay up to the speaker, sink
    // buffer included, so what is queued when the caller stops feeding ends
    // soon after. DONT_MOVE: when the sink goes, playback ends there rather
    // than going on from another device.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    const char* device = sink.empty() ? nullptr : sink.c_str();
    if (pa_stream_connect_playback(stream.get(), device, &wanted, flags, nullptr, nullptr) < 0) {
        return failure();
    }
    return detail::wait_until_ready(pulse, stream.get());
}

// Lock held. What a failed stream creation means for the caller.
OpenResult PulsePlayback::Impl::failure() const {
    // The server reports a missing device as "no such entity"; anything
    // else it refuses about the stream is about its format.
    return detail::stream_open_failure(pulse);
}

// Lock held.
bool PulsePlayback::Impl::stream_alive() const {
    return stream && pulse.context_alive() && pa_stream_get_state(stream.get()) == PA_STREAM_READY;
}

// Lock held, stream ready. How much room a block of `bytes` waits for. All
// of it, so that the server never holds more than tlength; but at most
// tlength - prebuf + one frame: a stream that has not started (or has run
// dry) holds less than prebuf, so at least that much room is free, and
// waiting for more would wait for playing that only this block could start.
// (PulseAudio itself keeps prebuf at most tlength - minreq + one frame, so
// with minreq a block this bound holds already; it guards against a server
// that grants otherwise.)
size_t PulsePlayback::Impl::room_needed(size_t bytes) const {
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream.get());
    if (!granted || granted->prebuf > granted->tlength) {
        return std::min(bytes, frame_bytes);
    }
    return std::min(bytes, static_cast<size_t>(granted->tlength - granted->prebuf) + frame_bytes);
}

// Lock held, stream ready. The longest the queued sound can take to play:
// the server's queue with the sink's buffer (each at most tlength) and a
// block written past it; plus the server's reply time. A write waiting for
// room, or a drain, that takes longer has a hung server (or a sink that
// does not play) behind it.
pa_usec_t PulsePlayback::Impl::playing_allowance() const {
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream.get());
    const uint64_t tlength = granted ? granted->tlength : block_bytes;
    return pa_bytes_to_usec(2 * tlength + block_bytes, &spec) + detail::kReplyTimeout;
}

bool PulsePlayback::Impl::write(const unsigned char* data, int bytes) {
    if (!done) {
        return false;  // not open: no callback to report to
    }
    const bool taken = take(data, bytes);
    done(done_context);  // without the lock: the stream no longer needs the block
    return taken;
}

// Control thread, lock not held. Waits for room for the block and hands a
// copy to the stream; false when it cannot.
bool PulsePlayback::Impl::take(const unsigned char* data, int bytes) {
    if (bytes < 0 || static_cast<size_t>(bytes) > block_bytes ||
        static_cast<size_t>(bytes) % frame_bytes != 0 || (bytes > 0 && !data)) {
        return false;
    }
    LoopLock lock(pulse.loop());
    if (!stream_alive()) {
        return false;
    }
    const auto length = static_cast<size_t>(bytes);
    if (length == 0) {
        return true;
    }
    const size_t needed = room_needed(length);
    // The deadline is set at the first wait: a write that finds room at once
    // needs no timer.
    std::optional<detail::Deadline> deadline;
    for (;;) {
        if (!stream_alive()) {
            return false;
        }
        const size_t room = pa_stream_writable_size(stream.get());
        if (room != static_cast<size_t>(-1) && room >= needed) {
            break;
        }
        if (!deadline) {
            deadline.emplace(pulse.loop(), pulse.context(), playing_allowance());
        } else if (deadline->passed()) {
            pulse.give_up();
            return false;
        }
        pulse.wait();
    }
    return pa_stream_write(stream.get(), data, length, nullptr, 0, PA_SEEK_RELATIVE) == 0;
}

void PulsePlayback::Impl::close() {
    if (pulse.connected()) {
        {
            LoopLock lock(pulse.loop());
            if (stream_alive()) {
                // Plays what was written to the end; drain also starts a
                // stream that holds less than prebuf.
                Completion drained{pulse.loop()};
                pulse.finish(
                    pa_stream_drain(stream.get(), Completion::on_stream_done, &drained),
                    [this] { return stream_alive(); }, playing_allowance());
            }
            if (stream) {
                pa_stream_set_write_callback(stream.get(), nullptr, nullptr);
                pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
                pa_stream_disconnect(stream.get());
            }
        }
        // Joins the loop thread: no callback runs after this.
        pulse.stop_thread();
    }
    stream.reset();
    pulse.shut_down();
    done = nullptr;
    done_context = nullptr;
    block_bytes = 0;
    frame_bytes = 0;
}

bool PulsePlayback::Impl::alive() const {
    if (!stream) {
        return false;
    }
    LoopLock lock(pulse.loop());
    return stream_alive();
}

// Loop thread, lock held. The waiting control thread re-checks everything.
void PulsePlayback::Impl::on_stream_state(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void PulsePlayback::Impl::on_writable(pa_stream*, size_t, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

PulsePlayback::PulsePlayback(std::string sink) : impl_(std::make_unique<Impl>(std::move(sink))) {}
PulsePlayback::~PulsePlayback() = default;

OpenResult PulsePlayback::open(const PcmFormat& format, int block_bytes, int queue_blocks,
                               BlockDoneCallback done, void* context) {
    return impl_->open(format, block_bytes, queue_blocks, done, context);
}

bool PulsePlayback::write(const unsigned char* data, int bytes) {
    return impl_->write(data, bytes);
}

void PulsePlayback::close() {
    impl_->close();
}

bool PulsePlayback::alive() const {
    return impl_->alive();
}

}  // namespace vexa::sound

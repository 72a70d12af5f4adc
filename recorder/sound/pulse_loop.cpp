#include "pulse_loop.h"

namespace vexa::sound::detail {

void Completion::on_stream_done(pa_stream*, int success, void* self) {
    auto* completion = static_cast<Completion*>(self);
    completion->success = success != 0;
    pa_threaded_mainloop_signal(completion->loop, 0);
}

void Completion::on_context_done(pa_context*, int success, void* self) {
    auto* completion = static_cast<Completion*>(self);
    completion->success = success != 0;
    pa_threaded_mainloop_signal(completion->loop, 0);
}

Deadline::Deadline(pa_threaded_mainloop* loop, pa_context* context, pa_usec_t timeout)
    : loop_(loop) {
    // On the monotonic clock: a change of the wall clock moves no deadline.
    event_ = pa_context_rttime_new(context, pa_rtclock_now() + timeout, on_time, this);
}

Deadline::~Deadline() {
    if (event_ != nullptr) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        api->time_free(event_);
    }
}

void Deadline::on_time(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* deadline = static_cast<Deadline*>(self);
    deadline->passed_ = true;
    pa_threaded_mainloop_signal(deadline->loop_, 0);
}

namespace {

void on_context_state(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

ConnectResult PulseLoop::connect(const char* client_name, std::string& error_text_out) {
    shut_down();
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_) {
        error_text_out = "out of memory for the sound-server connection";
        return ConnectResult::kNoMemory;
    }
    pa_threaded_mainloop_set_name(loop_.get(), "vexa-sound");
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), client_name));
    if (!context_) {
        loop_.reset();
        error_text_out = "out of memory for the sound-server connection";
        return ConnectResult::kNoMemory;
    }
    pa_context_set_state_callback(context_.get(), on_context_state, loop_.get());

    // A recorder must not start a sound server behind the user's back: when
    // none answers, the user is told so.
    bool ready = false;
    bool late = false;
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        LoopLock lock(loop_.get());
        if (pa_threaded_mainloop_start(loop_.get()) >= 0) {
            Deadline deadline(loop_.get(), context_.get());
            for (bool waiting = true; waiting;) {
                if (deadline.passed()) {
                    late = true;
                    break;
                }
                switch (pa_context_get_state(context_.get())) {
                case PA_CONTEXT_UNCONNECTED:
                case PA_CONTEXT_CONNECTING:
                case PA_CONTEXT_AUTHORIZING:
                case PA_CONTEXT_SETTING_NAME:
                    wait();
                    break;
                case PA_CONTEXT_READY:
                    ready = true;
                    waiting = false;
                    break;
                case PA_CONTEXT_FAILED:
                case PA_CONTEXT_TERMINATED:
                    waiting = false;
                    break;
                }
            }
        }
    }
    if (ready) {
        return ConnectResult::kOk;
    }
    stop_thread();  // the context is read below without the lock
    error_text_out = late ? kHungServerText
                          : "no sound server answers (" + error_text(context_.get()) + ")";
    shut_down();
    return ConnectResult::kNoServer;
}

void PulseLoop::stop_thread() {
    if (loop_) {
        pa_threaded_mainloop_stop(loop_.get());
    }
}

void PulseLoop::shut_down() {
    stop_thread();
    context_.reset();
    loop_.reset();
    unresponsive_ = false;
}

bool PulseLoop::context_alive() const {
    return context_ && !unresponsive_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

std::string error_text(pa_context* context) {
    const char* text = context ? pa_strerror(pa_context_errno(context)) : nullptr;
    return text ? text : "unknown error";
}

OpenResult stream_open_failure(const PulseLoop& pulse) {
    if (!pulse.context_alive()) {
        return OpenResult::kNoServer;
    }
    return pa_context_errno(pulse.context()) == PA_ERR_NOENTITY ? OpenResult::kNoSource
                                                                : OpenResult::kFormatRefused;
}

OpenResult wait_until_ready(PulseLoop& pulse, pa_stream* stream) {
    const Deadline deadline(pulse.loop(), pulse.context());
    for (;;) {
        if (deadline.passed()) {
            pulse.give_up();  // a hung server: this open fails as without one
            return stream_open_failure(pulse);
        }
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_UNCONNECTED:
        case PA_STREAM_CREATING:
            pulse.wait();
            break;
        case PA_STREAM_READY:
            return OpenResult::kOk;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            return stream_open_failure(pulse);
        }
    }
}

}  // namespace vexa::sound::detail

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer does not see inside the PulseAudio libraries (they are not
// built for it), so it takes libpulse's own synchronisation through atomics
// for races:
//  - some internal mutexes are created lazily and published through
//    atomics: a race between the creating thread and the first to lock;
//  - packets are recycled through a process-wide lock-free free list: with
//    two connections in one process (the source list and a capture), a
//    packet one loop thread read into is taken by another thread and
//    filled again.
// Only stacks through these libpulse functions are exempt: this layer's
// callbacks never run inside them, so races in our code are still
// reported. Every program that links the sound layer gets this.
extern "C" const char* __tsan_default_suppressions() {
    return "race:pa_mutex_lock\n"
           "race:pa_packet_new_data\n"
           "race:pa_srbchannel_read\n";
}
#endif

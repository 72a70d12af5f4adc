// Private to the sound layer: a PulseAudio threaded main loop with one
// connected context, owning handles for the PulseAudio objects hung on it,
// and the waits the control thread does on them.
//
// The pattern is PulseAudio's simple API: callbacks on the loop thread only
// record state and signal; the control thread runs the logic under the
// main-loop lock, waits with pa_threaded_mainloop_wait (which drops the lock
// while it sleeps) and re-checks that the context or stream is still alive
// after every wait.
#ifndef VEXA_SOUND_PULSE_LOOP_H
#define VEXA_SOUND_PULSE_LOOP_H

#include "capture_device.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <memory>
#include <string>

namespace vexa::sound::detail {

struct StreamUnref {
    void operator()(pa_stream* stream) const noexcept { pa_stream_unref(stream); }
};
struct OperationUnref {
    void operator()(pa_operation* operation) const noexcept { pa_operation_unref(operation); }
};
struct ContextRelease {
    void operator()(pa_context* context) const noexcept {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
// Stops the loop thread (joining it) before freeing the loop.
struct LoopRelease {
    void operator()(pa_threaded_mainloop* loop) const noexcept {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};

using StreamHandle = std::unique_ptr<pa_stream, StreamUnref>;
using OperationHandle = std::unique_ptr<pa_operation, OperationUnref>;
using ContextHandle = std::unique_ptr<pa_context, ContextRelease>;
using LoopHandle = std::unique_ptr<pa_threaded_mainloop, LoopRelease>;

// Holds the main-loop lock for a scope. The lock is recursive; it must not
// be taken around pa_threaded_mainloop_stop.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// The outcome of an operation with a success callback. The callback runs on
// the loop thread with the lock held; it stores the flag and wakes the
// waiting control thread.
struct Completion {
    pa_threaded_mainloop* loop = nullptr;
    bool success = false;

    static void on_stream_done(pa_stream* stream, int success, void* self);
    static void on_context_done(pa_context* context, int success, void* self);
};

enum class ConnectResult { kOk, kNoServer, kNoMemory };

// How long the control thread waits for the server to accept a connection
// or to answer a request. A local server answers within milliseconds; one
// that is stopped or hung would otherwise hold the waiting thread (the
// window, or a recording's Stop) for ever. A server that misses it is taken
// as gone for that connection.
inline constexpr pa_usec_t kReplyTimeout = 2 * PA_USEC_PER_SEC;
// What the user is told when the server missed that time.
inline constexpr const char* kHungServerText = "the sound server does not answer (it may be hung)";

// Lock held, control thread, for the whole of its life. A timer on the loop
// that wakes the control thread once `timeout` has passed; passed() then
// says so. A wait that checks passed() after every wake-up ends in time.
class Deadline {
public:
    Deadline(pa_threaded_mainloop* loop, pa_context* context, pa_usec_t timeout = kReplyTimeout);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool passed() const { return passed_; }

private:
    static void on_time(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    pa_threaded_mainloop* loop_;
    pa_time_event* event_ = nullptr;
    bool passed_ = false;
};

// One threaded main loop and one context connected on it. Used from one
// control thread; neither copyable nor movable (callbacks hold its address).
class PulseLoop {
public:
    PulseLoop() = default;
    ~PulseLoop() { shut_down(); }
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // Lock not held. Starts the loop thread and connects to the sound server
    // (never starting one: no autospawn); returns once the context is ready
    // or has failed. On failure everything is released again and
    // `error_text` says why.
    ConnectResult connect(const char* client_name, std::string& error_text);

    // Lock not held. Stops and joins the loop thread: after it returns no
    // callback of anything on this loop runs. Idempotent.
    void stop_thread();
    // Lock not held. stop_thread, then releases the context and the loop.
    // Whatever else hangs on the context (streams) must be released by its
    // owner after stop_thread and before this. Idempotent.
    void shut_down();

    bool connected() const { return context_ != nullptr; }
    pa_threaded_mainloop* loop() const { return loop_.get(); }
    pa_context* context() const { return context_.get(); }

    // Lock held, control thread. Sleeps until a callback signals.
    void wait() { pa_threaded_mainloop_wait(loop_.get()); }
    // Lock held. The context is connected, has not failed, and the server
    // has not missed a deadline on it.
    bool context_alive() const;
    // Lock held. The server missed a deadline on this connection: every
    // later wait on it would be as long, so it counts as gone until the
    // next connect.
    bool unresponsive() const { return unresponsive_; }
    // Lock held, control thread. Marks the server as unresponsive.
    void give_up() { unresponsive_ = true; }

    // Lock held, control thread. Waits until `operation` is done. Returns
    // false at once, cancelling it, when `alive()` turns false first or the
    // server has not answered within `timeout` (the connection is then
    // unresponsive): the callback of a cancelled operation is never called,
    // so its userdata may go out of scope. The timeout is kReplyTimeout
    // unless the operation itself takes time, as a playback drain does.
    template <typename Alive>
    bool finish(pa_operation* raw_operation, Alive alive, pa_usec_t timeout = kReplyTimeout) {
        OperationHandle operation(raw_operation);
        if (!operation) {
            return false;
        }
        Deadline deadline(loop_.get(), context_.get(), timeout);
        while (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) {
            if (!alive() || deadline.passed()) {
                if (deadline.passed()) {
                    give_up();
                }
                pa_operation_cancel(operation.get());
                return false;
            }
            wait();
        }
        return pa_operation_get_state(operation.get()) == PA_OPERATION_DONE;
    }
    bool finish(pa_operation* operation) {
        return finish(operation, [this] { return context_alive(); });
    }

private:
    LoopHandle loop_;
    ContextHandle context_;
    bool unresponsive_ = false;
};

// Lock held, control thread. What a failed stream creation or connection
// means for the one opening it: no server (or one given up on), no such
// device (the server's "no such entity"), else a refused format.
OpenResult stream_open_failure(const PulseLoop& pulse);

// Lock held, control thread. Waits until `stream`, just connected, is
// ready: kOk, or why it will not be (stream_open_failure). A server that
// does not answer within kReplyTimeout is given up on.
OpenResult wait_until_ready(PulseLoop& pulse, pa_stream* stream);

// A short English description of the context's last error, for messages.
std::string error_text(pa_context* context);

}  // namespace vexa::sound::detail

#endif

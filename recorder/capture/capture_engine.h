// The capture engine: records from a capture device into the take file and,
// buffer by buffer, into the capture ring the live display reads.
//
// Threads: open_capture, stop_capture, attach/detach_take_file and
// release_ring run on the window thread (or the command line's main thread);
// capture_callback runs on the sound thread. The callback never blocks,
// never allocates and never calls back into the device.
#ifndef VEXA_CAPTURE_CAPTURE_ENGINE_H
#define VEXA_CAPTURE_CAPTURE_ENGINE_H

#include "capture_device.h"
#include "session.h"
#include "take_file.h"

#include <atomic>
#include <cstdint>

namespace vexa::capture {

// Why the callback ended a recording by itself; the window thread polls it
// (with its status timer) and then stops as if the user had pressed Stop.
enum class CaptureStop : int32_t {
    kNone = 0,
    kWriteFailed = 1,  // the take file refused a write (disk full, size limit); errno in g_captureErrno
    kTakeFull = 2,     // the take reached the largest size a WAV file can hold
};
inline std::atomic<int32_t> g_captureStop{0};   // a CaptureStop; written by the callback
inline std::atomic<int32_t> g_captureErrno{0};  // errno of a failed write

// The largest data chunk of a WAV file whose sizes are 32-bit: a take stops
// before it would grow past this (rounded down to whole frames).
constexpr uint64_t kMaxWavData = 0xFFFFFFFFull - 36;

// Opens capture of the session format (g_sampleRate, g_channels,
// g_bitsPerSample) in buffers of g_bufferSize bytes on `device`, allocates
// the ring slots, sets the noise filter up when g_filterOn is set, starts
// the registered display thread and then the device. Call with g_recording
// set and g_capturedBytes 0, and the take file attached. Returns 0, -1 when
// memory for the buffers cannot be had, -2 when the device refuses (the
// device's reason is in last_open_result()).
int open_capture(sound::CaptureDevice& device);
sound::OpenResult last_open_result();

// Stops and closes the device opened by open_capture. Harmless when none is
// open, and any number of times. After it returns no callback runs.
void stop_capture();

// Frees the ring slots (at Stop and at exit, after the display has ended).
void release_ring();

// The take file the callback appends to. Attach before open_capture, which
// has it gather a quarter second of sound per write (take_batch_size).
// Detach before closing the file: detach returns only when no append is
// running, and no append starts afterwards; it writes out what the take
// still gathers, so afterwards the file holds g_capturedBytes bytes of this
// session (less, and g_captureStop set, when that write failed).
void attach_take_file(TakeFile* file);
void detach_take_file();

// Bytes the take gathers per write: a quarter second of sound, at most
// kMaxTakeBatch, in whole buffers; 0 (every buffer written at once) when that
// is a single buffer. Few, large writes cost much less than one per buffer;
// a crash loses at most what is gathered.
inline constexpr int64_t kMaxTakeBatch = 65536;
int take_batch_size(int32_t rate, int32_t bits, int32_t channels, int32_t buffer);

// Starts the live display's thread at open_capture; none by default.
void set_display_starter(void (*start)());

// Called once when the recording ends by itself (g_captureStop is set),
// usually on the sound thread, so that a waiting control thread need not
// poll; it must not block. None by default.
void set_stop_notifier(void (*notify)());

// The device callback: for each buffer with recorded bytes, unless paused or
// without a take file, filters a private copy when g_filterOn is set,
// appends it to the take file, counts what the take accepted and puts that
// into the next free ring slot. Public for tests that drive it without a device.
void capture_callback(void* context, const unsigned char* data, int bytes);

}  // namespace vexa::capture

#endif

// The recording session: format, flags, counters, why a recording ended by
// itself, and the capture ring, shared by the window thread (or the command
// line's main thread), the sound thread (the capture callback), the take
// writer thread and the display thread. Each variable says who writes it,
// who reads it, and how the threads agree on it. A CaptureSession
// (capture_session.h) sets them when it opens; one session at a time.
//
// PCM: 8-bit samples unsigned (128 = silence), 16-bit samples signed
// little-endian, channels interleaved.
#ifndef VEXA_CAPTURE_SESSION_H
#define VEXA_CAPTURE_SESSION_H

#include <atomic>
#include <cstdint>
#include <string>

namespace vexa::capture {

// --- Recording format and settings: written by the window thread (through
// CaptureSession::open) before the session starts its other threads, read
// by them afterwards (the thread start orders the writes before the reads).
inline int32_t g_sampleRate = 8000;    // Hz
inline int32_t g_channels = 1;         // 1 or 2
inline int32_t g_bitsPerSample = 8;    // 8 or 16
inline int32_t g_mode = 0;             // 0 WAV recording, 1 audio EXE recording
inline int32_t g_bufferSize = 3072;    // bytes per capture buffer
inline int32_t g_lowPassCut = 3200;    // Hz, upper cut-off of the noise filter
inline int32_t g_highPassCut = 300;    // Hz, lower cut-off of the noise filter
inline int32_t g_encodeRate = 128;     // kbit/s of an audio EXE recording

// --- Flags: written by the window thread, read by the others.
inline std::atomic<bool> g_recording{false};  // the session runs; the display loops while set
inline std::atomic<bool> g_paused{false};     // captured buffers are dropped while set
inline std::atomic<bool> g_filterOn{false};   // buffers pass the noise filter; fixed while recording

// --- Counter of the recording's length, read by the window thread (its
// status line, every 300 ms) and the command line. While recording it is
// written by the capture callback only: the bytes it has taken for the take,
// whether already on disk or still queued for the writer thread, so it
// follows the sound as recorded even while the disk is slow. When
// CaptureSession::finish() has returned (queue drained, writer joined) it is
// set to exactly the take's length, which is less when a write failed.
inline std::atomic<uint64_t> g_capturedBytes{0};

// --- Why a recording ended by itself (it goes on until the owner calls
// finish(), but keeps nothing more). Written once per session, first reason
// wins (compare-and-swap), by the sound thread (overrun, full take, device
// loss) or the writer thread (write failure); reset by open(); read by the
// window thread, which then stops as if the user had pressed Stop.
enum class CaptureStop : int32_t {
    kNone = 0,
    kWriteFailed = 1,   // the take refused a write (disk full, size limit); errno in g_captureErrno
    kTakeFull = 2,      // the take reached the largest size it can hold (a WAV file's 4 GiB)
    kQueueOverrun = 3,  // the disk stalled longer than the queue holds sound for
    kSourceGone = 4,    // the recorded source disappeared (unplugged, removed)
    kServerGone = 5,    // the connection to the sound server broke
    kStreamFailed = 6,  // the sound server ended the recording stream for another reason
};
inline std::atomic<int32_t> g_captureStop{0};   // a CaptureStop
inline std::atomic<int32_t> g_captureErrno{0};  // errno of the failed write; written before g_captureStop

// --- Capture ring: 16 slots of one captured buffer each. The callback is
// the only writer of slot data and the only one to set a length; the display
// thread the only reader and the only one to clear it. A slot's data is
// published before its length (release) and read after it (acquire); a slot
// whose length is not yet cleared is never overwritten, so a display that
// falls behind loses the newest buffers, the take never any. The slots are
// allocated by open() and freed by finish() after the display has ended.
constexpr int kRingSlots = 16;
constexpr int kRingSlack = 10;  // slot buffers hold g_bufferSize + 10 bytes

struct RingSlot {
    unsigned char* data = nullptr;     // owned by the session: allocated at open, freed at finish
    std::atomic<int32_t> length{0};    // > 0: filled and unread; 0: free
};

inline RingSlot g_ring[kRingSlots];
inline std::atomic<int32_t> g_ringWrite{0};  // next slot the callback fills; written by the callback
inline std::atomic<int32_t> g_ringRead{0};   // next slot the display reads; written by the display
// Buffers the callback could not put into the ring because the display had
// not yet taken the slot; 0 at open. Written by the callback, read by anyone.
inline std::atomic<uint64_t> g_ringSkipped{0};

// --- Settings of an audio EXE recording, copied from the output page when
// Record starts one (mode 1) and kept for the session; written by the
// window thread only while nothing records, read by the audio EXE writer.
struct ExeRecordingSettings {
    bool password_on = false;     // playback asks for the password
    bool variable_speed = false;  // the player offers variable-speed playback
    std::string password;         // UTF-8, at most 8 characters
    std::string description;      // UTF-8, at most 200 characters
    int32_t encode_rate = 128;    // kbit/s: 96, 128 or 256
};
inline ExeRecordingSettings g_exeSettings;

// --- The live display's look: written by the window thread (the Display
// button), read by the display thread on every frame.
inline std::atomic<int32_t> g_displayStyle{1};  // 1..4
// The three display colours as 0xRRGGBB.
inline std::atomic<uint32_t> g_displayColour1{0x1E78FF};
inline std::atomic<uint32_t> g_displayColour2{0x0000FF};
inline std::atomic<uint32_t> g_displayColour3{0xFFFF00};
// The main window is shown (not hidden to the tray); written by the window.
inline std::atomic<bool> g_windowShown{true};

// Bytes per capture buffer for a recording: 4096 for an audio EXE recording;
// otherwise (rate * bits * channels / 10240) * 512, limited to 1024..4096.
// Always a whole number of frames.
int32_t capture_buffer_size(int32_t rate, int32_t bits, int32_t channels, int32_t mode);

}  // namespace vexa::capture

#endif

// Where a recording's sound goes: the capture session's writer thread hands
// the take sink the captured PCM (session format, as the device delivered it
// after the noise filter) in large, ordered pieces. The window's private take
// file is one sink, the command line's WAV file another.
#ifndef VEXA_CAPTURE_TAKE_SINK_H
#define VEXA_CAPTURE_TAKE_SINK_H

#include <cstddef>
#include <cstdint>

namespace vexa::capture {

// Threads: while a session records, append() and checkpoint() are called
// only on its writer thread, one at a time, never concurrently with each
// other. Before CaptureSession::open() and after CaptureSession::finish()
// has returned the session never calls the sink, so its owner may use it
// (finish it, close it, read it) on its own thread. A sink may block in
// either call (a slow disk); the session's queue absorbs several seconds.
class TakeSink {
public:
    virtual ~TakeSink() = default;

    // Appends `bytes` bytes (at least 1) after what the take holds. Returns
    // how many of them reached the take: all of them, or fewer when a write
    // failed (disk full, file size limit), with errno telling why. What was
    // written before a failure stays; the session calls append no more
    // after a failure.
    virtual size_t append(const unsigned char* data, size_t bytes) = 0;

    // Brings what is on disk up to date for a take now holding
    // `bytes_in_take` bytes of sound, so a recording that is killed leaves a
    // usable file (a WAV sink rewrites its header here). Called about twice
    // a second while sound is being written, and once more when the writer
    // ends, after the last append. Failures are the sink's to remember.
    virtual void checkpoint(uint64_t bytes_in_take) { (void)bytes_in_take; }
};

}  // namespace vexa::capture

#endif

// Capture from one PulseAudio source: a CaptureDevice over a record stream on
// a threaded main loop of its own. The server's fragments are gathered into
// one buffer allocated at open and handed to the callback when it holds
// exactly the buffer size. PCM as in capture_device.h.
#ifndef VEXA_SOUND_PULSE_CAPTURE_H
#define VEXA_SOUND_PULSE_CAPTURE_H

#include "capture_device.h"

#include <memory>
#include <string>

namespace vexa::sound {

// Threads. open, start, stop, reset and close are called from one control
// thread. The callback runs on this object's main-loop thread (the sound
// thread) while it holds the main-loop lock, so:
//  - the callback must not call back into this object (any call would wait
//    for the lock it holds, or for the thread it runs on);
//  - while the callback runs, the control thread's calls wait for it to
//    return: the callback should be short (copy, filter, append to a file).
// The gathering path copies into the buffer allocated at open; it allocates
// nothing and takes no lock of its own.
//
// Buffers and stops:
//  - While started, every callback gets exactly buffer_bytes bytes.
//  - stop() pauses the stream and, before it returns, hands the bytes the
//    server had already sent to the callback (on the sound thread): full
//    buffers, then what is left over as one short buffer (no empty one).
//    No callback runs from then until the next start(). Bytes the server
//    still sends after the pause are kept and begin the first buffer after
//    the next start().
//  - reset() pauses like stop() but drops everything not yet delivered:
//    the partly filled buffer and whatever the server has recorded.
//  - close() ends capture; when it returns no callback runs any more.
// Gaps the server reports in the recording (holes) arrive as silence of the
// same length (128 for 8-bit samples, 0 for 16-bit).
//
// Losses. The stream stays on the source it was opened on (the named one,
// or the server's default source at open): it never moves to another. When
// that source is removed, the connection to the server breaks or the server
// ends the stream, the loop thread hands what it had gathered to the
// callback as one short buffer (while started, or during a stop's
// hand-over), then calls the lost callback once, with the main-loop lock
// held, as promptly as the server's notice and at most one round trip to
// the server allow. From then on nothing is delivered; start fails; stop,
// reset and close return without waiting for the server.
class PulseCapture final : public CaptureDevice {
public:
    // `source` is the PulseAudio name of the source to record from (the
    // server name of a SourceEntry); empty records from the source that is
    // the server's default when open is called.
    explicit PulseCapture(std::string source = {});
    ~PulseCapture() override;  // closes
    PulseCapture(PulseCapture&&) noexcept;
    PulseCapture& operator=(PulseCapture&&) noexcept;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;
    // A moved-from PulseCapture can only be destroyed or assigned to; its
    // calls do nothing (open returns kNoMemory, start false). A move takes
    // the lost callback along; it is a control-thread call like the others.

    // Connects to the server and creates the stream, paused. Closes what
    // was open before. kFormatRefused also covers arguments outside the
    // contract (rate outside 300..48000, channels not 1 or 2, bits not 8
    // or 16, buffer_bytes not a positive whole number of frames, no
    // callback).
    OpenResult open(const PcmFormat& format, int buffer_bytes, CaptureCallback callback,
                    void* context) override;
    bool start() override;
    void stop() override;
    void reset() override;
    void close() override;

    // Control thread. false when not open, or when the source, the server or
    // the stream has gone away since open (nothing more will be delivered
    // then; close and open again). The lost callback tells the same without
    // asking.
    bool alive() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexa::sound

#endif

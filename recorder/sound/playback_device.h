// A playback device as the playback engine sees it: one PCM format, blocks
// submitted in order, each reported done once the device no longer needs
// it. The sound-server layer implements it over PulseAudio; tests implement
// it with fakes.
//
// PCM as in capture_device.h.
#ifndef VEXA_SOUND_PLAYBACK_DEVICE_H
#define VEXA_SOUND_PLAYBACK_DEVICE_H

#include "capture_device.h"

namespace vexa::sound {

// Called once for every block passed to write(), when the device no longer
// needs it: on the sound thread, or inside write() or close() on the
// caller's thread. It must return quickly, must not block and must not call
// the device.
using BlockDoneCallback = void (*)(void* context);

// Threading: open, write and close are called from one control thread (the
// playback thread); the done callback may run on the sound thread. close
// may be called in any state, any number of times. The done callback
// belongs to one open: it is called once for every block written between a
// successful open and the close that follows, and never after that close
// has returned.
class PlaybackDevice {
public:
    virtual ~PlaybackDevice() = default;

    // Prepares playback of `format` to the device's sink, in blocks
    // of at most `block_bytes` (a whole number of frames). The caller keeps
    // at most `queue_blocks` blocks submitted and not yet done; the device
    // holds about that much sound ahead of what is heard, no more, so
    // what is queued when the caller stops feeding ends soon after.
    // kFormatRefused also covers arguments outside the contract.
    virtual OpenResult open(const PcmFormat& format, int block_bytes, int queue_blocks, BlockDoneCallback done,
                            void* context) = 0;
    // Submits one block of `bytes` (at most block_bytes; the data is copied,
    // the caller may reuse it when this returns). May wait while the device
    // has no room for it, but not longer than the sound already queued
    // takes to play plus the server's reply time. Returns false when the
    // block was not taken: the device has failed (server or sink gone;
    // nothing more will be heard then) and reports the block done at once,
    // or the block breaks the contract above (reported done too), or the
    // device is not open (never opened, open failed, or closed: there is no
    // callback to call then, and none is called).
    virtual bool write(const unsigned char* data, int bytes) = 0;
    // Plays what was submitted to the end (a block that was written is
    // heard whole), then closes. Does not wait longer than the queued
    // sound takes plus the server's reply time, even when the server hangs.
    virtual void close() = 0;
    // false when not open, or when the server, the sink or the stream has
    // gone since open.
    virtual bool alive() const = 0;
};

}  // namespace vexa::sound

#endif

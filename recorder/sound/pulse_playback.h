// Playback to the sound server's default sink: a PlaybackDevice over a
// PulseAudio playback stream on a threaded main loop of its own. PCM as in
// capture_device.h.
#ifndef VEXA_SOUND_PULSE_PLAYBACK_H
#define VEXA_SOUND_PULSE_PLAYBACK_H

#include "playback_device.h"

#include <memory>
#include <string>

namespace vexa::sound {

// Threads: open, write, close and alive are called from one control thread;
// the done callback runs on this object's main-loop thread or inside write
// and close. A block counts as done once the stream has taken it; close
// waits until the server has played everything (drain).
class PulsePlayback final : public PlaybackDevice {
public:
    // `sink` is the PulseAudio name of the sink to play to; empty plays to
    // the server's default sink.
    explicit PulsePlayback(std::string sink = {});
    ~PulsePlayback() override;  // closes
    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    OpenResult open(const PcmFormat& format, int block_bytes, int queue_blocks, BlockDoneCallback done,
                    void* context) override;
    bool write(const unsigned char* data, int bytes) override;
    void close() override;
    bool alive() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexa::sound

#endif

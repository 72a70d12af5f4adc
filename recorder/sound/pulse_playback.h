// Playback to one PulseAudio sink (a named one, or the server's default): a
// PlaybackDevice over a playback stream on a threaded main loop of its own.
// PCM as in capture_device.h.
#ifndef VEXA_SOUND_PULSE_PLAYBACK_H
#define VEXA_SOUND_PULSE_PLAYBACK_H

#include "playback_device.h"

#include <memory>
#include <string>

namespace vexa::sound {

// Threads: open, write, close and alive are called from one control thread;
// the done callback runs inside write, on that thread, just before write
// returns (never with the main-loop lock held). A block counts as done once
// the stream has taken it (it is copied to the server), so close has no
// block left to report; close waits until the server has played
// everything (drain), or until the queued sound's duration plus the reply
// time has passed when the server hangs.
//
// Queue: the stream asks the server to hold about
// block_bytes * (queue_blocks - 1) bytes ahead of what is heard, in all
// (PA_STREAM_ADJUST_LATENCY: the sink's own buffer is part of it), and to
// start playing as soon as about one block is there; write waits for room
// in that. When the caller stops feeding, the stream runs dry (an underrun:
// normal, not an error) and starts again with the next block.
//
// Losses. The stream stays on the sink it starts on (the named one, or the
// server's default at open): when that sink is removed, the server ends the
// stream rather than moving the sound elsewhere. A sink that is gone, a
// broken connection, or a server that missed a deadline (write waiting for
// room, drain) makes the device dead: alive() is false, write fails at
// once, close returns without waiting.
class PulsePlayback final : public PlaybackDevice {
public:
    // `sink` is the PulseAudio name of the sink to play to; empty plays to
    // the sink that is the server's default when open is called.
    explicit PulsePlayback(std::string sink = {});
    ~PulsePlayback() override;  // closes
    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    // Connects to the server and creates the stream; returns once it is
    // ready. Closes what was open before. kNoSource when the named sink
    // does not exist. kFormatRefused also covers arguments outside the
    // contract (rate outside 300..48000, channels not 1 or 2, bits not 8 or
    // 16, block_bytes not a positive whole number of frames, queue_blocks
    // below 2, a queue over INT_MAX bytes, no done callback).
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

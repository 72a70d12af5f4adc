// Playback of a stretch of the take: a worker thread reads the take file in
// chunks of a fiftieth of a second, copies them into a ring of device blocks
// and keeps the device's queue filled, reports the position to the review
// window and obeys its Pause and Stop.
//
// Blocks: an audio EXE take plays in 12 blocks of 4096 bytes; a WAV take in
// blocks of the capture buffer size (at least 512 bytes), (rate / 4096) *
// (bits / 8) * channels of them, at least 8. At most count - 1 blocks are
// queued at the device at once. When the stretch has been read to its end
// the last, partly filled block is submitted too; after Stop it is not.
//
// Threads. start, pause_or_resume, stop and busy are called on the window
// thread; the worker calls the listener. The worker never waits for the
// window thread, so the window may stop and join it at any time.
#ifndef VEXA_REVIEW_PLAYBACK_ENGINE_H
#define VEXA_REVIEW_PLAYBACK_ENGINE_H

#include "capture_device.h"
#include "level_table.h"
#include "playback_device.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vexa::review {

struct PlaybackBlocks {
    int size = 0;   // bytes per block
    int count = 0;  // blocks in the ring
};
PlaybackBlocks playback_blocks(int32_t mode, int32_t buffer_size, int32_t rate, int32_t bits, int32_t channels);

// What the worker tells the window. Every call comes on the worker thread
// and must return without waiting for the window thread (post it).
class PlaybackListener {
public:
    virtual ~PlaybackListener() = default;
    // A text for the status line (UTF-8).
    virtual void playback_status(const std::string& text) = 0;
    // The column now playing; about every three columns.
    virtual void playback_position(int32_t column) = 0;
    // The worker is done: the device is closed and busy() is false. Last call.
    virtual void playback_ended() = 0;
};

struct PlaybackRequest {
    std::string take_path;
    LevelTable const* table = nullptr;  // read only while the worker runs; the window keeps it unchanged
    int32_t start_column = 0;
    int32_t end_column = 0;
    int32_t mode = 0;         // 0 WAV take, 1 audio EXE take
    int32_t buffer_size = 0;  // the capture buffer size of the recording
    // The wait before playback starts and the one after the queue has
    // drained (tests shorten them).
    int start_delay_ms = 500;
    int end_delay_ms = 400;
};

// Why a request cannot play; the texts are the status line's.
enum class PlaybackRefusal { kNone, kBusy, kNoStretch };

class PlaybackEngine {
public:
    using DeviceFactory = std::function<std::unique_ptr<sound::PlaybackDevice>()>;

    PlaybackEngine(DeviceFactory factory, PlaybackListener& listener);
    ~PlaybackEngine();  // stops and joins the worker
    PlaybackEngine(const PlaybackEngine&) = delete;
    PlaybackEngine& operator=(const PlaybackEngine&) = delete;

    // Starts the worker. Refused while a worker runs (busy) and for a
    // stretch without two distinct column offsets (nothing to play).
    PlaybackRefusal start(const PlaybackRequest& request);
    // While playing: pauses or resumes; returns the paused state. While not
    // playing it does nothing and returns false.
    bool pause_or_resume();
    // Ends the playback: what is queued at the device still plays to its
    // end, then the worker ends by itself. Also cancels a start in its
    // first wait.
    void stop();
    // A worker runs (from start() until just before playback_ended()).
    bool busy() const { return busy_.load(); }
    bool playing() const { return playing_.load(); }
    bool paused() const { return paused_.load(); }
    // Waits for the worker to end (after stop(), at most the queued sound
    // and the end delay).
    void join();

private:
    void PlaybackThread(PlaybackRequest request);
    bool OpenPlayback(const PlaybackRequest& request, const PlaybackBlocks& blocks);
    bool WritePlayback(const unsigned char* data, int length);
    void ClosePlayback();
    static void OnPlaybackDone(void* self);

    DeviceFactory factory_;
    PlaybackListener& listener_;
    std::thread worker_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> playing_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> stop_requested_{false};

    // Worker thread only, except free_blocks_ (the device's done callback).
    std::unique_ptr<sound::PlaybackDevice> device_;
    std::vector<unsigned char> ring_;     // count blocks of size bytes
    std::vector<int> fill_;               // bytes copied into each block
    PlaybackBlocks blocks_;
    int current_block_ = 0;
    std::atomic<int> free_blocks_{0};     // blocks not queued at the device
};

}  // namespace vexa::review

#endif

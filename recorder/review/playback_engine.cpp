/*
 * Plays a chosen stretch of a take file on a worker thread and reports its progress to a listener.
 * start checks the request and launches PlaybackThread, which waits, seeks the take to the start
 * column's offset and reads it in chunks. WritePlayback copies each chunk into a ring of
 * fixed-size blocks and hands full ones to the device. free_blocks_ counts blocks not queued: the
 * worker decrements it before each write and the device's done callback increments it, which paces
 * the worker. The window thread steers through the atomics busy_, playing_, paused_ and
 * stop_requested_; OpenPlayback precedes the writes and ClosePlayback drains and ends them.
 */
#include "playback_engine.h"

#include "fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace vexa::review {

namespace {

// Every wait loop sleeps in steps of this length. sleep_unless_stopped counts 10 ms per step to
// match, so a Stop is seen within about 10 ms.
constexpr auto kPoll = std::chrono::milliseconds(10);
// However the device behaves, the wait for it to hand back its blocks ends.
constexpr auto kLongestDrain = std::chrono::seconds(10);

// The status texts are formatted into a 160-byte buffer; snprintf cuts a longer text short instead
// of overrunning.
std::string format_text(const char* format, double a) {
    char text[160];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

std::string format_text(const char* format, double a, double b) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// read may return fewer bytes than asked, so it loops; EINTR is retried. End of file stops the
// loop with true and got < bytes. false means a read error, so the caller tells end from error by
// got.
bool read_fully(int fd, unsigned char* data, size_t bytes, size_t& got) {
    got = 0;
    while (got < bytes) {
        const ssize_t n = ::read(fd, data + got, bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

PlaybackBlocks playback_blocks(int32_t mode, int32_t buffer_size, int32_t rate, int32_t bits, int32_t channels) {
    // Audio EXE takes always use 12 blocks of 4096 bytes, whatever the format.
    if (mode == 1) return {4096, 12};
    PlaybackBlocks blocks;
    blocks.size = std::max(buffer_size, 512);
    // Integer division comes first: 44100 Hz, 16 bits, 2 channels gives 10 × 2 × 2 = 40 blocks.
    // 8000 Hz mono 8-bit gives 1 × 1 × 1 = 1, raised to the floor of 8.
    blocks.count = std::max((rate / 4096) * (bits / 8) * channels, 8);
    return blocks;
}

PlaybackEngine::PlaybackEngine(DeviceFactory factory, PlaybackListener& listener)
    : factory_(std::move(factory)), listener_(listener) {}

PlaybackEngine::~PlaybackEngine() {
    stop();
    join();
}

void PlaybackEngine::join() {
    if (worker_.joinable()) worker_.join();
}

PlaybackRefusal PlaybackEngine::start(const PlaybackRequest& request) {
    // Refused at once while a worker is alive; busy_ is cleared by the worker itself, just before
    // playback_ended.
    if (busy_.load()) return PlaybackRefusal::kBusy;
    const LevelTable* table = request.table;
    // A stretch needs two columns of the table whose offsets differ: a take
    // without one whole column, or a selection that starts where it ends,
    // has nothing to play.
    if (table == nullptr || table->count < 1 || request.start_column < 0 || request.end_column >= table->count ||
        request.start_column >= request.end_column || table->bytes_per_second() == 0) {
        return PlaybackRefusal::kNoStretch;
    }
    // A worker that has already cleared busy_ may still be finishing its last steps; joining it
    // here makes worker_ free to reassign.
    join();  // a worker that has ended but was not joined yet
    // busy_ is set before the thread exists, so a second start from the window thread is refused
    // even before the worker runs. The flags are reset here so a Stop left over from the last
    // playback does not cancel this one.
    busy_ = true;
    stop_requested_ = false;
    playing_ = false;
    paused_ = false;
    // The request is copied into the thread, but request.table still points at the caller's table,
    // which the worker reads for the whole run.
    worker_ = std::thread(&PlaybackEngine::PlaybackThread, this, request);
    return PlaybackRefusal::kNone;
}

bool PlaybackEngine::pause_or_resume() {
    if (!playing_.load()) return false;
    // The read and the write are two steps, not one atomic toggle; only the window thread calls
    // this, so they do not race with each other.
    const bool now = !paused_.load();
    paused_ = now;
    return now;
}

void PlaybackEngine::stop() {
    // stop_requested_ cancels the start delay and the moment before playing_ is set. Clearing
    // playing_ makes both the read loop and WritePlayback's loops end.
    stop_requested_ = true;
    playing_ = false;
    paused_ = false;
}

void PlaybackEngine::OnPlaybackDone(void* self) {
    // Called by the device, possibly on its own thread, each time it has finished with a block;
    // hence the atomic counter.
    static_cast<PlaybackEngine*>(self)->free_blocks_.fetch_add(1);
}

bool PlaybackEngine::OpenPlayback(const PlaybackRequest& request, const PlaybackBlocks& blocks) {
    const LevelTable& table = *request.table;
    device_ = factory_ ? factory_() : nullptr;
    if (!device_) return false;
    // At open no block is queued, so every block counts as free.
    free_blocks_ = blocks.count;
    current_block_ = 0;
    std::fill(fill_.begin(), fill_.end(), 0);
    const sound::PcmFormat format{table.rate, table.channels, table.bits};
    if (device_->open(format, blocks.size, blocks.count, &PlaybackEngine::OnPlaybackDone, this) != sound::OpenResult::kOk) {
        device_.reset();
        return false;
    }
    return true;
}

// Copies `length` bytes into the ring, submitting each block that fills.
// Returns false when the device failed (nothing more will be heard).
bool PlaybackEngine::WritePlayback(const unsigned char* data, int length) {
    while (length > 0 && playing_.load()) {
        // Block i starts at i × size in ring_. fill_[i] is how much of it holds data not yet
        // submitted.
        unsigned char* block = ring_.data() + static_cast<size_t>(current_block_) * static_cast<size_t>(blocks_.size);
        const int room = blocks_.size - fill_[static_cast<size_t>(current_block_)];
        // Only a strictly smaller length stays in the block. With size 4096, fill 3000 and length
        // 1096, room is 1096, not less, so the block is filled exactly and submitted.
        if (length < room) {
            std::memcpy(block + fill_[static_cast<size_t>(current_block_)], data, static_cast<size_t>(length));
            fill_[static_cast<size_t>(current_block_)] += length;
            return true;
        }
        std::memcpy(block + fill_[static_cast<size_t>(current_block_)], data, static_cast<size_t>(room));
        // Counted before the write: the device may report the block done
        // inside it.
        free_blocks_.fetch_sub(1);
        if (!device_->write(block, blocks_.size)) return false;
        while (free_blocks_.load() <= 1 && playing_.load()) std::this_thread::sleep_for(kPoll);
        // The ring wraps: with 12 blocks, block 11 is followed by block 0.
        current_block_ = (current_block_ + 1) % blocks_.count;
        fill_[static_cast<size_t>(current_block_)] = 0;
        data += room;
        length -= room;
    }
    return true;
}

// Waits until the device has handed back every block (what was queued
// plays to its end), then closes it.
void PlaybackEngine::ClosePlayback() {
    if (!device_) return;
    // The drain wait ends when all blocks are back, when the device reports itself dead, or after
    // kLongestDrain. A device that never calls back cannot hold the worker forever.
    const auto give_up = std::chrono::steady_clock::now() + kLongestDrain;
    while (free_blocks_.load() < blocks_.count && device_->alive() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(kPoll);
    device_->close();
    device_.reset();
}

void PlaybackEngine::PlaybackThread(PlaybackRequest request) {
    const LevelTable& table = *request.table;
    // Waits up to ms in 10 ms steps, returning early once stop() has been called; 500 ms is 50
    // steps.
    const auto sleep_unless_stopped = [this](int ms) {
        for (int waited = 0; waited < ms && !stop_requested_.load(); waited += 10) std::this_thread::sleep_for(kPoll);
    };
    // Every exit path ends through this lambda, so the flags are cleared before playback_ended,
    // which must be the worker's last call to the listener.
    const auto end = [this] {
        playing_ = false;
        paused_ = false;
        busy_ = false;
        listener_.playback_ended();
    };

    sleep_unless_stopped(request.start_delay_ms);
    if (stop_requested_.load()) return end();

    const int32_t rate = table.rate;
    const int32_t bits = table.bits;
    const int32_t channels = table.channels;
    const float bytes_per_second = static_cast<float>(table.bytes_per_second());
    // A fiftieth of a second of audio: 44100 Hz, 16 bits, 2 channels gives 882 × 16 × 2 / 8 = 3528
    // bytes.
    const int chunk = (rate / 50) * bits * channels / 8;
    const double start_seconds = static_cast<double>(table.offset[static_cast<size_t>(request.start_column)]) / bytes_per_second;
    const double end_seconds = static_cast<double>(table.offset[static_cast<size_t>(request.end_column)]) / bytes_per_second;

    blocks_ = playback_blocks(request.mode, request.buffer_size, rate, bits, channels);
    std::vector<unsigned char> buffer;
    try {
        // All three buffers are allocated up front inside one try, so a failed allocation ends the
        // playback with a status text instead of escaping the thread.
        ring_.assign(static_cast<size_t>(blocks_.count) * static_cast<size_t>(blocks_.size), 0);
        fill_.assign(static_cast<size_t>(blocks_.count), 0);
        buffer.assign(static_cast<size_t>(std::max(chunk, 4096)), 0);
    } catch (const std::bad_alloc&) {
        listener_.playback_status("内存不足，不能播放录音");
        return end();
    }

    // O_NOFOLLOW makes the open fail when the take path is itself a symbolic link; O_CLOEXEC keeps
    // the descriptor out of child processes.
    fileio::UniqueFd take(::open(request.take_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const uint64_t start_offset = table.offset[static_cast<size_t>(request.start_column)];
    // Reading starts at the start column's byte offset. A failed seek is treated like a failed
    // open.
    if (!take || ::lseek(take.get(), static_cast<off_t>(start_offset), SEEK_SET) < 0) {
        listener_.playback_status("无法读取录音文件，不能播放录音");
        return end();
    }
    if (!OpenPlayback(request, blocks_)) {
        listener_.playback_status("无法打开放音设备，不能播放录音");
        return end();
    }

    // Stop may come at any moment: the flag is set first, then checked, so
    // a Stop between the two is never lost.
    playing_ = true;
    if (stop_requested_.load()) playing_ = false;
    listener_.playback_status(format_text("开始进行音频的录音播放 从[%.2f]到[%.2f]秒", start_seconds, end_seconds));

    // column_span and byte_span map bytes played back onto columns for the position reports.
    const uint64_t column_span = static_cast<uint64_t>(request.end_column - request.start_column);
    const uint64_t byte_span = table.offset[static_cast<size_t>(request.end_column)] - start_offset;
    uint64_t played = 0;
    double last_shown = 0.0;
    uint32_t last_reported = 0;
    bool device_failed = false;
    bool read_failed = false;
    bool reached_end = false;
    while (playing_.load()) {
        if (paused_.load()) {
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        size_t got = 0;
        if (!read_fully(take.get(), buffer.data(), static_cast<size_t>(chunk), got)) {
            read_failed = true;
            break;
        }
        // The chunk that starts at the end column's offset still plays, so
        // the end column is heard too.
        if (got < static_cast<size_t>(chunk) || played > byte_span) {
            reached_end = true;
            break;
        }
        if (!WritePlayback(buffer.data(), static_cast<int>(got))) {
            device_failed = true;
            break;
        }
        played += got;
        const double seconds = static_cast<double>(start_offset + played) / bytes_per_second;
        const uint32_t column = static_cast<uint32_t>(request.start_column) +
                                static_cast<uint32_t>(column_span * played / byte_span);
        // Positions go to the window only after the column has moved more than 2 since the last
        // report, which keeps the posted calls few.
        if (column - last_reported > 2) {
            if (static_cast<int>(std::abs(seconds - last_shown)) > 0.5) {
                last_shown = seconds;
                listener_.playback_status(format_text("播放音频录音内容...[%.2f]秒", seconds));
            }
            listener_.playback_position(static_cast<int32_t>(column));
            last_reported = column;
        }
    }
    // At the end of the stretch the last, partly filled block is played
    // too, so the stretch is heard to its end; after Stop it is not.
    const int rest = fill_[static_cast<size_t>(current_block_)];
    if (reached_end && rest > 0 && device_) {
        // Counted down before the write, as in WritePlayback, so ClosePlayback's wait also waits
        // for this last block to come back.
        free_blocks_.fetch_sub(1);
        if (!device_->write(ring_.data() + static_cast<size_t>(current_block_) * static_cast<size_t>(blocks_.size), rest))
            device_failed = true;
    }
    playing_ = false;
    // The file is closed before the drain, which may take up to kLongestDrain.
    take.reset();
    ClosePlayback();
    if (device_failed) {
        listener_.playback_status("放音中断：声音服务器或放音设备已断开");
        return end();
    }
    if (read_failed) {
        listener_.playback_status("读取录音文件出错，播放已停止");
        return end();
    }
    // A Stop also reaches this point: with no failure flag set it takes the end delay and the
    // completion text as an ordinary end does.
    std::this_thread::sleep_for(std::chrono::milliseconds(request.end_delay_ms));
    listener_.playback_status(format_text("音频的录音播放完成 从[%.2f]到[%.2f]秒", start_seconds, end_seconds));
    end();
}

}  // namespace vexa::review

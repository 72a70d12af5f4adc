// The playback engine against a fake device that plays in real time: what
// reaches the device, the queue limit, Stop, Pause, refusals and failures.
#include "playback_engine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa::review {
namespace {

using namespace std::chrono_literals;

// Plays each submitted block for `block_time`, one after the other, on a
// thread of its own, and reports it done then.
class FakeDevice final : public sound::PlaybackDevice {
public:
    // Shared by the test and every FakeDevice the engine's factory builds. The mutex guards these
    // fields and also the device's own queue and player thread, so the test holds it whenever it
    // reads results while a device may still be running.
    struct Log {
        std::mutex mutex;
        std::vector<unsigned char> bytes;  // everything submitted, in order
        // The highest queue length seen after any accepted write. Tests compare it against count -
        // 1 of the engine's blocks.
        int most_queued = 0;
        // Counts every call to open, including ones that fail. This lets a playback that was
        // cancelled during its start delay be shown to have opened no device.
        int opens = 0;
        bool fail_open = false;
        // Once any byte has been logged, each later write is refused. This makes the device appear
        // lost after the first block.
        bool fail_write_after_first = false;
        // How long each block takes to play. The 2 ms default keeps tests short; 128 ms matches
        // real time for 1024 bytes at 8000 bytes/s.
        std::chrono::milliseconds block_time{2};
    };

    // Only a reference is held, so the Log must outlive the device. Rig declares log before engine
    // for exactly this.
    explicit FakeDevice(Log& log) : log_(log) {}
    // Joins the player thread before the members it uses are destroyed. close returns at once if
    // open never succeeded.
    ~FakeDevice() override { close(); }

    // Records the block size, callback and context, then starts the player thread; the block count
    // is ignored. With fail_open set, opens is still counted, but open_ stays false and no thread
    // starts.
    sound::OpenResult open(const sound::PcmFormat&, int block_bytes, int, sound::BlockDoneCallback done,
                           void* context) override {
        std::lock_guard lock(log_.mutex);
        ++log_.opens;
        if (log_.fail_open) return sound::OpenResult::kNoServer;
        block_bytes_ = block_bytes;
        done_ = done;
        context_ = context;
        open_ = true;
        player_ = std::thread([this] { play(); });
        return sound::OpenResult::kOk;
    }
    // Every block must fit the block size given to open.
    bool write(const unsigned char* data, int bytes) override {
        EXPECT_LE(bytes, block_bytes_);
        {
            std::lock_guard lock(log_.mutex);
            // A refused block is reported done at once through the callback, under the log mutex,
            // before false is returned. failed_ then turns alive() false.
            if (!open_ || (log_.fail_write_after_first && !log_.bytes.empty())) {
                done_(context_);
                failed_ = true;
                return false;
            }
            log_.bytes.insert(log_.bytes.end(), data, data + bytes);
            queue_.push_back(bytes);
            log_.most_queued = std::max(log_.most_queued, static_cast<int>(queue_.size()));
        }
        // Notified after the lock is released, so the player thread can take the lock as soon as
        // it wakes.
        wake_.notify_one();
        return true;
    }
    // Sets closing_ and then joins. play returns only once its queue is empty, so every accepted
    // block has played and reported done before close returns; the Stop test depends on this.
    void close() override {
        {
            std::lock_guard lock(log_.mutex);
            if (!open_) return;
            closing_ = true;
        }
        wake_.notify_one();
        player_.join();
        open_ = false;
    }
    // False before open, after close, and after any refused write.
    bool alive() const override { return open_ && !failed_; }

private:
    // Sleeps with the lock released, so write can keep queuing blocks and most_queued can grow.
    // Each done callback runs on this thread while log_.mutex is held.
    void play() {
        std::unique_lock lock(log_.mutex);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty() || closing_; });
            // The wait predicate can hold with an empty queue only when closing_ is set.
            if (queue_.empty()) return;  // closing, and everything played
            lock.unlock();
            std::this_thread::sleep_for(log_.block_time);
            lock.lock();
            queue_.pop_front();
            done_(context_);
        }
    }

    Log& log_;
    std::thread player_;
    std::condition_variable wake_;
    std::deque<int> queue_;
    int block_bytes_ = 0;
    sound::BlockDoneCallback done_ = nullptr;
    void* context_ = nullptr;
    bool open_ = false;
    bool closing_ = false;
    // Atomic because alive() may read it from a thread other than the one calling write.
    std::atomic<bool> failed_{false};
};

// Collects the engine's callbacks under its own mutex. playback_ended sets ended and wakes
// wait_ended, which returns false if the limit passes first.
class Listener final : public PlaybackListener {
public:
    void playback_status(const std::string& text) override {
        std::lock_guard lock(mutex);
        statuses.push_back(text);
    }
    void playback_position(int32_t column) override {
        std::lock_guard lock(mutex);
        positions.push_back(column);
    }
    void playback_ended() override {
        std::lock_guard lock(mutex);
        ended = true;
        wake.notify_all();
    }
    bool wait_ended(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, limit, [this] { return ended; });
    }
    // Returns a copy, so checks run without holding the lock while callbacks may still arrive.
    std::vector<std::string> status_copy() {
        std::lock_guard lock(mutex);
        return statuses;
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::string> statuses;
    std::vector<int32_t> positions;
    bool ended = false;
};

// A take of `seconds` at 8000 Hz, 8-bit mono (160-byte columns, chunks of
// 160 bytes): byte i holds i mod 251, so any shift shows.
struct Take {
    // Writes columns * column_bytes bytes to a fresh temporary file. It also builds a LevelTable
    // whose count+1 offsets run from 0 to the file's end; for example, 200 columns of 160 bytes
    // give offsets 0, 160, … 32000. Both level arrays are zero.
    explicit Take(int columns, int32_t rate = 8000, int32_t channels = 1, int32_t bits = 8) {
        char name[] = "/tmp/vexa-playback-XXXXXX";
        const int fd = ::mkstemp(name);
        path = name;
        const ColumnLayout layout = column_layout(rate, channels, bits);
        bytes.resize(static_cast<size_t>(columns) * layout.column_bytes);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i % 251);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        table.rate = rate;
        table.channels = channels;
        table.bits = bits;
        table.count = columns;
        for (int k = 0; k <= columns; ++k) table.offset.push_back(static_cast<uint64_t>(k) * layout.column_bytes);
        table.level0.assign(static_cast<size_t>(columns), 0);
        table.level1.assign(static_cast<size_t>(columns), 0);
    }
    // Removing the file again after a test has already unlinked it simply fails; nothing else
    // happens.
    ~Take() { ::unlink(path.c_str()); }

    // A 1024-byte buffer with no delays; at 8000 Hz, 8-bit mono, that means 8 blocks of 1024
    // bytes.
    PlaybackRequest request(int32_t start, int32_t end) const {
        PlaybackRequest r;
        r.take_path = path;
        r.table = &table;
        r.start_column = start;
        r.end_column = end;
        r.buffer_size = 1024;
        r.start_delay_ms = 0;
        r.end_delay_ms = 0;
        return r;
    }

    std::string path;
    std::vector<unsigned char> bytes;
    LevelTable table;
};

// Member order matters: log and listener are built before the engine, whose factory makes
// FakeDevices on the shared log, and they are destroyed after it.
struct Rig {
    FakeDevice::Log log;
    Listener listener;
    PlaybackEngine engine{[this] { return std::make_unique<FakeDevice>(log); }, listener};
};

TEST(PlaybackBlocks, SizeAndCountFollowTheFormat) {
    struct Case {
        int32_t mode, buffer, rate, bits, channels;
        int size, count;
    } cases[] = {
        {1, 2048, 44100, 16, 2, 4096, 12},  // audio EXE takes: always 12 of 4096
        {0, 4096, 44100, 16, 2, 4096, 40},  // 10 * 2 * 2
        {0, 1024, 8000, 8, 1, 1024, 8},     // 1, raised to 8
        {0, 300, 22050, 16, 1, 512, 10},    // small buffers raised to 512; 5 * 2 * 1
    };
    for (const Case& c : cases) {
        const PlaybackBlocks blocks = playback_blocks(c.mode, c.buffer, c.rate, c.bits, c.channels);
        EXPECT_EQ(blocks.size, c.size) << c.rate << " Hz mode " << c.mode;
        EXPECT_EQ(blocks.count, c.count) << c.rate << " Hz mode " << c.mode;
    }
}

TEST(PlaybackEngine, PlaysTheStretchInWholeBlocksAndNeverOverfillsTheQueue) {
    Take take(200);  // 4 s
    Rig rig;
    ASSERT_EQ(rig.engine.start(take.request(20, 120)), PlaybackRefusal::kNone);
    ASSERT_TRUE(rig.listener.wait_ended());
    rig.engine.join();
    // Chunks of 160 bytes are read while the bytes played do not pass the
    // stretch: columns 20..120 inclusive, 101 chunks, all of them played
    // (the last block only partly filled).
    std::lock_guard lock(rig.log.mutex);
    // 101 chunks of 160 bytes make 16160 bytes: 15 full blocks of 1024 and a last one of 800.
    ASSERT_EQ(rig.log.bytes.size(), 101u * 160);
    const std::vector<unsigned char> expected(take.bytes.begin() + 20 * 160,
                                              take.bytes.begin() + 20 * 160 + static_cast<long>(rig.log.bytes.size()));
    EXPECT_EQ(rig.log.bytes, expected);
    EXPECT_LE(rig.log.most_queued, 7);  // at most count - 1 of the 8 blocks
    const auto statuses = rig.listener.status_copy();
    ASSERT_GE(statuses.size(), 2u);
    // A column is 160 bytes at 8000 bytes/s, which is 0.02 s, so column 20 is 0.40 s and column
    // 120 is 2.40 s.
    EXPECT_EQ(statuses.front(), "开始进行音频的录音播放 从[0.40]到[2.40]秒");
    EXPECT_EQ(statuses.back(), "音频的录音播放完成 从[0.40]到[2.40]秒");
    // Positions rise by more than two columns each, the first right after
    // the first chunk, and stay within the stretch.
    ASSERT_FALSE(rig.listener.positions.empty());
    // The expression is 21: the first position reported is one column past the start.
    EXPECT_EQ(rig.listener.positions.front(), 20 + 100 * 160 / (100 * 160));
    for (size_t i = 1; i < rig.listener.positions.size(); ++i)
        EXPECT_GT(rig.listener.positions[i] - rig.listener.positions[i - 1], 2);
    // At most one past the end column, 120.
    EXPECT_LE(rig.listener.positions.back(), 121);
    EXPECT_FALSE(rig.engine.busy());
}

TEST(PlaybackEngine, TheLastColumnEndsWithTheTakeFile) {
    Take take(60);
    Rig rig;
    // Columns 0..59 of 60: the end column reads up to offset[60], the file's end, so all 9600
    // bytes reach the device.
    ASSERT_EQ(rig.engine.start(take.request(0, 59)), PlaybackRefusal::kNone);
    ASSERT_TRUE(rig.listener.wait_ended());
    std::lock_guard lock(rig.log.mutex);
    EXPECT_EQ(rig.log.bytes, take.bytes);
}

TEST(PlaybackEngine, StopEndsAfterTheQueueDrainsAndStopWhilePausedToo) {
    for (const bool pause_first : {false, true}) {
        Take take(1000);  // 20 s: would take 20 s to play
        Rig rig;
        rig.log.block_time = 128ms;  // real time: 1024 bytes at 8000 bytes/s
        ASSERT_EQ(rig.engine.start(take.request(0, 999)), PlaybackRefusal::kNone);
        // About three 128 ms blocks play before Stop, or before Pause in the paused case.
        std::this_thread::sleep_for(400ms);
        if (pause_first) {
            EXPECT_TRUE(rig.engine.pause_or_resume());
            std::this_thread::sleep_for(300ms);
        }
        const auto stopped = std::chrono::steady_clock::now();
        rig.engine.stop();
        ASSERT_TRUE(rig.listener.wait_ended(5s)) << "paused first: " << pause_first;
        // What was queued (at most 7 blocks of 128 ms) still played.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
        // 999 columns * 0.02 s = 19.98 s.
        EXPECT_EQ(rig.listener.status_copy().back(), "音频的录音播放完成 从[0.00]到[19.98]秒");
        std::lock_guard lock(rig.log.mutex);
        // Well under a quarter of the 160000-byte take.
        EXPECT_LT(rig.log.bytes.size(), take.bytes.size() / 4);
        EXPECT_EQ(rig.log.bytes.size() % 1024, 0u);  // after Stop, only whole blocks
    }
}

TEST(PlaybackEngine, PauseFeedsNothingUntilResumed) {
    Take take(1000);
    Rig rig;
    rig.log.block_time = 20ms;
    ASSERT_EQ(rig.engine.start(take.request(0, 999)), PlaybackRefusal::kNone);
    while (!rig.engine.playing()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(rig.engine.pause_or_resume());
    std::this_thread::sleep_for(200ms);  // what was in the pipe settles
    size_t before;
    {
        std::lock_guard lock(rig.log.mutex);
        before = rig.log.bytes.size();
    }
    const size_t statuses_before = rig.listener.status_copy().size();
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard lock(rig.log.mutex);
        EXPECT_EQ(rig.log.bytes.size(), before);
    }
    EXPECT_FALSE(rig.engine.pause_or_resume());  // resumed; no text for it
    EXPECT_EQ(rig.listener.status_copy().size(), statuses_before);
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard lock(rig.log.mutex);
        EXPECT_GT(rig.log.bytes.size(), before);
    }
    rig.engine.stop();
    ASSERT_TRUE(rig.listener.wait_ended());
}

// With no playback running, pause_or_resume changes nothing and reports not paused.
TEST(PlaybackEngine, PauseWhileNotPlayingDoesNothing) {
    Rig rig;
    EXPECT_FALSE(rig.engine.pause_or_resume());
    EXPECT_FALSE(rig.engine.paused());
}

TEST(PlaybackEngine, RefusesABusyEngineAndAStretchWithNothingInIt) {
    Take take(100);
    Take one_column(1);
    Take empty(0);
    Rig rig;
    // Refused in turn: an empty table, a single column, equal start and end columns, and end
    // column 100 past the last column, 99.
    EXPECT_EQ(rig.engine.start(empty.request(0, 0)), PlaybackRefusal::kNoStretch);
    EXPECT_EQ(rig.engine.start(one_column.request(0, 0)), PlaybackRefusal::kNoStretch);
    EXPECT_EQ(rig.engine.start(take.request(50, 50)), PlaybackRefusal::kNoStretch);
    EXPECT_EQ(rig.engine.start(take.request(0, 100)), PlaybackRefusal::kNoStretch);  // past the table
    PlaybackRequest slow = take.request(0, 99);
    // A 300 ms start delay keeps the engine waiting long enough for the busy check and the Stop
    // below.
    slow.start_delay_ms = 300;
    ASSERT_EQ(rig.engine.start(slow), PlaybackRefusal::kNone);
    // Busy from the first moment, also during the wait before playing.
    EXPECT_EQ(rig.engine.start(take.request(0, 99)), PlaybackRefusal::kBusy);
    // Stop in that wait cancels the playback before a device opens.
    rig.engine.stop();
    ASSERT_TRUE(rig.listener.wait_ended());
    // Read without the lock: no device was ever created, so no other thread touches the log.
    EXPECT_EQ(rig.log.opens, 0);
}

// Each case uses a fresh take and rig. start is accepted, and the failure shows only as the last
// status text before the playback ends.
TEST(PlaybackEngine, FailuresAreToldAndEndThePlayback) {
    struct Case {
        const char* what;
        bool fail_open;
        bool fail_write;
        bool remove_take;
        const char* text;
    } cases[] = {
        {"device does not open", true, false, false, "无法打开放音设备，不能播放录音"},
        {"device lost while playing", false, true, false, "放音中断：声音服务器或放音设备已断开"},
        {"take file gone", false, false, true, "无法读取录音文件，不能播放录音"},
    };
    for (const Case& c : cases) {
        Take take(200);
        Rig rig;
        rig.log.fail_open = c.fail_open;
        rig.log.fail_write_after_first = c.fail_write;
        // The file is removed after the table is built. The table still describes 200 columns, but
        // the take cannot be read.
        if (c.remove_take) ::unlink(take.path.c_str());
        ASSERT_EQ(rig.engine.start(take.request(0, 199)), PlaybackRefusal::kNone) << c.what;
        ASSERT_TRUE(rig.listener.wait_ended()) << c.what;
        EXPECT_EQ(rig.listener.status_copy().back(), c.text) << c.what;
        EXPECT_FALSE(rig.engine.busy()) << c.what;
    }
}

}  // namespace
}  // namespace vexa::review

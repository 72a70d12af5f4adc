#include "capture_engine.h"

#include "noise_filter.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <new>
#include <thread>

namespace vexa::capture {

namespace {

// State of the open capture, owned by the window thread; the callback reads
// `scratch` and `frame_bytes`, which are set before the device starts.
struct Engine {
    sound::CaptureDevice* device = nullptr;
    sound::OpenResult last_open = sound::OpenResult::kOk;
    unsigned char* scratch = nullptr;  // the callback's private copy of a buffer
    int scratch_bytes = 0;
    int frame_bytes = 1;
    void (*display_start)() = nullptr;
};
Engine g_engine;

std::atomic<TakeFile*> g_takeFile{nullptr};
std::atomic<void (*)()> g_stopNotifier{nullptr};
std::atomic<int> g_appending{0};  // callbacks inside an append

// Ends the recording by itself for `why`; the first reason given stays, and
// only it wakes the notifier.
void stop_by_itself(CaptureStop why) {
    int32_t none = 0;
    if (g_captureStop.compare_exchange_strong(none, static_cast<int32_t>(why), std::memory_order_acq_rel)) {
        if (void (*notify)() = g_stopNotifier.load(std::memory_order_acquire)) notify();
    }
}

// Counts a change of the take's accepted bytes and notes a failed write.
// Called by the one thread that appends or flushes at the time.
void count_take_change(TakeFile& take, uint64_t captured, int64_t change) {
    if (take.failed()) {
        g_captureErrno.store(take.error_number(), std::memory_order_relaxed);
        stop_by_itself(CaptureStop::kWriteFailed);
    }
    if (change != 0) g_capturedBytes.store(captured + static_cast<uint64_t>(change), std::memory_order_release);
}

void free_ring() {
    for (RingSlot& slot : g_ring) {
        delete[] slot.data;
        slot.data = nullptr;
        slot.length.store(0, std::memory_order_relaxed);
    }
}

}  // namespace

int32_t capture_buffer_size(int32_t rate, int32_t bits, int32_t channels, int32_t mode) {
    if (mode == 1) return 4096;
    const int64_t size = static_cast<int64_t>(rate) * bits * channels / 10240 * 512;
    return static_cast<int32_t>(std::clamp<int64_t>(size, 1024, 4096));
}

sound::OpenResult last_open_result() { return g_engine.last_open; }

void set_display_starter(void (*start)()) { g_engine.display_start = start; }

void set_stop_notifier(void (*notify)()) { g_stopNotifier.store(notify, std::memory_order_release); }

void attach_take_file(TakeFile* file) { g_takeFile.store(file, std::memory_order_seq_cst); }

void detach_take_file() {
    TakeFile* take = g_takeFile.exchange(nullptr, std::memory_order_seq_cst);
    // A callback that read the old pointer is still appending: wait it out.
    while (g_appending.load(std::memory_order_seq_cst) != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (take == nullptr) return;
    // What the take still gathers goes to the file now; a failed write here
    // counts like one during the recording.
    const uint64_t before = take->accepted();
    take->flush();
    count_take_change(*take, g_capturedBytes.load(std::memory_order_acquire),
                      static_cast<int64_t>(take->accepted()) - static_cast<int64_t>(before));
}

int take_batch_size(int32_t rate, int32_t bits, int32_t channels, int32_t buffer) {
    if (buffer < 1) return 0;
    const int64_t quarter_second = static_cast<int64_t>(rate) * bits * channels / 8 / 4;
    const int64_t batch = std::min<int64_t>(quarter_second, kMaxTakeBatch) / buffer * buffer;
    return batch > buffer ? static_cast<int>(batch) : 0;
}

int open_capture(sound::CaptureDevice& device) {
    stop_capture();
    // A write past the file size limit must fail with EFBIG (and end the
    // recording cleanly) rather than kill the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const int buffer = g_bufferSize;
    g_engine.frame_bytes = std::max(1, g_channels * g_bitsPerSample / 8);

    delete[] g_engine.scratch;
    g_engine.scratch = new (std::nothrow) unsigned char[static_cast<size_t>(buffer)];
    g_engine.scratch_bytes = buffer;
    if (g_engine.scratch == nullptr) return -1;

    free_ring();
    for (RingSlot& slot : g_ring) {
        slot.data = new (std::nothrow) unsigned char[static_cast<size_t>(buffer + kRingSlack)];
        if (slot.data == nullptr) {
            free_ring();
            return -1;
        }
    }
    g_ringWrite.store(0, std::memory_order_relaxed);
    g_ringRead.store(0, std::memory_order_relaxed);
    g_captureStop.store(0, std::memory_order_relaxed);
    g_captureErrno.store(0, std::memory_order_relaxed);

    const sound::PcmFormat format{g_sampleRate, g_channels, g_bitsPerSample};
    g_engine.last_open = device.open(format, buffer, capture_callback, nullptr);
    if (g_engine.last_open != sound::OpenResult::kOk) {
        device.close();
        return g_engine.last_open == sound::OpenResult::kNoMemory ? -1 : -2;
    }
    g_engine.device = &device;

    if (TakeFile* take = g_takeFile.load(std::memory_order_seq_cst))
        take->set_batch(static_cast<size_t>(take_batch_size(g_sampleRate, g_bitsPerSample, g_channels, buffer)));

    // The filter is designed before the first buffer can reach it.
    setup_noise_filter();
    if (g_engine.display_start != nullptr) g_engine.display_start();
    if (!device.start()) {
        stop_capture();
        g_engine.last_open = sound::OpenResult::kFormatRefused;
        return -2;
    }
    return 0;
}

void stop_capture() {
    sound::CaptureDevice* device = g_engine.device;
    if (device == nullptr) return;
    device->stop();
    device->reset();
    device->close();
    g_engine.device = nullptr;
}

void release_ring() {
    free_ring();
    delete[] g_engine.scratch;
    g_engine.scratch = nullptr;
    g_engine.scratch_bytes = 0;
}

void capture_callback(void* /*context*/, const unsigned char* data, int bytes) {
    if (data == nullptr || bytes < 1) return;  // returning hands the buffer back
    g_appending.fetch_add(1, std::memory_order_seq_cst);
    TakeFile* take = g_takeFile.load(std::memory_order_seq_cst);
    if (take == nullptr || g_paused.load(std::memory_order_acquire) ||
        g_captureStop.load(std::memory_order_relaxed) != 0 || g_engine.scratch == nullptr) {
        g_appending.fetch_sub(1, std::memory_order_seq_cst);
        return;
    }

    int n = std::min(bytes, g_engine.scratch_bytes);
    std::memcpy(g_engine.scratch, data, static_cast<size_t>(n));
    if (g_filterOn.load(std::memory_order_relaxed)) filter_buffer(g_engine.scratch, n);

    // Stop just before the take would outgrow a WAV file.
    const uint64_t captured = g_capturedBytes.load(std::memory_order_relaxed);
    const uint64_t room = (kMaxWavData - std::min(captured, kMaxWavData)) / g_engine.frame_bytes * g_engine.frame_bytes;
    if (static_cast<uint64_t>(n) > room) {
        n = static_cast<int>(room);
        stop_by_itself(CaptureStop::kTakeFull);
    }

    const int64_t change = take->append(g_engine.scratch, n);
    count_take_change(*take, captured, change);
    if (change > 0) {
        // The ring gets what of this buffer the take kept.
        const int32_t w = g_ringWrite.load(std::memory_order_relaxed);
        RingSlot& slot = g_ring[w];
        if (slot.data != nullptr && slot.length.load(std::memory_order_acquire) == 0) {
            const int kept = static_cast<int>(std::min<int64_t>(change, n));
            std::memcpy(slot.data, g_engine.scratch, static_cast<size_t>(kept));
            slot.length.store(kept, std::memory_order_release);
            g_ringWrite.store((w + 1) % kRingSlots, std::memory_order_relaxed);
        }
    }
    g_appending.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace vexa::capture

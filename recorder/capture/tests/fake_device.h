// A capture device driven by the test: deliver() hands a buffer to the
// session's callback on the calling thread, as the sound thread would, and
// lose() reports capture lost. Like the real device, a delivery and the
// control calls exclude each other, close() returns only when no callback
// runs, and nothing is delivered after it. stop() first hands over
// `held_at_stop`, as a device hands over what it had recorded.
#ifndef VEXA_CAPTURE_TESTS_FAKE_DEVICE_H
#define VEXA_CAPTURE_TESTS_FAKE_DEVICE_H

#include "capture_device.h"

#include <mutex>
#include <vector>

namespace vexa::test {

class FakeDevice : public sound::CaptureDevice {
public:
    // Set before the session opens.
    sound::OpenResult refuse_with = sound::OpenResult::kOk;
    std::vector<unsigned char> held_at_stop;

    // Read after the session has opened or finished.
    sound::PcmFormat format;
    int buffer_bytes = 0;
    int closes = 0;

    sound::OpenResult open(const sound::PcmFormat& f, int buffer, sound::CaptureCallback cb, void* ctx) override {
        std::lock_guard lock(mutex_);
        if (refuse_with != sound::OpenResult::kOk) return refuse_with;
        format = f;
        buffer_bytes = buffer;
        callback_ = cb;
        context_ = ctx;
        return sound::OpenResult::kOk;
    }
    bool start() override {
        std::lock_guard lock(mutex_);
        return started_ = callback_ != nullptr;
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        if (started_ && !lost_ && !held_at_stop.empty())
            callback_(context_, held_at_stop.data(), static_cast<int>(held_at_stop.size()));
        started_ = false;
    }
    void reset() override {}
    void close() override {
        std::lock_guard lock(mutex_);
        callback_ = nullptr;
        started_ = false;
        ++closes;
    }

    void deliver(const unsigned char* data, int bytes) {
        std::lock_guard lock(mutex_);
        if (callback_ != nullptr && started_ && !lost_) callback_(context_, data, bytes);
    }
    void lose(sound::DeviceLoss why) {
        std::lock_guard lock(mutex_);
        lost_ = true;
        report_lost(why);
    }

private:
    std::mutex mutex_;
    sound::CaptureCallback callback_ = nullptr;
    void* context_ = nullptr;
    bool started_ = false;
    bool lost_ = false;
};

}  // namespace vexa::test

#endif

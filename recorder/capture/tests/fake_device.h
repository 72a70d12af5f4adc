// A capture device driven by the test: open and start record what they were
// given, deliver() hands a buffer to the engine's callback on the calling
// thread, as the sound thread would.
#ifndef VEXA_CAPTURE_TESTS_FAKE_DEVICE_H
#define VEXA_CAPTURE_TESTS_FAKE_DEVICE_H

#include "capture_device.h"

#include <vector>

namespace vexa::test {

class FakeDevice : public sound::CaptureDevice {
public:
    sound::OpenResult refuse_with = sound::OpenResult::kOk;
    sound::PcmFormat format;
    int buffer_bytes = 0;
    bool started = false;
    int closes = 0;

    sound::OpenResult open(const sound::PcmFormat& f, int buffer, sound::CaptureCallback cb, void* ctx) override {
        if (refuse_with != sound::OpenResult::kOk) return refuse_with;
        format = f;
        buffer_bytes = buffer;
        callback_ = cb;
        context_ = ctx;
        return sound::OpenResult::kOk;
    }
    bool start() override { return started = callback_ != nullptr; }
    void stop() override { started = false; }
    void reset() override {}
    void close() override {
        callback_ = nullptr;
        ++closes;
    }

    void deliver(const unsigned char* data, int bytes) {
        if (callback_ != nullptr && started) callback_(context_, data, bytes);
    }

private:
    sound::CaptureCallback callback_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace vexa::test

#endif

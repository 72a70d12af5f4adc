// A capture device as the capture engine sees it: one PCM format, buffers of
// a fixed size handed to a callback on the sound thread. The sound-server
// layer implements it over PulseAudio; tests implement it with fakes.
//
// PCM: 8-bit samples unsigned (128 = silence), 16-bit samples signed
// little-endian, channels interleaved.
#ifndef VEXA_SOUND_CAPTURE_DEVICE_H
#define VEXA_SOUND_CAPTURE_DEVICE_H

namespace vexa::sound {

struct PcmFormat {
    int rate = 8000;   // frames per second, 300..48000
    int channels = 1;  // 1 or 2
    int bits = 8;      // 8 or 16
};

// Called on the sound thread for every filled buffer, in order: `data` holds
// `bytes` recorded bytes (at most the buffer size; a short or empty buffer
// may come at a stop, or just before the lost callback). Returning hands the
// buffer back for the next fill.
// The callback must not block on the window thread and must not allocate.
using CaptureCallback = void (*)(void* context, const unsigned char* data, int bytes);

// Why capture ended by itself while open.
enum class DeviceLoss {
    kSourceGone,    // the source was removed (unplugged, module unloaded)
    kServerGone,    // the connection to the sound server broke
    kStreamFailed,  // the server ended the stream for another reason
};

// Called at most once per open, on the sound thread (or any thread but the
// control thread's calls), when capture ends by itself: nothing more will be
// delivered until the device is closed and opened again. It must return
// quickly, must not block and must not call the device.
using LostCallback = void (*)(void* context, DeviceLoss why);

enum class OpenResult {
    kOk,
    kNoServer,       // no sound server answers
    kNoSource,       // the chosen source does not exist (any more)
    kFormatRefused,  // the server refuses the format
    kNoMemory,
};

// Threading: open, start, stop, reset and close are called from one control
// thread (the window thread); the callback runs on the sound thread. stop,
// reset and close may be called in any state, any number of times. After
// close returns, the callback is never called again.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;

    // Prepares capture of `format` in buffers of exactly `buffer_bytes`
    // (a whole number of frames); nothing is delivered before start().
    virtual OpenResult open(const PcmFormat& format, int buffer_bytes, CaptureCallback callback,
                            void* context) = 0;
    virtual bool start() = 0;  // false when the device is not open or fails
    virtual void stop() = 0;   // pauses delivery; what was recorded before is still delivered
    virtual void reset() = 0;  // drops whatever is buffered and not yet delivered
    virtual void close() = 0;  // ends capture; waits until no callback runs

    // Set before open; kept for every later open. None by default.
    void set_lost_callback(LostCallback callback, void* context) {
        lost_callback_ = callback;
        lost_context_ = context;
    }

protected:
    // For implementations: tells the owner that capture ended by itself.
    void report_lost(DeviceLoss why) const {
        if (lost_callback_ != nullptr) lost_callback_(lost_context_, why);
    }

private:
    LostCallback lost_callback_ = nullptr;
    void* lost_context_ = nullptr;
};

}  // namespace vexa::sound

#endif

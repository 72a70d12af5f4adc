// Mp3Encoder: one LAME encoder session and the bytes it has produced but not
// yet handed out. Takes interleaved 16-bit values in any run length, and hands
// its output back as whole MPEG frames, at most a given number of bytes per
// call, exactly as LAME wrote them except for LAME's empty tag placeholder,
// which it drops (the finished tag frame is offered separately).
//
// Threading: none of its own; use an object from one thread at a time.
#ifndef VEXAENEXE_MP3_ENCODER_H
#define VEXAENEXE_MP3_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// LAME's encoder state, opaque here: no LAME header in this one.
struct lame_global_struct;

namespace vexaenexe {

enum class BitrateMode { Constant, Average, Variable };

struct EncoderSettings {
    BitrateMode bitrate_mode = BitrateMode::Constant;
    int32_t sample_rate = 44100;  // Hz, also the stream's rate
    int32_t bitrate_kbps = 128;   // CBR rate, ABR mean, or the VBR quality hint
    int32_t channels = 2;         // 1 or 2
    int32_t mode = 0;             // 0 default, 1 stereo, 2 joint stereo, 3 mono
};

// The result of a call: a byte count (>= 0) or a negative VEXAENEXE_ERR_* code.
using CallResult = int32_t;

class Mp3Encoder {
public:
    // Opens LAME with `settings`. On failure returns nothing and sets `error`
    // to the VEXAENEXE_ERR_* code. Throws only std::bad_alloc.
    static std::unique_ptr<Mp3Encoder> open(const EncoderSettings& settings, CallResult& error);

    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    // Values (all channels counted) that one MP3 frame takes.
    int32_t frame_values() const { return frame_values_; }

    // Encodes `values` and writes whole frames, at most out.size() bytes.
    // Returns the bytes written or a negative code. After `finish` began,
    // refuses with VEXAENEXE_ERR_NOT_OPEN.
    CallResult encode(std::span<const int16_t> values, std::span<unsigned char> out);

    // First call: encodes what is kept, flushes LAME and reads the tag frame.
    // Every call writes the next whole frames, at most out.size() bytes;
    // returns 0 once everything is handed out.
    CallResult finish(std::span<unsigned char> out);

    // LAME's tag frame for the stream, known after the first `finish` call;
    // empty when LAME made none.
    const std::vector<unsigned char>& tag_frame() const { return tag_frame_; }

private:
    struct LameDeleter {
        void operator()(::lame_global_struct* handle) const;
    };
    using LameHandle = std::unique_ptr<::lame_global_struct, LameDeleter>;

    Mp3Encoder(LameHandle lame, int32_t channels, int32_t frame_values);

    // Runs `pairs` sample frames through LAME in bounded pieces and queues
    // the output.
    CallResult encode_frames(const int16_t* values, std::size_t sample_frames);
    CallResult queue_lame_output(int lame_result);
    // Moves whole frames from the queue to `out`.
    CallResult take_frames(std::span<unsigned char> out);

    LameHandle lame_;
    int32_t channels_;
    int32_t frame_values_;
    std::optional<int16_t> lone_value_;     // stereo: a left value waiting for its right
    std::vector<unsigned char> lame_out_;   // LAME's output buffer for one piece
    std::vector<unsigned char> pending_;    // bytes LAME produced, not yet handed out
    std::size_t pending_start_ = 0;         // first byte of pending_ not yet handed out
    bool first_frame_seen_ = false;         // the placeholder can only be the first frame
    bool finishing_ = false;
    std::vector<unsigned char> tag_frame_;
};

}  // namespace vexaenexe

#endif

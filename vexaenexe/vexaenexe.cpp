// The C entry points: argument checks, the one process-wide encoder, and the
// translation of C++ failures into return codes (nothing may unwind through
// a C caller).
#include "vexaenexe.h"

#include "mp3_encoder.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace {

using vexaenexe::BitrateMode;
using vexaenexe::CallResult;
using vexaenexe::EncoderSettings;
using vexaenexe::Mp3Encoder;

// The encoder of this process. Constant-initialised (no constructor runs at
// load time); used from one thread at a time, as the header requires.
constinit std::unique_ptr<Mp3Encoder> g_encoder;
// Set when wave_enmp3end has handed out everything: g_encoder then only
// keeps the tag frame for wave_enmp3_vbrheader.
constinit bool g_ended = false;

// Runs call and turns any exception into a return code, so nothing unwinds into a C caller:
// bad_alloc becomes VEXAENEXE_ERR_MEMORY, anything else VEXAENEXE_ERR_ENCODER. Argument and state
// checks stay outside it as plain returns.
template <typename Call>
int32_t guarded(Call&& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return VEXAENEXE_ERR_MEMORY;
    } catch (...) {
        return VEXAENEXE_ERR_ENCODER;
    }
}

int32_t open_encoder(BitrateMode bitrate_mode, int32_t* frame_values, int32_t* reserved, int32_t sample_rate,
                     int32_t bitrate_kbps, int32_t channels, int32_t mode) noexcept {
    // The reset comes before the argument check, so an earlier encoder is closed and the ended
    // state cleared even when this call fails.
    g_encoder.reset();
    g_ended = false;
    if (frame_values == nullptr || reserved == nullptr) {
        return VEXAENEXE_ERR_ARGUMENT;
    }
    return guarded([&]() -> int32_t {
        const EncoderSettings settings{bitrate_mode, sample_rate, bitrate_kbps, channels, mode};
        CallResult error = 0;
        // On failure g_encoder stays null, so later code, end and tag calls see no open encoder;
        // error carries the code Mp3Encoder::open reported.
        g_encoder = Mp3Encoder::open(settings, error);
        if (!g_encoder) {
            return error;
        }
        *frame_values = g_encoder->frame_values();
        *reserved = 0;
        return 0;
    });
}

// Precondition: out points to at least VEXAENEXE_MAX_OUTPUT bytes; the span length comes from that
// rule, not from a size the caller passes.
std::span<unsigned char> output_span(unsigned char* out) { return {out, VEXAENEXE_MAX_OUTPUT}; }

}  // namespace

extern "C" {

int32_t wave_enmp3init_new(int32_t* frame_values, int32_t* reserved, int32_t sample_rate, int32_t bitrate_kbps,
                           int32_t channels, int32_t mode) {
    return open_encoder(BitrateMode::Constant, frame_values, reserved, sample_rate, bitrate_kbps, channels, mode);
}

int32_t wave_enmp3init_abr(int32_t* frame_values, int32_t* reserved, int32_t sample_rate, int32_t bitrate_kbps,
                           int32_t channels, int32_t mode) {
    return open_encoder(BitrateMode::Average, frame_values, reserved, sample_rate, bitrate_kbps, channels, mode);
}

int32_t wave_enmp3init_vbr(int32_t* frame_values, int32_t* reserved, int32_t sample_rate, int32_t bitrate_kbps,
                           int32_t channels, int32_t mode) {
    return open_encoder(BitrateMode::Variable, frame_values, reserved, sample_rate, bitrate_kbps, channels, mode);
}

int32_t wave_enmp3code(const int16_t* samples, int32_t value_count, unsigned char* out) {
    // State is checked before arguments, so after a finished take every call reports NOT_OPEN
    // until the next init.
    if (!g_encoder || g_ended) {
        return VEXAENEXE_ERR_NOT_OPEN;
    }
    if (out == nullptr || value_count < 0 || (samples == nullptr && value_count > 0)) {
        return VEXAENEXE_ERR_ARGUMENT;
    }
    return guarded([&] {
        // A zero count yields an empty span, so a null samples pointer is never wrapped; encode
        // then only hands out kept frames.
        const std::span<const int16_t> values =
            value_count > 0 ? std::span<const int16_t>(samples, static_cast<std::size_t>(value_count))
                            : std::span<const int16_t>();
        return g_encoder->encode(values, output_span(out));
    });
}

int32_t wave_enmp3end(unsigned char* out) {
    if (!g_encoder || g_ended) {
        return VEXAENEXE_ERR_NOT_OPEN;
    }
    if (out == nullptr) {
        return VEXAENEXE_ERR_ARGUMENT;
    }
    return guarded([&] {
        const CallResult result = g_encoder->finish(output_span(out));
        // A positive result is a byte count with more frames possibly left; only 0 marks the end,
        // after which code and end refuse and the tag can be read.
        if (result == 0) {
            g_ended = true;
        }
        return result;
    });
}

int32_t wave_enmp3_vbrheader(unsigned char* out, int32_t size) {
    if (out == nullptr || size < 0) {
        return VEXAENEXE_ERR_ARGUMENT;
    }
    // No encoder, or a take not yet ended, is not an error: 0 says there is no tag to copy.
    // Arguments are checked first, so a null out fails even then.
    if (!g_encoder || !g_ended) {
        return 0;
    }
    const auto& tag = g_encoder->tag_frame();
    // A buffer smaller than the tag fails without writing anything.
    if (tag.size() > static_cast<std::size_t>(size)) {
        return VEXAENEXE_ERR_ARGUMENT;
    }
    std::memcpy(out, tag.data(), tag.size());
    return static_cast<int32_t>(tag.size());
}

}  // extern "C"

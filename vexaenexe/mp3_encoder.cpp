#include "mp3_encoder.h"

#include "mp3_frame.h"
#include "vexaenexe.h"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vexaenexe {
namespace {

// Sample frames handed to LAME per call, and the output room LAME asks for
// such a call: 1.25 x samples + 7200 bytes (lame.h). 7200 also covers a flush.
constexpr std::size_t kLamePieceFrames = 4608;
constexpr std::size_t kLameOutputBytes = kLamePieceFrames * 5 / 4 + 7200;

// LAME reports through printf-style callbacks on stderr by default; this
// library reports through its return codes only, and LAME 3.100 prints a
// harmless "strange error flushing buffer" at every flush.
void quiet_report(const char*, va_list) {}

bool is_stream_rate(int32_t rate) {
    constexpr std::array<int32_t, 9> kRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    return std::find(kRates.begin(), kRates.end(), rate) != kRates.end();
}

bool is_mpeg1_rate(int32_t rate) { return rate >= 32000; }

bool is_cbr_bitrate(int32_t rate, int32_t kbps) {
    constexpr std::array<int32_t, 14> kMpeg1 = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    constexpr std::array<int32_t, 14> kMpeg2 = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const auto& table = is_mpeg1_rate(rate) ? kMpeg1 : kMpeg2;
    return std::find(table.begin(), table.end(), kbps) != table.end();
}

int32_t max_bitrate(int32_t rate) { return is_mpeg1_rate(rate) ? 320 : 160; }

// The VBR level (-V 0..9) whose typical average at 44.1 kHz stereo is
// nearest to `kbps`; ties go to the better quality.
int vbr_level_for(int32_t kbps) {
    constexpr std::array<int32_t, 10> kTypicalKbps = {245, 225, 190, 175, 165, 130, 115, 100, 85, 65};
    int best = 0;
    for (int level = 1; level < static_cast<int>(kTypicalKbps.size()); ++level) {
        if (std::abs(kTypicalKbps[level] - kbps) < std::abs(kTypicalKbps[best] - kbps)) {
            best = level;
        }
    }
    return best;
}

// LAME's tag placeholder: a frame header followed by nothing but zero bytes.
// LAME never encodes audio that way (even digital silence carries a gain in
// its side information), and it writes the placeholder as the very first
// frame when it keeps a tag.
bool is_tag_placeholder(const unsigned char* frame, std::size_t length) {
    return std::all_of(frame + kMp3HeaderBytes, frame + length, [](unsigned char b) { return b == 0; });
}

}  // namespace

void Mp3Encoder::LameDeleter::operator()(lame_global_struct* handle) const { lame_close(handle); }

std::unique_ptr<Mp3Encoder> Mp3Encoder::open(const EncoderSettings& settings, CallResult& error) {
    error = VEXAENEXE_ERR_ARGUMENT;
    const int32_t rate = settings.sample_rate;
    const int32_t kbps = settings.bitrate_kbps;
    if (!is_stream_rate(rate) || (settings.channels != 1 && settings.channels != 2) ||
        settings.mode < 0 || settings.mode > 3 ||
        ((settings.mode == 1 || settings.mode == 2) && settings.channels != 2)) {
        return nullptr;
    }
    switch (settings.bitrate_mode) {
    case BitrateMode::Constant:
        if (!is_cbr_bitrate(rate, kbps)) {
            return nullptr;
        }
        break;
    case BitrateMode::Average:
        if (kbps < 8 || kbps > max_bitrate(rate)) {
            return nullptr;
        }
        break;
    case BitrateMode::Variable:
        if (kbps < 8 || kbps > 320) {
            return nullptr;
        }
        break;
    }

    error = VEXAENEXE_ERR_ENCODER;
    LameHandle lame(lame_init());
    if (!lame) {
        return nullptr;
    }
    lame_global_flags* gf = lame.get();
    lame_set_errorf(gf, quiet_report);
    lame_set_debugf(gf, quiet_report);
    lame_set_msgf(gf, quiet_report);
    lame_set_num_channels(gf, settings.channels);
    lame_set_in_samplerate(gf, rate);
    lame_set_out_samplerate(gf, rate);
    // The quality level stays LAME's default (3), the same as the lame
    // command line without -q. The tag stays on (LAME's default) so that it
    // can be offered after the end; its placeholder is dropped from the
    // stream. No ID3 tags: the stream is audio frames only.
    lame_set_write_id3tag_automatic(gf, 0);
    lame_set_bWriteVbrTag(gf, 1);
    switch (settings.mode) {
    case 1: lame_set_mode(gf, STEREO); break;
    case 2: lame_set_mode(gf, JOINT_STEREO); break;
    case 3: lame_set_mode(gf, MONO); break;
    default: break;  // 0: LAME chooses
    }
    switch (settings.bitrate_mode) {
    case BitrateMode::Constant:
        lame_set_VBR(gf, vbr_off);
        lame_set_brate(gf, kbps);
        break;
    case BitrateMode::Average:
        lame_set_VBR(gf, vbr_abr);
        lame_set_VBR_mean_bitrate_kbps(gf, kbps);
        break;
    case BitrateMode::Variable:
        lame_set_VBR(gf, vbr_default);
        lame_set_VBR_q(gf, vbr_level_for(kbps));
        break;
    }
    if (lame_init_params(gf) < 0) {
        return nullptr;
    }
    // LAME quietly substitutes settings it cannot honour (another bitrate, a
    // resampled rate); refuse instead of writing what was not asked for.
    if (lame_get_out_samplerate(gf) != rate ||
        (settings.bitrate_mode == BitrateMode::Constant && lame_get_brate(gf) != kbps) ||
        (settings.bitrate_mode == BitrateMode::Average && lame_get_VBR_mean_bitrate_kbps(gf) != kbps)) {
        return nullptr;
    }
    const int32_t frame_values = lame_get_framesize(gf) * settings.channels;
    error = 0;
    return std::unique_ptr<Mp3Encoder>(new Mp3Encoder(std::move(lame), settings.channels, frame_values));
}

Mp3Encoder::Mp3Encoder(LameHandle lame, int32_t channels, int32_t frame_values)
    : lame_(std::move(lame)), channels_(channels), frame_values_(frame_values), lame_out_(kLameOutputBytes) {
    pending_.reserve(64 * 1024);
}

Mp3Encoder::~Mp3Encoder() = default;

CallResult Mp3Encoder::encode(std::span<const int16_t> values, std::span<unsigned char> out) {
    if (finishing_) {
        return VEXAENEXE_ERR_NOT_OPEN;
    }
    if (channels_ == 2 && !values.empty()) {
        if (lone_value_) {
            const std::array<int16_t, 2> pair = {*lone_value_, values.front()};
            lone_value_.reset();
            values = values.subspan(1);
            if (const CallResult r = encode_frames(pair.data(), 1); r < 0) {
                return r;
            }
        }
        if (values.size() % 2 != 0) {
            lone_value_ = values.back();
            values = values.first(values.size() - 1);
        }
    }
    if (const CallResult r = encode_frames(values.data(), values.size() / static_cast<std::size_t>(channels_));
        r < 0) {
        return r;
    }
    return take_frames(out);
}

CallResult Mp3Encoder::finish(std::span<unsigned char> out) {
    if (!lame_ && pending_start_ == pending_.size()) {
        return 0;
    }
    if (!finishing_) {
        finishing_ = true;
        if (lone_value_) {
            // The input ended between the two halves of a stereo sample frame:
            // keep the value, with silence as its partner.
            const std::array<int16_t, 2> pair = {*lone_value_, 0};
            lone_value_.reset();
            if (const CallResult r = encode_frames(pair.data(), 1); r < 0) {
                return r;
            }
        }
        const int flushed = lame_encode_flush(lame_.get(), lame_out_.data(), static_cast<int>(lame_out_.size()));
        if (const CallResult r = queue_lame_output(flushed); r < 0) {
            return r;
        }
        const std::size_t tag_bytes = lame_get_lametag_frame(lame_.get(), nullptr, 0);
        if (tag_bytes > 0) {
            tag_frame_.resize(tag_bytes);
            if (lame_get_lametag_frame(lame_.get(), tag_frame_.data(), tag_frame_.size()) != tag_bytes) {
                tag_frame_.clear();
            }
        }
        lame_.reset();
    }
    return take_frames(out);
}

CallResult Mp3Encoder::encode_frames(const int16_t* values, std::size_t sample_frames) {
    while (sample_frames > 0) {
        const std::size_t piece = std::min(sample_frames, kLamePieceFrames);
        const int count = static_cast<int>(piece);
        const int out_size = static_cast<int>(lame_out_.size());
        int result;
        if (channels_ == 2) {
            // LAME's interleaved entry point takes a non-const pointer but
            // only reads through it.
            result = lame_encode_buffer_interleaved(lame_.get(), const_cast<int16_t*>(values), count,
                                                    lame_out_.data(), out_size);
        } else {
            result = lame_encode_buffer(lame_.get(), values, values, count, lame_out_.data(), out_size);
        }
        if (const CallResult r = queue_lame_output(result); r < 0) {
            return r;
        }
        values += piece * static_cast<std::size_t>(channels_);
        sample_frames -= piece;
    }
    return 0;
}

CallResult Mp3Encoder::queue_lame_output(int lame_result) {
    if (lame_result < 0) {
        return VEXAENEXE_ERR_ENCODER;
    }
    pending_.insert(pending_.end(), lame_out_.begin(), lame_out_.begin() + lame_result);
    return 0;
}

CallResult Mp3Encoder::take_frames(std::span<unsigned char> out) {
    std::size_t written = 0;
    CallResult result = 0;
    while (pending_.size() - pending_start_ >= kMp3HeaderBytes) {
        const unsigned char* frame = pending_.data() + pending_start_;
        const std::optional<Mp3FrameHeader> header = parse_mp3_frame_header(frame);
        if (!header) {
            // LAME writes nothing but Layer III frames, back to back.
            result = VEXAENEXE_ERR_ENCODER;
            break;
        }
        const auto length = static_cast<std::size_t>(header->length_bytes);
        if (pending_.size() - pending_start_ < length) {
            break;
        }
        if (!first_frame_seen_) {
            first_frame_seen_ = true;
            if (is_tag_placeholder(frame, length)) {
                pending_start_ += length;
                continue;
            }
        }
        if (written + length > out.size()) {
            break;
        }
        std::memcpy(out.data() + written, frame, length);
        written += length;
        pending_start_ += length;
    }
    // Drop handed-out bytes once they are the larger part, so that draining a
    // long backlog a few frames per call moves each byte a bounded number of
    // times.
    if (pending_start_ == pending_.size()) {
        pending_.clear();
        pending_start_ = 0;
    } else if (pending_start_ > pending_.size() / 2) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_));
        pending_start_ = 0;
    }
    return result < 0 ? result : static_cast<CallResult>(written);
}

}  // namespace vexaenexe

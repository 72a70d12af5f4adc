#include "resample_stream.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace pcmchange {

namespace {

// Bytes read per step, rounded down to whole frames.
constexpr std::size_t kChunkBytes = 64 * 1024;

int as_int(std::size_t bytes) { return static_cast<int>(bytes); }  // chunks are far below INT_MAX

// Drives the streaming converter. The converter drops input its FIFO has no
// room for, so every feed is cut to the free space, in whole frames; after
// each feed it is asked for blocks until it has none, and every block goes
// to the sink, up to `out_frames` frames and no further.
class ResampleStream {
public:
    // `block_frames` sizes the output buffer; it must hold at least one of
    // the converter's blocks.
    ResampleStream(Cvexapcmchange& pcm, const WavFormat& from, const WavFormat& to, int block_frames,
                   int64_t out_frames, const PcmSink& sink)
        : pcm_(pcm),
          in_channels_(from.channels),
          in_frame_bytes_(from.frame_bytes()),
          out_frame_bytes_(to.frame_bytes()),
          block_(static_cast<std::size_t>(block_frames) * static_cast<std::size_t>(to.frame_bytes())),
          out_frames_(out_frames),
          sink_(sink) {}

    bool done() const { return written_ >= out_frames_; }
    // A pipe that ends before its header said holds fewer frames: the output
    // follows what was there.
    void set_out_frames(int64_t frames) { out_frames_ = frames; }

    // Feeds whole input frames; returns early once the output is complete.
    void feed(std::span<unsigned char> frames) {
        while (!frames.empty() && !done()) {
            // The FIFO counts samples; hand it whole frames only.
            const int free_frames = (pcm_.m_fifo_size - pcm_.m_fifo_fill) / in_channels_;
            const std::size_t room = static_cast<std::size_t>(free_frames * in_frame_bytes_);
            // After a full drain the FIFO holds less than one block's input,
            // far below its size: no room means the converter has stalled.
            if (room == 0) throw FileError("internal error: the sample-rate converter takes no more input");
            const std::size_t n = std::min(frames.size(), room);
            const int capacity = as_int(block_.size());
            int got = pcm_.pcm_change(frames.data(), as_int(n), block_.data(), capacity, true);
            frames = frames.subspan(n);
            while (got > 0) {
                keep(static_cast<std::size_t>(got));
                got = pcm_.pcm_change(nullptr, 0, block_.data(), capacity, true);
            }
        }
    }

private:
    void keep(std::size_t bytes) {
        const auto frames = static_cast<int64_t>(bytes) / out_frame_bytes_;
        const int64_t wanted = std::min(frames, out_frames_ - written_);
        if (wanted <= 0) return;
        sink_(std::span<const unsigned char>(block_.data(), static_cast<std::size_t>(wanted * out_frame_bytes_)));
        written_ += wanted;
    }

    Cvexapcmchange& pcm_;
    int in_channels_;
    int in_frame_bytes_;
    int out_frame_bytes_;
    std::vector<unsigned char> block_;
    int64_t out_frames_;
    int64_t written_ = 0;
    const PcmSink& sink_;
};

}  // namespace

int64_t resampled_frames(int64_t frames, int from_rate, int to_rate) {
    // Whole multiples of the input rate apart, the rest is below the rate,
    // so no product leaves int64_t.
    const int64_t whole = frames / from_rate;
    const int64_t rest = frames % from_rate;
    if (whole > (std::numeric_limits<int64_t>::max() - to_rate) / to_rate) return std::numeric_limits<int64_t>::max();
    return whole * to_rate + (2 * rest * to_rate + from_rate) / (2 * static_cast<int64_t>(from_rate));
}

FileResampler::FileResampler(WavReader& in, const WavFormat& to)
    : in_(in), to_(to), pcm_(std::make_unique<Cvexapcmchange>()) {
    const WavFormat& from = in.format();
    if (from.channels > 2)
        throw FileError(in.path() + ": has " + std::to_string(from.channels) +
                        " channels; resampling works on 1 to 2");
    const double ratio = static_cast<double>(to.rate) / from.rate;
    const int suggested_bytes = pcm_->pcm_init(ratio, 0, from.channels, from.bits);
    const std::string change = in.path() + ": " + std::to_string(from.rate) + " Hz to " + std::to_string(to.rate) +
                               " Hz is too large a rate change; the converter ";
    if (suggested_bytes == 0) throw FileError(change + "lowers a rate at most about 120 times");
    // Each block of output has to move on by at least one input sample, or
    // the converter waits for input it already has: at most m_out_block
    // outputs per input sample.
    if (ratio > pcm_->m_out_block)
        throw FileError(change + "raises a rate at most " + std::to_string(pcm_->m_out_block) + " times, here to " +
                        std::to_string(static_cast<int64_t>(from.rate) * pcm_->m_out_block) + " Hz");
    pcm_->pcm_setbit(to.bits);
    pcm_->pcm_setch(to.channels);
    // The suggestion is sized for the input's sample width; a wider output
    // needs more. Either way at least one whole block fits, so every call
    // that has a block ready can deliver it.
    block_frames_ = std::max(suggested_bytes / to.frame_bytes(), static_cast<int>(pcm_->m_out_block));
}

FileResampler::~FileResampler() = default;

int64_t FileResampler::out_frames() const { return resampled_frames(in_.frames(), in_.format().rate, to_.rate); }

bool FileResampler::run(const PcmSink& sink, const ResampleProgress& progress) {
    const WavFormat& from = in_.format();
    ResampleStream stream(*pcm_, from, to_, block_frames_, out_frames(), sink);
    const auto frame = static_cast<std::size_t>(from.frame_bytes());
    std::vector<unsigned char> chunk(kChunkBytes / frame * frame);
    int64_t frames_read = 0;
    while (const std::size_t got = in_.read(chunk)) {
        stream.feed(std::span<unsigned char>(chunk.data(), got));
        frames_read += static_cast<int64_t>(got) / from.frame_bytes();
        if (progress && !progress(frames_read, in_.frames())) return false;
    }
    stream.set_out_frames(out_frames());
    // The converter holds back input until it has a whole block: silence
    // after the end pushes the last of the signal out. It goes in pieces of
    // one block's input, so a high ratio does not convert far more silence
    // than the output needs.
    const auto silence_bytes = std::min(chunk.size(), static_cast<std::size_t>(pcm_->m_in_block) * frame);
    std::fill(chunk.begin(), chunk.end(), from.bits == 8 ? 128 : 0);
    while (!stream.done()) stream.feed(std::span<unsigned char>(chunk.data(), silence_bytes));
    return true;
}

}  // namespace pcmchange

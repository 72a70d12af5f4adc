// Converting a whole WAV file to another sample rate (and, on the way, to
// other bits and channels) with the library's streaming converter, output
// handed to a sink block by block. pcmchange's resample command and
// vexarecord's conversion of a WAV file for an audio EXE both run on it.
//
// Units: frames (one sample of every channel), rates in Hz; PCM as the
// library takes it (8-bit unsigned or 16-bit signed little-endian,
// interleaved, mono or stereo).
#ifndef PCMCHANGE_CLI_RESAMPLE_STREAM_H
#define PCMCHANGE_CLI_RESAMPLE_STREAM_H

#include "vexapcmchange.h"
#include "wav_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace pcmchange {

// Output length for `frames` input frames: frames x to_rate / from_rate,
// rounded to the nearest frame (halves up). Exact for any 64-bit length an
// RF64 file or a pipe may declare.
int64_t resampled_frames(int64_t frames, int from_rate, int to_rate);

// Takes whole output frames; may throw to end the run.
using PcmSink = std::function<void(std::span<const unsigned char>)>;
// Told `done` of `total` input frames read after each chunk; returning
// false stops the run.
using ResampleProgress = std::function<bool(int64_t done, int64_t total)>;

class FileResampler {
public:
    // Sets the converter up to take `in` (1 or 2 channels) to `to`'s rate,
    // bits and channels (`to.container` is not used). Throws FileError when
    // the input has more than 2 channels or the change of rate is beyond
    // the converter. Reads nothing yet.
    FileResampler(WavReader& in, const WavFormat& to);
    ~FileResampler();
    FileResampler(const FileResampler&) = delete;
    FileResampler& operator=(const FileResampler&) = delete;

    // The output's length as the input's header gives it.
    int64_t out_frames() const;

    // Reads the rest of the input and hands the output to `sink`: it starts
    // with the input and lasts as long, to the nearest frame (fewer when a
    // pipe ends before its header said). Silence after the end pushes out
    // what the converter still holds. Returns false when `progress` asked
    // to stop; throws FileError for a read error, and whatever `sink`
    // throws.
    bool run(const PcmSink& sink, const ResampleProgress& progress = {});

private:
    WavReader& in_;
    WavFormat to_;
    std::unique_ptr<Cvexapcmchange> pcm_;
    int block_frames_ = 0;
};

}  // namespace pcmchange

#endif

/*
 * Implements the two PCM sinks and the speed-scaled rate they share. The PulseAudio sink opens a
 * simple playback stream in begin, writes each block with a blocking call, and drains in finish.
 * The WAV sink works on a mkostemp file beside the target. begin writes a header with a zero data
 * size, write appends samples in little-endian order and counts the bytes, and finish rewrites the
 * header with the final size, closes the file and renames it. On failure, fail closes and removes
 * the temporary file, and the destructor removes it if finish never completed.
 */
#include "pcm_output.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vexa::play {

uint32_t scaled_rate(uint32_t rate, double speed) {
    // Rounds to the nearest Hz and clamps to at least 1. For example, 44100 Hz at speed 1.5 gives
    // 66150, at 0.5 gives 22050, and a rate of 0 gives 1.
    const double scaled = std::round(static_cast<double>(rate) * speed);
    return scaled < 1.0 ? 1u : static_cast<uint32_t>(scaled);
}

struct PulsePlaybackSink::Impl {
    struct SimpleDeleter {
        void operator()(pa_simple* stream) const { pa_simple_free(stream); }
    };
    std::string stream_name;
    double speed = 1.0;
    int channels = 0;
    std::unique_ptr<pa_simple, SimpleDeleter> stream;
};

PulsePlaybackSink::PulsePlaybackSink(std::string stream_name, double speed) : impl_(std::make_unique<Impl>()) {
    impl_->stream_name = std::move(stream_name);
    impl_->speed = speed;
}

PulsePlaybackSink::~PulsePlaybackSink() = default;

Failure PulsePlaybackSink::begin(const PcmFormat& format) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = scaled_rate(format.rate, impl_->speed);
    spec.channels = static_cast<uint8_t>(format.channels);
    // Kept so write can turn frames into bytes. write and finish rely on begin having succeeded,
    // so that the stream exists.
    impl_->channels = format.channels;
    int error = 0;
    // An empty stream name falls back to the application name.
    const char* name = impl_->stream_name.empty() ? "vexaplay" : impl_->stream_name.c_str();
    impl_->stream.reset(
        pa_simple_new(nullptr, "vexaplay", PA_STREAM_PLAYBACK, nullptr, name, &spec, nullptr, nullptr, &error));
    if (!impl_->stream) {
        return Failure{Problem::no_sound_server, pa_strerror(error)};
    }
    return {};
}

Failure PulsePlaybackSink::write(const int16_t* samples, size_t frames) {
    int error = 0;
    // Converts frames to bytes; for example, 1152 stereo frames are 1152 × 2 × 2 = 4608 bytes.
    const size_t bytes = frames * static_cast<size_t>(impl_->channels) * sizeof(int16_t);
    if (pa_simple_write(impl_->stream.get(), samples, bytes, &error) < 0) {
        return Failure{Problem::no_sound_server, std::string("lost while playing: ") + pa_strerror(error)};
    }
    return {};
}

Failure PulsePlaybackSink::finish() {
    int error = 0;
    if (pa_simple_drain(impl_->stream.get(), &error) < 0) {
        return Failure{Problem::no_sound_server, std::string("lost while playing: ") + pa_strerror(error)};
    }
    return {};
}

namespace {

// The WAV header's fixed sizes. Persist in written WAV files.
constexpr uint32_t kWavHeaderBytes = 44;
// The RIFF size field holds the data size + 36 and must fit in 32 bits, so the data may be at most
// 4294967295 - 36 = 4294967259 bytes.
constexpr uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - (kWavHeaderBytes - 8);

bool write_all(int fd, const void* data, size_t n) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t done = ::write(fd, at, n);
        // A write interrupted by a signal is retried. A short write advances the pointer and
        // loops. A zero return is treated as failure, so the loop cannot spin without progress.
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        at += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

void put_le(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Fills a canonical 44-byte header: the RIFF size, a 16-byte fmt chunk for 16-bit PCM, then the
// data chunk size. The byte rate is rate × channels × 2; for example, 44100 Hz stereo gives
// 176400.
std::array<uint8_t, kWavHeaderBytes> wav_header(uint32_t rate, int channels, uint32_t data_bytes) {
    std::array<uint8_t, kWavHeaderBytes> h{};
    const auto block_align = static_cast<uint32_t>(channels) * 2u;
    std::memcpy(h.data(), "RIFF", 4);
    put_le(h.data() + 4, data_bytes + kWavHeaderBytes - 8, 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_le(h.data() + 16, 16, 4);
    put_le(h.data() + 20, 1, 2);  // PCM
    put_le(h.data() + 22, static_cast<uint32_t>(channels), 2);
    put_le(h.data() + 24, rate, 4);
    put_le(h.data() + 28, rate * block_align, 4);
    put_le(h.data() + 32, block_align, 2);
    put_le(h.data() + 34, 16, 2);
    std::memcpy(h.data() + 36, "data", 4);
    put_le(h.data() + 40, data_bytes, 4);
    return h;
}

}  // namespace

WavFileSink::WavFileSink(std::string path, double speed) : path_(std::move(path)), speed_(speed) {}

// Removes the temporary file when begin ran but finish did not complete, for example when decoding
// ended with another failure.
WavFileSink::~WavFileSink() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
    }
}

Failure WavFileSink::fail(const std::string& what) {
    // The reason is built first, while errno still belongs to the failed call, because close and
    // unlink afterwards may change it. It names the temporary file once one exists, and the target
    // path before that.
    const std::string reason = what + " " + (temp_path_.empty() ? path_ : temp_path_) + ": " + std::strerror(errno);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
    return Failure{Problem::output_failed, reason};
}

Failure WavFileSink::begin(const PcmFormat& format) {
    format_ = format;
    std::string pattern = path_ + ".partXXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        return fail("cannot create a file beside");
    }
    temp_path_ = pattern;
    // mkostemp makes the file 0600; a WAV file gets the mode any new file
    // would (the umask can only be read by setting it).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0666 & ~mask) != 0) {
        return fail("cannot set the mode of");
    }
    // The data size is written as 0 for now. finish patches it once the length is known.
    const auto header = wav_header(scaled_rate(format.rate, speed_), format.channels, 0);
    if (!write_all(fd_, header.data(), header.size())) {
        return fail("cannot write");
    }
    return {};
}

Failure WavFileSink::write(const int16_t* samples, size_t frames) {
    const size_t values = frames * static_cast<size_t>(format_.channels);
    const uint64_t bytes = values * sizeof(int16_t);
    // Checked before writing, so the file never holds more data than the header can declare. EFBIG
    // supplies the strerror text for the message.
    if (data_bytes_ + bytes > kMaxWavDataBytes) {
        errno = EFBIG;
        return fail("the recording is too long for a WAV file:");
    }
    // WAV samples are little-endian. On a little-endian host the buffer is written as it is;
    // otherwise each sample is put into a copy byte by byte.
    if constexpr (std::endian::native == std::endian::little) {
        if (!write_all(fd_, samples, bytes)) {
            return fail("cannot write");
        }
    } else {
        std::vector<uint8_t> le(bytes);
        for (size_t i = 0; i < values; ++i) {
            put_le(le.data() + 2 * i, static_cast<uint16_t>(samples[i]), 2);
        }
        if (!write_all(fd_, le.data(), le.size())) {
            return fail("cannot write");
        }
    }
    data_bytes_ += bytes;
    return {};
}

Failure WavFileSink::finish() {
    const auto header =
        wav_header(scaled_rate(format_.rate, speed_), format_.channels, static_cast<uint32_t>(data_bytes_));
    // pwrite at offset 0 replaces the placeholder header without relying on the file position.
    if (::pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
        return fail("cannot write");
    }
    const int fd = fd_;
    // fd_ is cleared before close, so that fail, if close reports an error, does not close the
    // descriptor a second time.
    fd_ = -1;
    if (::close(fd) != 0) {
        return fail("cannot write");
    }
    // The rename happens only after a successful close, so path_ only ever appears as a complete
    // file.
    if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        return fail("cannot rename to " + path_ + ":");
    }
    // Clearing the name keeps the destructor from unlinking anything after success.
    temp_path_.clear();
    return {};
}

}  // namespace vexa::play

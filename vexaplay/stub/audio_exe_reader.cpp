/*
 * Opens an audio EXE and decodes its MP3 recording. A ByteSource, held in memory or read with
 * pread from a file, is checked in a fixed order: the ELF image end marks where the player stops,
 * the header after it is deciphered and unpacked, the player's CRC and then the audio's CRC are
 * compared with the header, and the audio is unscrambled in place with the header key. decode_mp3
 * pushes MP3 bytes through mpg123 in feed mode into a PcmSink, calling begin once before the first
 * write and finish after the last. CountingSink is a sink that counts frames and can keep the
 * samples.
 */
#include "audio_exe_reader.h"

#include "elf_extent.h"
#include "exe_cipher.h"
#include "exe_crc.h"
#include "exe_scramble.h"
#include "exe_text.h"

#include <mpg123.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace vexa::play {

bool MemorySource::read_at(uint64_t offset, void* out, size_t n) const {
    // Written as n > size - offset after offset <= size so the sum never overflows: size 10,
    // offset 8, n 3 gives 3 > 2 and is refused; n 0 at offset 10 is accepted.
    if (offset > bytes_.size() || n > bytes_.size() - offset) {
        return false;
    }
    // memcpy is skipped for n 0, since an empty buffer's data pointer may be null and memcpy needs
    // valid pointers even for zero bytes.
    if (n > 0) {
        std::memcpy(out, bytes_.data() + offset, n);
    }
    return true;
}

// Read-only, not inherited across exec; anything but a regular file is refused because the size is
// taken once from st_size. On failure returns null and fills why only when it is given.
std::unique_ptr<FileSource> FileSource::open(const std::string& path, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (why) {
            *why = "cannot open " + path + ": " + std::strerror(errno);
        }
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (why) {
            *why = path + " is not a regular file";
        }
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<uint64_t>(info.st_size)));
}

// The source owns fd_ and closes it exactly once here.
FileSource::~FileSource() { ::close(fd_); }

// Same overflow-safe bounds as MemorySource. pread may return fewer bytes than asked, so the loop
// advances and repeats; EINTR is retried, and a 0 return means the file is now shorter than the
// size recorded at open.
bool FileSource::read_at(uint64_t offset, void* out, size_t n) const {
    if (offset > size_ || n > size_ - offset) {
        return false;
    }
    auto* at = static_cast<uint8_t*>(out);
    while (n > 0) {
        const ssize_t got = ::pread(fd_, at, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;  // an error, or the file shrank under us
        }
        at += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

namespace {

Failure failure(Problem problem, std::string detail = {}) { return Failure{problem, std::move(detail)}; }

// CRC-32/MPEG-2 of bytes [0, length) of `file`, read in blocks.
std::optional<uint32_t> checksum_of(const ByteSource& file, uint64_t length) {
    exe::Crc32Mpeg2 crc;
    std::vector<uint8_t> block(64 * 1024);
    // Blocks of 64 KiB with a shorter last one: length 70000 reads 65536, then 4464. Length 0
    // reads nothing and returns the CRC of no bytes.
    for (uint64_t at = 0; at < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), length - at));
        if (!file.read_at(at, block.data(), n)) {
            return std::nullopt;
        }
        crc.update(block.data(), static_cast<ptrdiff_t>(n));
        at += n;
    }
    return crc.value();
}

}  // namespace

OpenResult open_audio_exe(const ByteSource& file) {
    OpenResult result;
    const uint64_t size = file.size();

    std::string why;
    // elf_image_end reads through this lambda; the image end is where the bytes appended after the
    // player begin.
    const auto stub_end =
        elf_image_end([&file](uint64_t offset, void* out, size_t n) { return file.read_at(offset, out, n); },
                      size, &why);
    if (!stub_end) {
        result.failure = failure(Problem::damaged_player, why);
        return result;
    }
    const uint64_t stub_size = *stub_end;
    // Nothing after the player: a plain player with no recording attached.
    if (stub_size == size) {
        result.failure = failure(Problem::alone);
        return result;
    }
    // The whole fixed-size header must be present before anything is read from it.
    if (size - stub_size < exe::kHeaderSize) {
        result.failure = failure(Problem::truncated, "the header is cut short (" +
                                                        std::to_string(size - stub_size) + " of " +
                                                        std::to_string(exe::kHeaderSize) + " bytes)");
        return result;
    }

    std::array<uint8_t, exe::kHeaderSize> plain{};
    if (!file.read_at(stub_size, plain.data(), plain.size())) {
        result.failure = failure(Problem::unreadable, "cannot read the header");
        return result;
    }
    // Deciphered in place before unpacking; unpack_header explains a rejection in why.
    exe::decipher_header(plain.data());
    auto header = exe::unpack_header(plain.data(), &why);
    if (!header) {
        result.failure = failure(Problem::damaged_header, why);
        return result;
    }

    // Covers bytes [0, stub_size), the player itself, and is checked before the audio is read.
    const auto stub_crc = checksum_of(file, stub_size);
    if (!stub_crc) {
        result.failure = failure(Problem::unreadable, "cannot read the player's bytes");
        return result;
    }
    if (*stub_crc != header->stub_checksum) {
        result.failure = failure(Problem::stub_checksum);
        return result;
    }

    const uint64_t audio_at = stub_size + exe::kHeaderSize;
    const uint64_t present = size - audio_at;
    // Only too few bytes fail; bytes after audio_length are not examined.
    if (header->audio_length > present) {
        result.failure = failure(Problem::truncated, "the recording is cut short (" + std::to_string(present) +
                                                        " of " + std::to_string(header->audio_length) +
                                                        " bytes)");
        return result;
    }

    // The whole recording is held in memory. Its CRC is taken on the bytes as stored, before the
    // scramble is undone below with offset 0 and the header's key.
    std::vector<uint8_t> audio(header->audio_length);
    if (!file.read_at(audio_at, audio.data(), audio.size())) {
        result.failure = failure(Problem::unreadable, "cannot read the recording");
        return result;
    }
    exe::Crc32Mpeg2 audio_crc;
    audio_crc.update(audio.data(), static_cast<ptrdiff_t>(audio.size()));
    if (audio_crc.value() != header->audio_checksum) {
        result.failure = failure(Problem::audio_checksum);
        return result;
    }
    exe::scramble(audio.data(), audio.size(), 0, header->key);

    // The header and audio are moved into the result; failure stays empty on this path.
    result.exe = AudioExe{stub_size, std::move(*header), std::move(audio)};
    return result;
}

namespace {

struct HandleDeleter {
    // Only deletes: the handle is in feed mode and owns no file to close.
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// Bytes handed to mpg123 at a time: its own buffer never holds more than
// about this much of the stream.
constexpr size_t kFeedBlock = 16 * 1024;
// mpg123 calls that neither produce audio nor take input before we give up
// on a stream that goes nowhere.
constexpr int kMaxIdleCalls = 1000;

// Builds a feed-mode decoder limited to signed 16-bit output. Each failing step sets why and
// returns null, and the handle is deleted on the way out. When mpg123_new fails there is no handle
// to ask, so the text comes from the error code instead.
Mpg123Handle open_decoder(std::string* why) {
    int error = MPG123_OK;
    Mpg123Handle handle(mpg123_new(nullptr, &error));
    if (!handle) {
        *why = mpg123_plain_strerror(error);
        return nullptr;
    }
    mpg123_handle* h = handle.get();
    // Quiet: damage is reported through return codes, not on our stderr.
    // No resampling: the output has the stream's own rate.
    if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0) != MPG123_OK ||
        mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0) != MPG123_OK ||
        mpg123_format_none(h) != MPG123_OK) {
        *why = mpg123_strerror(h);
        return nullptr;
    }
    // Every rate the decoder knows, mono or stereo, always signed 16-bit.
    const long* rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i) {
        if (mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK) {
            *why = mpg123_strerror(h);
            return nullptr;
        }
    }
    // Feed mode: input arrives only through mpg123_feed calls in decode_mp3.
    if (mpg123_open_feed(h) != MPG123_OK) {
        *why = mpg123_strerror(h);
        return nullptr;
    }
    return handle;
}

}  // namespace

DecodeResult decode_mp3(std::span<const uint8_t> mp3, PcmSink& sink) {
    DecodeResult result;
    std::string why;
    Mpg123Handle handle = open_decoder(&why);
    if (!handle) {
        result.failure = failure(Problem::no_audio, "cannot start the MP3 decoder: " + why);
        return result;
    }
    mpg123_handle* h = handle.get();

    // At least 16 KiB, or mpg123_outblock if larger, sized in int16_t: 16384 bytes give 8192
    // elements.
    std::vector<int16_t> out(std::max<size_t>(mpg123_outblock(h), 16 * 1024) / sizeof(int16_t));
    size_t fed = 0;
    bool began = false;
    int idle_calls = 0;
    // Returns false once everything is fed. A failed feed marks all input as fed, so the loop ends
    // rather than retrying.
    auto feed_more = [&]() {
        if (fed == mp3.size()) {
            return false;
        }
        const size_t n = std::min(kFeedBlock, mp3.size() - fed);
        if (mpg123_feed(h, mp3.data() + fed, n) != MPG123_OK) {
            fed = mp3.size();  // out of memory in the decoder: no more input
            return false;
        }
        fed += n;
        return true;
    };

    // Reads come first and input is fed only on NEED_MORE, so mpg123 holds at most about one
    // kFeedBlock of undecoded stream.
    for (;;) {
        size_t bytes = 0;
        const int status = mpg123_read(h, out.data(), out.size() * sizeof(int16_t), &bytes);
        // The first format before any audio is taken; a different format after audio has begun
        // ends decoding, keeping what was already written.
        if (status == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(h, &rate, &channels, &encoding);
            const PcmFormat format{static_cast<uint32_t>(rate), channels};
            if (encoding != MPG123_ENC_SIGNED_16 || (channels != 1 && channels != 2) || rate <= 0) {
                break;  // cannot happen with the formats allowed above
            }
            if (!began) {
                result.format = format;
            } else if (format != result.format) {
                break;  // one output, one format: the audio ends here
            }
            continue;
        }
        // Bytes to frames: 4608 bytes of stereo are 4608 / (2 × 2) = 1152 frames. With no format
        // yet, channels is 0 and nothing is counted.
        const size_t frames = result.format.channels > 0
                                  ? bytes / (sizeof(int16_t) * static_cast<size_t>(result.format.channels))
                                  : 0;
        if (frames > 0) {
            // begin is called only on the first non-empty output, so a stream with no audio never
            // begins the sink. A set Failure tests true and stops decoding.
            if (!began) {
                began = true;
                if (Failure f = sink.begin(result.format)) {
                    result.failure = std::move(f);
                    return result;
                }
            }
            if (Failure f = sink.write(out.data(), frames)) {
                result.failure = std::move(f);
                return result;
            }
            result.frames += frames;
            idle_calls = 0;
        }
        if (status == MPG123_OK) {
            // OK with no frames counts as idle; more than kMaxIdleCalls in a row without audio
            // ends the loop.
            if (frames == 0 && ++idle_calls > kMaxIdleCalls) {
                break;
            }
            continue;
        }
        // When no input is left, decoding has reached the end of what was given.
        if (status == MPG123_NEED_MORE) {
            if (!feed_more()) {
                break;  // everything fed and decoded
            }
            continue;
        }
        if (status == MPG123_DONE) {
            break;
        }
        // A decoding error: mpg123 resyncs on further input. Each error
        // either moves the input on or ends the stream, so this ends.
        ++result.decoder_errors;
        // Feeding more input lets mpg123 resync; if none is left the loop ends with the errors
        // counted.
        if (!feed_more()) {
            break;
        }
    }

    // No frames ever written: no_audio, and finish is not called since begin never was.
    if (!began) {
        result.failure = failure(Problem::no_audio);
        return result;
    }
    // finish runs only after begin; its Failure, empty on success, becomes the result's.
    result.failure = sink.finish();
    return result;
}

Failure CountingSink::begin(const PcmFormat& pcm_format) {
    // Stored so write knows how many values one frame holds.
    format = pcm_format;
    return {};
}

Failure CountingSink::write(const int16_t* data, size_t frame_count) {
    frames += frame_count;
    if (keep_) {
        // With keep_ set, frame_count × channels interleaved values are copied: 1152 stereo frames
        // add 2304.
        samples.insert(samples.end(), data, data + frame_count * static_cast<size_t>(format.channels));
    }
    return {};
}

Failure CountingSink::finish() {
    finished = true;
    return {};
}

bool password_matches(const exe::ExeHeader& header, const std::string& typed) {
    // The typed text is converted to GBK first; a failed conversion never matches, otherwise the
    // bytes must equal the header's stored password.
    const auto gbk = exe::password_to_gbk(typed);
    return gbk && *gbk == header.password;
}

}  // namespace vexa::play

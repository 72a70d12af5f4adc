/*
 * Writes an audio EXE file. Checks the libraries and the format, then converts the password and
 * description to GBK. Opens the take stretch before it creates the replacement file, then copies
 * the player stub pieces while taking their CRC. Writes a provisional enciphered header after the
 * stub. Streams the stretch through AudioStream, which encodes, scrambles, checksums and appends
 * each kept encoder output. Rewrites the header at the same offset with the real length and
 * checksum, and commits last.
 */
#include "exe_writer.h"

#include "exe_cipher.h"
#include "exe_crc.h"
#include "exe_format.h"
#include "exe_text.h"
#include "take_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace vexa::review {

namespace {

// 4096 bytes of 16-bit PCM, so a block ends on a whole sample when the reads do.
constexpr size_t kTakeBlock = 4096;       // the encoder is fed the take in blocks of this size
// 1 MiB per read(2) call.
constexpr size_t kReadBlock = 256 * kTakeBlock;  // read from disk this much at a time
// out_ is allocated four times this, while any return above it is refused in keep.
constexpr int32_t kMaxEncoderOutput = 4096;      // bytes one encoder call may return
// Progress is reported at most once per 1 MiB of take bytes read.
constexpr uint64_t kProgressStep = 1u << 20;

// Feeds the encoder and writes what it returns, scrambled and counted.
class AudioStream {
public:
    // A frame is frame_values 16-bit values, so frame_bytes_ is twice that: 1152 values give 2304
    // bytes.
    AudioStream(const EncoderLibrary& encoder, const exe::ScrambleKey& key, int fd, uint32_t frame_values)
        : encoder_(encoder), key_(key), fd_(fd), frame_bytes_(static_cast<size_t>(frame_values) * 2),
          frame_(frame_values), out_(kMaxEncoderOutput * 4) {
        // The checksum starts fresh for each writer.
        crc_.reset();
    }

    // One block of take bytes: whole frames while more than a frame
    // remains, then the rest (possibly a whole frame, possibly nothing).
    // An encoder call that returns 0 has no whole frame ready yet (it keeps
    // the samples); a negative return is an error.
    bool encode_block(const unsigned char* bytes, size_t n) {
        size_t at = 0;
        // Strictly greater, so the last piece may be a whole frame. With n 4096 and frames of
        // 2304, one frame goes here and 1792 bytes go to the final call; with n 4608, one frame
        // goes here and the second to the final call.
        while (n - at > frame_bytes_) {
            if (!code(bytes + at, frame_bytes_)) return false;
            at += frame_bytes_;
        }
        return code(bytes + at, n - at);
    }

    // Tells the encoder the input ended and keeps the frames it still held.
    bool finish() {
        // Bounds the flush to 65536 calls, so an encoder that never returns 0 cannot hang the
        // save.
        for (int guard = 0; guard < 1 << 16; ++guard) {
            const int32_t r = encoder_.end(out_.data());
            if (r == 0) return true;
            if (!keep(r)) return false;
        }
        error_ = "the encoder does not stop returning data at the end";
        return false;
    }

    uint32_t position() const { return p_; }
    uint32_t checksum() const { return crc_.value(); }
    const std::string& error() const { return error_; }

private:
    bool code(const unsigned char* bytes, size_t n) {
        // Copied into the int16_t buffer so the encoder gets aligned samples; n never exceeds
        // frame_bytes_, which is the buffer's size.
        std::memcpy(frame_.data(), bytes, n);
        // The count is values (both channels interleaved), not sample frames.
        const int32_t r = encoder_.code(frame_.data(), static_cast<int32_t>(n / 2), out_.data());
        return r == 0 || keep(r);
    }

    // Output that does not start with the frame sync is not audio: dropped.
    bool keep(int32_t r) {
        if (r < 0) {
            error_ = "the MP3 encoder failed";
            return false;
        }
        if (r > kMaxEncoderOutput) {
            error_ = "the MP3 encoder returned more than it may";
            return false;
        }
        // Only the first byte is tested; the output is then dropped without counting toward the
        // length or checksum.
        if (out_[0] != 0xFF) return true;
        // Summed in 64 bits so the test itself cannot wrap; the header's length field is 32-bit.
        if (static_cast<uint64_t>(p_) + static_cast<uint64_t>(r) > std::numeric_limits<uint32_t>::max()) {
            error_ = "the selection is too long for an audio EXE file";
            return false;
        }
        // Scrambled at the running position p_, so the pieces scramble as one run from position 0.
        exe::scramble(out_.data(), static_cast<size_t>(r), p_, key_);
        // The checksum covers the bytes as stored, after scrambling.
        crc_.update(out_.data(), r);
        if (!fileio::write_all(fd_, out_.data(), static_cast<size_t>(r))) {
            error_ = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
        // Advanced only after the write succeeds, so position() counts exactly the bytes in the
        // file.
        p_ += static_cast<uint32_t>(r);
        return true;
    }

    const EncoderLibrary& encoder_;
    const exe::ScrambleKey& key_;
    int fd_;
    size_t frame_bytes_;
    std::vector<int16_t> frame_;
    std::vector<unsigned char> out_;
    exe::Crc32Mpeg2 crc_;
    uint32_t p_ = 0;  // audio bytes written
    std::string error_;
};

// Packs, enciphers in place, and writes the 320 bytes at offset stub_bytes.
bool write_header(int fd, uint32_t stub_bytes, const exe::ExeHeader& header) {
    auto bytes = exe::pack_header(header);
    exe::encipher_header(bytes.data());
    return fileio::pwrite_all(fd, bytes.data(), bytes.size(), stub_bytes);
}

}  // namespace

ExeWriteResult write_audio_exe(const std::string& out_path, const ExeWriterInput& input,
                               const EncoderLibrary& encoder, const PlayerStubLibrary& stub,
                               const ExeProgress& progress, fileio::Durability durability) {
    ExeWriteResult result;
    if (encoder.init_new == nullptr || encoder.code == nullptr || encoder.end == nullptr ||
        stub.get_piece == nullptr) {
        result.error = "the MP3 encoder or the player library is not loaded";
        return result;
    }
    if (input.channels < 1 || input.channels > 2 || input.rate <= 0) {
        result.error = "the recording's format cannot be saved as an audio EXE";
        return result;
    }

    exe::ExeHeader header;
    std::string why;
    const std::optional<std::string> password = exe::password_to_gbk(input.password, &why);
    if (!password) {
        result.error = "the playback password cannot be stored: " + why;
        return result;
    }
    const std::optional<std::string> description = exe::to_gbk(input.description, exe::kDescriptionFieldBytes);
    if (!description) {
        result.error = "the description holds characters an audio EXE cannot store";
        return result;
    }
    header.password = *password;
    header.description = *description;
    header.password_on = input.password_on;
    header.variable_speed = input.variable_speed;
    header.key = input.key;
    header.sample_rate = static_cast<uint32_t>(input.rate);
    header.channels = static_cast<uint8_t>(input.channels);
    // Bytes per second of 16-bit PCM: 44100 Hz stereo gives 176400, and 1764000 recorded bytes
    // give 10 seconds. The checks above keep this at least 2, so the division is defined.
    const uint64_t byte_rate = 16ull * static_cast<uint64_t>(input.rate) * static_cast<uint64_t>(input.channels) / 8;
    header.duration_seconds = static_cast<uint32_t>(
        std::min<uint64_t>(input.recorded_bytes / byte_rate, std::numeric_limits<uint32_t>::max()));

    // The take first: when it cannot be read nothing is created.
    const uint64_t wanted = input.end > input.start ? input.end - input.start : 0;
    // When end is not after start, wanted is 0 and no take bytes are encoded.
    capture::TakeStretch take = capture::open_take_stretch(input.take_path, input.start, wanted);
    if (!take.fd) {
        result.error = take.error;
        return result;
    }
    // Progress reports max(done, total), so the total shown never falls below done.
    const uint64_t total = take.held;
    fileio::ReplacementFile out;
    if (!fileio::create_replacement(out_path, out, result.error)) {
        result.output_unopened = true;
        return result;
    }
    out.make_executable();
    // Every early return below leaves `out` to remove the temporary file.
    auto fail = [&](const std::string& what) {
        result.error = what;
        return result;
    };
    auto fail_errno = [&](const std::string& what) { return fail(what + ": " + std::strerror(errno)); };

    // The player stub, piece by piece, and its checksum.
    std::vector<unsigned char> piece(PlayerStubLibrary::kStubPieceBytes);
    exe::Crc32Mpeg2 crc;
    crc.reset();
    uint64_t stub_bytes = 0;
    // Pieces are numbered from 1; a piece of 0 bytes adds nothing.
    for (int32_t k = 1; k <= PlayerStubLibrary::kStubPieces; ++k) {
        const int32_t n = stub.get_piece(k, piece.data());
        if (n < 0 || n > PlayerStubLibrary::kStubPieceBytes) return fail("the player library handed out a bad piece");
        crc.update(piece.data(), n);
        if (!fileio::write_all(out.fd(), piece.data(), static_cast<size_t>(n))) return fail_errno("cannot write " + out_path);
        stub_bytes += static_cast<uint64_t>(n);
    }
    if (stub_bytes == 0) return fail("the player library holds no player");
    // Also the offset of the header in every write_header call.
    result.stub_bytes = static_cast<uint32_t>(stub_bytes);
    header.stub_checksum = crc.value();

    // The provisional header: what an interrupted write leaves.
    if (!write_header(out.fd(), result.stub_bytes, exe::make_provisional(header)) ||
        ::lseek(out.fd(), static_cast<off_t>(stub_bytes + exe::kHeaderSize), SEEK_SET) < 0) {
        return fail_errno("cannot write " + out_path);
    }

    int32_t frame_values = 0;
    int32_t reserved = 0;
    const int32_t opened = encoder.init_new(&frame_values, &reserved, input.rate, input.encode_rate, input.channels, 0);
    // The upper bound limits the frame buffer AudioStream allocates.
    if (opened < 0 || frame_values <= 0 || frame_values > (1 << 20)) {
        return fail("the MP3 encoder refuses " + std::to_string(input.rate) + " Hz, " +
                    std::to_string(input.channels) + " channels at " + std::to_string(input.encode_rate) + " kbit/s");
    }
    AudioStream audio(encoder, header.key, out.fd(), static_cast<uint32_t>(frame_values));

    std::vector<unsigned char> block(kReadBlock);
    uint64_t done = 0;
    uint64_t next_report = 0;
    while (done < wanted) {
        if (progress && done >= next_report) {
            next_report = done + kProgressStep;
            if (!progress(done, std::max(done, total))) {
                result.cancelled = true;
                return result;
            }
        }
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(block.size(), wanted - done));
        const ssize_t got = ::read(take.fd.get(), block.data(), ask);
        // An interrupted read is retried without counting anything.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail_errno("cannot read the recording " + input.take_path);
        // Each read is fed in 4096-byte blocks; the last may be shorter.
        for (size_t at = 0; at < static_cast<size_t>(got); at += kTakeBlock) {
            const size_t n = std::min(kTakeBlock, static_cast<size_t>(got) - at);
            if (!audio.encode_block(block.data() + at, n)) return fail(audio.error() + " (" + out_path + ")");
        }
        done += static_cast<uint64_t>(got);
        // A short read, including 0 at end of file, ends the stretch; what was read is still
        // encoded and flushed.
        if (static_cast<size_t>(got) < ask) break;  // the take ends early
    }
    if (!audio.finish()) return fail(audio.error() + " (" + out_path + ")");
    // A cancel after the flush still leaves only the provisional header, which the uncommitted
    // file discards.
    if (progress && !progress(done, std::max(done, total))) {
        result.cancelled = true;
        return result;
    }

    header.audio_length = audio.position();
    header.audio_checksum = audio.checksum();
    // Overwrites the provisional header with the real length and audio checksum.
    if (!write_header(out.fd(), result.stub_bytes, header)) return fail_errno("cannot write " + out_path);
    // commit fills result.error itself when it fails.
    if (!out.commit(result.error, durability)) return result;
    result.ok = true;
    result.audio_bytes = audio.position();
    return result;
}

}  // namespace vexa::review

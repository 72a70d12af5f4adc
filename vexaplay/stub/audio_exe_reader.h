// Reading an audio EXE file (player stub, 320-byte enciphered header,
// scrambled MP3 bytes) and decoding its MP3 data to PCM. Everything the
// player does before it reaches the sound server or a WAV file, kept apart
// from `main` so it can be tested and fuzzed in-process.
//
// PCM here is interleaved signed 16-bit native-endian samples; a frame is
// one sample of every channel. Rates are in Hz, lengths in frames unless
// named bytes. Single-threaded: nothing here starts or shares threads.
#ifndef VEXAPLAY_STUB_AUDIO_EXE_READER_H
#define VEXAPLAY_STUB_AUDIO_EXE_READER_H

#include "exe_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexa::play {

// What went wrong, by kind: each kind has its own exit code and message
// (player_messages.h).
enum class Problem {
    none,
    unreadable,      // the player cannot read its own file
    alone,           // the player without a recording
    damaged_player,  // the player's own ELF headers make no sense
    damaged_header,  // the header does not decipher to a plausible one
    stub_checksum,   // the player's bytes do not match the header's checksum
    audio_checksum,  // the audio bytes do not match the header's checksum
    truncated,       // the file ends before the header or the audio does
    wrong_password,
    no_sound_server,  // cannot connect to it, or lost it while playing
    bad_arguments,
    speed_not_allowed,
    no_audio,        // the MP3 data decodes to nothing at all
    output_failed,   // the WAV file could not be written
};

struct Failure {
    Problem problem = Problem::none;
    std::string detail;  // English, for the message; may be empty

    explicit operator bool() const { return problem != Problem::none; }
};

// Random access to a file's bytes. read_at never reads past size().
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly n bytes at offset into out; false when they are not all
    // there or the read fails.
    virtual bool read_at(uint64_t offset, void* out, size_t n) const = 0;
};

// Bytes in memory (the tests' files). Does not own them.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read_at(uint64_t offset, void* out, size_t n) const override;

private:
    std::span<const uint8_t> bytes_;
};

// An open file, read with pread. Owns the descriptor; its size is taken
// once, at open.
class FileSource final : public ByteSource {
public:
    // nullptr with *why set when the file cannot be opened or is not a
    // regular file.
    static std::unique_ptr<FileSource> open(const std::string& path, std::string* why);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t size() const override { return size_; }
    bool read_at(uint64_t offset, void* out, size_t n) const override;

private:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    uint64_t size_;
};

// A checked audio EXE: its header, where its stub ends, and the MP3 bytes
// already descrambled.
struct AudioExe {
    uint64_t stub_size = 0;  // S: the header starts here
    exe::ExeHeader header;
    std::vector<uint8_t> mp3;  // N bytes
};

struct OpenResult {
    std::optional<AudioExe> exe;
    Failure failure;  // set exactly when exe is empty
};

// Finds the stub's end from its ELF headers, reads and deciphers the header
// there, unpacks and checks it, checks the stub's checksum over the first S
// bytes, that the N audio bytes are in the file, and their checksum; then
// descrambles them. Reads at most S + 320 + N bytes of `file` and keeps
// only the N audio bytes; bytes after them are ignored.
OpenResult open_audio_exe(const ByteSource& file);

// The output format of the decoder: the stream's own rate and channels.
struct PcmFormat {
    uint32_t rate = 0;
    int channels = 0;

    bool operator==(const PcmFormat&) const = default;
};

// Where decoded PCM goes. begin is called once, before the first write;
// finish once after the last, only when everything before succeeded. A
// failure from any of them ends decoding with that failure.
class PcmSink {
public:
    virtual ~PcmSink() = default;
    virtual Failure begin(const PcmFormat& format) = 0;
    virtual Failure write(const int16_t* samples, size_t frames) = 0;
    virtual Failure finish() = 0;
};

struct DecodeResult {
    Failure failure;
    PcmFormat format;     // of the first decoded frames; zero when none
    uint64_t frames = 0;  // handed to the sink
    int decoder_errors = 0;  // errors mpg123 reported and decoding went past
};

// Decodes `mp3` with mpg123, fed from memory, to 16-bit PCM at the stream's
// own rate and channel count, and hands it to `sink`. Damage inside the
// stream is skipped as mpg123 resyncs; a change of rate or channels midway
// ends the audio there (a WAV file or a playback stream has one format).
// Problem::no_audio when not a single frame decodes (the sink's begin is
// then never called).
DecodeResult decode_mp3(std::span<const uint8_t> mp3, PcmSink& sink);

// A sink that only counts (and optionally keeps) what it is given.
class CountingSink final : public PcmSink {
public:
    explicit CountingSink(bool keep = false) : keep_(keep) {}
    Failure begin(const PcmFormat& format) override;
    Failure write(const int16_t* samples, size_t frames) override;
    Failure finish() override;

    PcmFormat format;
    uint64_t frames = 0;
    bool finished = false;
    std::vector<int16_t> samples;  // only when keeping

private:
    bool keep_;
};

// The user's password check: `typed` is UTF-8 as typed (no line end);
// true when its GBK bytes are exactly the stored password's.
bool password_matches(const exe::ExeHeader& header, const std::string& typed);

}  // namespace vexa::play

#endif

// WAV input and output for pcmchange, over libsndfile. Only raw PCM that the
// library can take as it is: 8-bit unsigned or 16-bit signed little-endian,
// interleaved frames. Reads and writes move raw bytes (sf_read_raw,
// sf_write_raw), so no sample is converted on the way.
//
// Output is crash-safe: WavWriter writes a temporary file in the output's
// folder and renames it over the output only in commit(), so a failed run
// leaves no half-written file and an existing output untouched.
#ifndef PCMCHANGE_CLI_WAV_FILE_H
#define PCMCHANGE_CLI_WAV_FILE_H

#include <sndfile.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace pcmchange {

// A failure met while running (a file cannot be opened, read or written).
// The message names the file and the cause, on one line.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WavFormat {
    int rate = 0;      // frames per second
    int channels = 0;  // interleaved samples per frame
    int bits = 0;      // 8 (unsigned) or 16 (signed little-endian)
    int container = SF_FORMAT_WAV;  // SF_FORMAT_WAV or SF_FORMAT_WAVEX

    int frame_bytes() const { return channels * (bits / 8); }
};

// A file descriptor shaped as a nullable pointer, so std::unique_ptr can own
// it; -1 is the null value.
struct Fd {
    int value = -1;
    Fd() = default;
    Fd(std::nullptr_t) {}
    explicit Fd(int fd) : value(fd) {}
    explicit operator bool() const { return value >= 0; }
    friend bool operator==(Fd, Fd) = default;
};
struct FdCloser {
    using pointer = Fd;
    void operator()(Fd fd) const;
};
using UniqueFd = std::unique_ptr<Fd, FdCloser>;

struct SndfileCloser {
    void operator()(SNDFILE* file) const;
};
using UniqueSndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// Identity of a file on disk, to tell whether two paths name the same file.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

class WavReader {
public:
    // Opens a WAV file for reading. Throws FileError when the file is missing
    // or unreadable, is not a WAV file, or holds anything but 8-bit unsigned or
    // 16-bit little-endian PCM ("unsupported sample format").
    explicit WavReader(const std::string& path);

    const std::string& path() const { return path_; }
    const WavFormat& format() const { return format_; }
    int64_t frames() const { return frames_; }
    FileId id() const { return id_; }

    // Reads up to buffer.size() bytes, rounded down to whole frames; returns
    // the bytes read, 0 at the end of the data. Throws FileError on a read
    // error.
    std::size_t read(std::span<unsigned char> buffer);

private:
    std::string path_;
    UniqueFd fd_;
    UniqueSndfile file_;
    WavFormat format_;
    int64_t frames_ = 0;
    int64_t frames_read_ = 0;
    FileId id_;
};

// A new, empty file in a given folder that is removed again when this object
// goes out of scope, unless release() was called. While one exists, SIGINT
// and SIGTERM also remove it (see install_interrupt_cleanup). At most one
// may exist at a time.
class TempFile {
public:
    // Creates `folder`/.`stem`.XXXXXX with mode 0600. Throws FileError naming
    // the folder when that fails.
    TempFile(const std::string& folder, const std::string& stem);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_.get().value; }
    const std::string& path() const { return path_; }
    // Closes the descriptor; returns false (errno set) when close fails.
    bool close();
    // Moves the file to `target` (rename, replacing it). From then on the
    // file is no longer removed. Returns false (errno set) when rename fails.
    bool rename_to(const std::string& target);

private:
    std::string path_;
    UniqueFd fd_;
    bool kept_ = false;
};

// Makes SIGINT and SIGTERM remove the TempFile that exists, if any, before
// the process dies of the signal. Call once at start-up, before any
// TempFile is made. Signals the caller ignores stay ignored.
void install_interrupt_cleanup();

class WavWriter {
public:
    // Creates the temporary file next to `path`. Throws FileError when the
    // output's folder does not exist or is not writable, or `path` names
    // something other than a regular file.
    WavWriter(const std::string& path, const WavFormat& format);
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends raw PCM bytes (whole frames). Throws FileError when the write
    // fails or is short (disk full).
    void write(std::span<const unsigned char> bytes);

    // Finishes the WAV header, flushes the data to disk and renames the
    // temporary file over the output. Throws FileError on any failure, in
    // which case the output is left as it was.
    void commit();

private:
    std::string path_;
    std::string folder_;
    std::optional<TempFile> temp_;  // declared before file_: removed after it closes
    UniqueSndfile file_;
};

// True when `path` names the file `reader` has open: the same device and
// inode when `path` exists, or the same resolved path when it does not.
bool names_same_file(const std::string& path, const WavReader& reader);

}  // namespace pcmchange

#endif

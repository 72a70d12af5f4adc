// WAV input and output for pcmchange, over libsndfile. Only raw PCM that the
// library can take as it is: 8-bit unsigned or 16-bit signed little-endian,
// interleaved frames. Reads and writes move raw bytes (sf_read_raw,
// sf_write_raw), so no sample is converted on the way.
//
// Output is crash-safe: WavWriter writes a temporary file in the output's
// folder (the shared file layer's ReplacementFile) and renames it over the
// output only in commit(), so a failed or interrupted run leaves no
// half-written file and an existing output untouched.
#ifndef PCMCHANGE_CLI_WAV_FILE_H
#define PCMCHANGE_CLI_WAV_FILE_H

#include "fileio.h"

#include <sndfile.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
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
    // What the input was: SF_FORMAT_WAV, SF_FORMAT_WAVEX or SF_FORMAT_RF64.
    // An output keeps SF_FORMAT_WAV or SF_FORMAT_WAVEX while it fits a WAV
    // file; see WavWriter.
    int container = SF_FORMAT_WAV;

    int frame_bytes() const { return channels * (bits / 8); }
};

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
    // Opens a WAV file (plain, WAVE_FORMAT_EXTENSIBLE or RF64), or a pipe
    // carrying one, for reading. Throws FileError when the file is missing or
    // unreadable, is not a WAV file, or holds anything but 8-bit unsigned or
    // 16-bit little-endian PCM ("unsupported sample format").
    explicit WavReader(const std::string& path);

    const std::string& path() const { return path_; }
    const WavFormat& format() const { return format_; }
    // Frames of audio data. When the data ends before the header says (a
    // file or pipe cut short), a warning naming both counts goes to stderr
    // and this becomes the count that is there: at once for a file, when
    // the end is reached for a pipe.
    int64_t frames() const { return frames_; }
    FileId id() const { return id_; }

    // Reads up to buffer.size() bytes, rounded down to whole frames; returns
    // the bytes read, 0 at the end of the data. Throws FileError on a read
    // error.
    std::size_t read(std::span<unsigned char> buffer);

private:
    void warn_short(int64_t declared, int64_t found) const;

    std::string path_;
    vexa::fileio::UniqueFd fd_;
    UniqueSndfile file_;
    WavFormat format_;
    int64_t frames_ = 0;
    int64_t frames_read_ = 0;
    FileId id_;
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary output, if
// one exists, before the process dies of the signal (signals the caller
// ignores stay ignored), and makes a file-size limit an ordinary write error
// (SIGXFSZ ignored: the write fails with EFBIG). Call once at start-up.
void install_signal_handling();

class WavWriter {
public:
    // Checks the output path and creates the temporary file beside it.
    // `expected_frames` is how many frames the output will hold at most: an
    // output that would not fit a 4 GiB WAV file is written as RF64, one that
    // does stays a WAV file of the input's kind. Throws FileError when the
    // output's folder does not exist or is not writable, or `path` names
    // something other than a regular file (a link is followed).
    WavWriter(const std::string& path, const WavFormat& format, int64_t expected_frames);
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends raw PCM bytes (whole frames). Throws FileError when the write
    // fails or is short (disk full, file-size limit), or when the data would
    // outgrow what the header can describe.
    void write(std::span<const unsigned char> bytes);

    // Finishes the header, flushes the data to disk and renames the
    // temporary file over the output. Throws FileError on any failure, in
    // which case the output is left as it was.
    void commit();

    // The container chosen for the output (SF_FORMAT_WAV, SF_FORMAT_WAVEX or
    // SF_FORMAT_RF64, the last becoming a WAV file when it turns out to fit).
    int container() const { return container_; }

private:
    std::string path_;
    vexa::fileio::ReplacementFile temp_;  // declared before file_: removed after it closes
    UniqueSndfile file_;
    int container_ = SF_FORMAT_WAV;
    int64_t data_limit_ = 0;  // bytes of data the chosen header can describe
    int64_t data_written_ = 0;
};

// True when `path` names the file `reader` has open: the same device and
// inode when `path` exists, or the same resolved path when it does not.
bool names_same_file(const std::string& path, const WavReader& reader);

}  // namespace pcmchange

#endif

// The take file: the raw PCM of the recording in progress, without a header,
// in a folder private to the user. Names inside the folder: "~temp.dat" (the
// take) and "~temp1.dat" (where a finished take is moved before deletion).
//
// The folder is <temporary directory>/vexarecord-<uid>, mode 0700. It is
// refused when it is a symbolic link, not a directory, or owned by someone
// else. One running recorder per user holds a lock on "lock" inside it, so a
// second recorder never deletes or overwrites the first one's take. Files in
// it are opened without following links.
#ifndef VEXA_CAPTURE_TAKE_FILE_H
#define VEXA_CAPTURE_TAKE_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vexa::capture {

inline constexpr const char* kTakeName = "~temp.dat";
inline constexpr const char* kDiscardName = "~temp1.dat";

class TakeFolder {
public:
    TakeFolder() = default;
    ~TakeFolder();
    TakeFolder(const TakeFolder&) = delete;
    TakeFolder& operator=(const TakeFolder&) = delete;

    // Creates or checks the folder under `temp_dir` (empty: $TMPDIR, else
    // /tmp) and takes the per-user lock. Returns false with error() set when
    // the folder cannot be used or another recorder holds the lock.
    bool acquire(const std::string& temp_dir = {});
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    std::string take_path() const { return path_ + "/" + kTakeName; }
    std::string discard_path() const { return path_ + "/" + kDiscardName; }

    // Deletes both take names (leftovers of an earlier run, or the take after
    // it was saved or given up). Only while the lock is held.
    void delete_takes() const;
    // Moves the take aside to the discard name, then deletes both names:
    // whichever name the file has, it is gone afterwards.
    void dispose_take() const;

private:
    std::string path_;
    std::string error_;
    int lock_fd_ = -1;
};

// The take file open for appending. Appends can be gathered into fewer,
// larger writes (a write costs the same kernel work whatever its size, up to
// a point). Writes are checked: a failed or short write (disk full, file size
// limit) marks the file failed, keeps what was written, drops what was still
// gathered, and is reported with the reason.
class TakeFile {
public:
    TakeFile() = default;
    ~TakeFile();
    TakeFile(const TakeFile&) = delete;
    TakeFile& operator=(const TakeFile&) = delete;

    // Creates the file empty (replacing an old one, never through a link).
    bool create(const std::string& path);
    // Takes over an open, writable descriptor; appends go to its offset.
    void adopt(int fd);
    // Gathers up to `bytes` bytes per write from now on (0: every append is
    // written at once). Allocates: call before the recording starts. Without
    // memory for it, appends are written at once.
    void set_batch(size_t bytes);
    // Takes `bytes` bytes: writes them, or gathers them for a later write.
    // Returns the change of accepted(): `bytes` when all went well; when a
    // write fails on the way, what of them reached the file less the gathered
    // bytes that were lost (so it may be negative). After a failure, returns
    // 0 without writing. Allocates nothing.
    int64_t append(const unsigned char* data, int64_t bytes);
    // Writes what is gathered. False when a write fails (then failed()).
    bool flush();
    // Bytes taken and not lost to a failed write: written plus gathered.
    // Falls when a failed write drops gathered bytes.
    uint64_t accepted() const { return written_ + pending_; }
    uint64_t written() const { return written_; }  // bytes that reached the file
    bool failed() const { return failed_; }
    int error_number() const { return errno_; }  // errno of the failed write
    // Flushes, then closes. Returns false when that flush or the close
    // reported an error (an earlier failure was reported when it happened).
    bool close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    bool write_out(const unsigned char* data, size_t bytes);

    int fd_ = -1;
    bool failed_ = false;
    int errno_ = 0;
    uint64_t written_ = 0;
    std::unique_ptr<unsigned char[]> batch_;
    size_t batch_bytes_ = 0;
    size_t pending_ = 0;
};

}  // namespace vexa::capture

#endif

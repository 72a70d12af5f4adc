// The take file: the raw PCM of the recording in progress, without a header,
// in a folder private to the user. Names inside the folder: "~temp.dat" (the
// take), "~temp.inf" (its description, take_info.h) and "~temp1.dat" (where a
// finished take is moved before deletion). A take's description goes
// wherever the take goes.
//
// The folder is <temporary directory>/vexarecord-<uid>, mode 0700. It is
// refused when it is a symbolic link, not a directory, or owned by someone
// else. One running recorder per user holds a lock on "lock" inside it, so a
// second recorder never deletes or overwrites the first one's take. Files in
// it are opened without following links.
#ifndef VEXA_CAPTURE_TAKE_FILE_H
#define VEXA_CAPTURE_TAKE_FILE_H

#include "fileio.h"
#include "take_sink.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa::capture {

inline constexpr const char* kTakeName = "~temp.dat";
inline constexpr const char* kTakeInfoName = "~temp.inf";
inline constexpr const char* kDiscardName = "~temp1.dat";
// A take kept for later (a recording stopped and not yet saved, or one left
// by a run that ended without saving): "unsaved-<time>.dat" in the folder.
inline constexpr const char* kKeptPrefix = "unsaved-";
inline constexpr const char* kKeptSuffix = ".dat";

// A take opened for reading the stretch [start, start + wanted) by a writer
// that saves it: `fd` positioned at `start` (invalid on failure, with a
// one-line reason in `error`) and `held`, how many of the wanted bytes the
// file holds. Links are not followed, and anything but a regular file is
// refused (a FIFO in the take's place cannot hang the save).
struct TakeStretch {
    fileio::UniqueFd fd;
    uint64_t held = 0;
    std::string error;
};
TakeStretch open_take_stretch(const std::string& take_path, uint64_t start, uint64_t wanted);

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
    // acquire() failed because another recorder of this user holds the lock.
    bool in_use() const { return in_use_; }
    const std::string& path() const { return path_; }

    std::string take_path() const { return path_ + "/" + kTakeName; }
    std::string take_info_path() const { return path_ + "/" + kTakeInfoName; }
    std::string discard_path() const { return path_ + "/" + kDiscardName; }

    // Deletes both take names and the take's description (leftovers of an
    // earlier run, or the take after it was saved or given up). Only while
    // the lock is held.
    void delete_takes() const;
    // Moves the take aside to the discard name, then deletes both names and
    // the description: whichever name the file has, it is gone afterwards.
    void dispose_take() const;

    // Keeps the take under a name of its own ("unsaved-YYYYMMDD-HHMMSS.dat",
    // from the local time of `when`, with "-2", "-3", ... when taken), so
    // that a later recording, which starts from an empty take, cannot
    // overwrite it; its description moves along ("unsaved-...inf"). Returns
    // the new path; empty when there is no take or it cannot be renamed (the
    // take and its description then stay where they are).
    std::string keep_take(std::int64_t when_unix_seconds) const;

    // Start-up: a take left by a run that ended without saving (a crash, a
    // power cut) is kept with its description as keep_take() does and its
    // path returned; an empty one, anything under the discard name, and a
    // description without a take, are deleted.
    std::string keep_leftover_take(std::int64_t now_unix_seconds) const;

    // Takes kept by keep_take(), oldest first by name (the ".dat" files; a
    // take's description is info_path_for() of its path).
    std::vector<std::string> kept_takes() const;

    // Deletes a kept take and its description. Does nothing unless
    // `kept_path` names a kept take directly inside this folder (as
    // keep_take() and kept_takes() give it), or without the lock.
    void discard_kept(const std::string& kept_path) const;

private:
    // Moves the take's description to go with the take just kept at `kept`.
    void move_info_along(const std::string& kept) const;
    // `path` is "<folder>/unsaved-...dat", directly inside this folder.
    bool is_kept_path(const std::string& path) const;

    std::string path_;
    std::string error_;
    bool in_use_ = false;
    int lock_fd_ = -1;
};

// The take file open for appending: the window's take sink. The capture
// session's writer thread already gathers sound into large pieces, so each
// append is written at once. Writes are checked: a failed or short write
// (disk full, file size limit) marks the file failed, keeps what was
// written, and is reported with the reason.
class TakeFile final : public TakeSink {
public:
    TakeFile() = default;
    ~TakeFile() override;
    TakeFile(const TakeFile&) = delete;
    TakeFile& operator=(const TakeFile&) = delete;

    // Creates the file empty (replacing an old one, never through a link).
    bool create(const std::string& path);
    // Takes over an open, writable descriptor; appends go to its offset.
    void adopt(int fd);
    // Writes all `bytes` bytes; returns how many reached the file (fewer
    // after a failure, with errno set). After a failure, writes nothing.
    size_t append(const unsigned char* data, size_t bytes) override;
    uint64_t written() const { return written_; }  // bytes that reached the file
    bool failed() const { return failed_; }
    int error_number() const { return errno_; }  // errno of the failed write
    // Closes the file. Returns false when the close reported an error (an
    // earlier write failure was reported when it happened).
    bool close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool failed_ = false;
    int errno_ = 0;
    uint64_t written_ = 0;
};

}  // namespace vexa::capture

#endif

/*
 * Manages a recording's files in a per-user folder and writes the take into it. TakeFolder claims
 * the folder, creating it private and refusing links and other owners, and holds an exclusive
 * flock on its lock file; the folder methods below that check lock_fd_ do nothing while that lock
 * is not held. A take is kept by renaming it to a time-stamped name, with its info file moved
 * along. TakeFile appends to one take, and after a short write it refuses further appends with the
 * first error. open_take_stretch opens a take read-only to read part of it.
 */
#include "take_file.h"

#include "fileio.h"
#include "take_info.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexa::capture {

TakeStretch open_take_stretch(const std::string& take_path, uint64_t start, uint64_t wanted) {
    TakeStretch stretch;
    // O_NONBLOCK stops the open from waiting on a FIFO placed at the path; such a file is then
    // rejected as not regular.
    stretch.fd = fileio::UniqueFd(::open(take_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!stretch.fd || ::fstat(stretch.fd.get(), &st) != 0 ||
        (wanted > 0 && ::lseek(stretch.fd.get(), static_cast<off_t>(start), SEEK_SET) < 0)) {
        stretch.error = "cannot read the recording " + take_path + ": " + std::strerror(errno);
        // The descriptor is reset on each failure, so a stretch with an error never carries an
        // open fd.
        stretch.fd = {};
        return stretch;
    }
    if (!S_ISREG(st.st_mode)) {
        stretch.error = "cannot read the recording " + take_path + ": not a regular file";
        stretch.fd = {};
        return stretch;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    // held is what the file really has from start, at most wanted: a 1000-byte file with start 800
    // and wanted 500 holds 200, and a start at or past the end holds 0.
    stretch.held = std::min(wanted, size > start ? size - start : 0);
    return stretch;
}

TakeFolder::~TakeFolder() {
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

bool TakeFolder::acquire(const std::string& temp_dir) {
    std::string base = temp_dir;
    // An empty temp_dir falls back to TMPDIR, then /tmp; an empty TMPDIR counts as unset.
    if (base.empty()) {
        const char* env = std::getenv("TMPDIR");
        base = env != nullptr && *env != '\0' ? env : "/tmp";
    }
    path_ = base + "/vexarecord-" + std::to_string(::getuid());
    // An existing path (EEXIST) is accepted here and checked below.
    if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
        error_ = "cannot create " + path_ + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat rather than stat, so a symbolic link at the path is seen as a link and refused.
    if (::lstat(path_.c_str(), &st) != 0) {
        error_ = "cannot inspect " + path_ + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        error_ = path_ + " is not a plain folder; refusing to keep recordings there";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        error_ = path_ + " belongs to another user; refusing to keep recordings there";
        return false;
    }
    // A folder that group or others can access is narrowed to 0700 instead of refused.
    if ((st.st_mode & 077) != 0 && ::chmod(path_.c_str(), 0700) != 0) {
        error_ = "cannot make " + path_ + " private: " + std::strerror(errno);
        return false;
    }
    const std::string lock = path_ + "/lock";
    lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) {
        error_ = "cannot open " + lock + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        // in_use_ tells another process holding the lock apart from any other failure of flock.
        in_use_ = errno == EWOULDBLOCK;
        error_ = in_use_ ? "another vexarecord of this user is recording"
                         : "cannot lock " + lock + ": " + std::strerror(errno);
        ::close(lock_fd_);
        lock_fd_ = -1;
        return false;
    }
    return true;
}

void TakeFolder::delete_takes() const {
    if (lock_fd_ < 0) return;
    ::unlink(take_path().c_str());
    ::unlink(discard_path().c_str());
    ::unlink(take_info_path().c_str());
}

std::string TakeFolder::keep_take(std::int64_t when_unix_seconds) const {
    if (lock_fd_ < 0) return {};
    struct stat st {};
    // lstat on the take, so a link there is not followed and only a regular file is kept.
    if (::lstat(take_path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const time_t when = static_cast<time_t>(when_unix_seconds);
    struct tm local {};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // The bare stamp is tried first, then the stamp with -2 up to -999; link fails with EEXIST on
    // a taken name, so an existing kept take is never overwritten.
    for (int n = 1; n < 1000; ++n) {
        std::string kept = path_;
        kept.append("/").append(kKeptPrefix).append(stamp);
        if (n > 1) kept.append("-").append(std::to_string(n));
        kept.append(kKeptSuffix);
        // renameat2(RENAME_NOREPLACE) would be atomic; a link() + unlink()
        // pair is too, and works on every file system that has hard links.
        if (::link(take_path().c_str(), kept.c_str()) == 0) {
            ::unlink(take_path().c_str());
            move_info_along(kept);
            return kept;
        }
        // Any other link error, such as a file system without hard links, falls through to the
        // rename below.
        if (errno != EEXIST) break;
    }
    // No hard links here (some file systems): a plain rename to a name that
    // was free a moment ago, in a folder nobody else may write to.
    std::string kept = path_;
    kept.append("/").append(kKeptPrefix).append(stamp).append("-r").append(kKeptSuffix);
    if (::access(kept.c_str(), F_OK) != 0 && ::rename(take_path().c_str(), kept.c_str()) == 0) {
        move_info_along(kept);
        return kept;
    }
    return {};
}

void TakeFolder::move_info_along(const std::string& kept) const {
    const std::string info = info_path_for(kept);
    // A take kept without a description must not pick up a stale one that
    // happens to have its name.
    if (::rename(take_info_path().c_str(), info.c_str()) != 0) ::unlink(info.c_str());
}

bool TakeFolder::is_kept_path(const std::string& path) const {
    // The path must name a direct child of the folder: path_, a separator, then a name without '/'
    // that has the kept prefix and suffix with something between them.
    if (path.size() <= path_.size() + 1 || path.compare(0, path_.size(), path_) != 0 || path[path_.size()] != '/')
        return false;
    const std::string name = path.substr(path_.size() + 1);
    return name.find('/') == std::string::npos && name.size() > std::strlen(kKeptPrefix) + std::strlen(kKeptSuffix) &&
           name.starts_with(kKeptPrefix) && name.ends_with(kKeptSuffix);
}

std::string TakeFolder::keep_leftover_take(std::int64_t now_unix_seconds) const {
    if (lock_fd_ < 0) return {};
    ::unlink(discard_path().c_str());
    struct stat st {};
    if (::lstat(take_path().c_str(), &st) != 0) {
        ::unlink(take_info_path().c_str());
        return {};
    }
    // An empty or non-regular take holds nothing worth keeping and is removed along with its info.
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        ::unlink(take_path().c_str());
        ::unlink(take_info_path().c_str());
        return {};
    }
    // The take's own time, when it was last written, names it.
    const std::int64_t when = st.st_mtime > 0 ? static_cast<std::int64_t>(st.st_mtime) : now_unix_seconds;
    return keep_take(when);
}

std::vector<std::string> TakeFolder::kept_takes() const {
    std::vector<std::string> kept;
    if (lock_fd_ < 0) return kept;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(kKeptPrefix) && name.ends_with(kKeptSuffix) && e.is_regular_file(ec))
            kept.push_back(e.path().string());
    }
    // Sorted by full path; with the stamp written year first, plain kept names sort by time.
    std::sort(kept.begin(), kept.end());
    return kept;
}

void TakeFolder::discard_kept(const std::string& kept_path) const {
    // is_kept_path limits the deletion to kept takes directly inside this folder.
    if (lock_fd_ < 0 || !is_kept_path(kept_path)) return;
    ::unlink(kept_path.c_str());
    ::unlink(info_path_for(kept_path).c_str());
}

void TakeFolder::dispose_take() const {
    if (lock_fd_ < 0) return;
    ::rename(take_path().c_str(), discard_path().c_str());
    delete_takes();
}

TakeFile::~TakeFile() { close(); }

bool TakeFile::create(const std::string& path) {
    close();
    // O_TRUNC starts any file at the path over, and O_APPEND puts every write at its end.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    failed_ = false;
    // errno_ keeps the open error when creation fails.
    errno_ = fd_ < 0 ? errno : 0;
    written_ = 0;
    return fd_ >= 0;
}

// The take now owns fd and closes it in close() or the destructor.
void TakeFile::adopt(int fd) {
    close();
    failed_ = false;
    errno_ = 0;
    written_ = 0;
    fd_ = fd;
}

size_t TakeFile::append(const unsigned char* data, size_t bytes) {
    if (fd_ < 0 || failed_) {
        // Once failed, every append returns 0 and sets errno to the first error again, so callers
        // see the same cause each time.
        errno = fd_ < 0 ? EBADF : errno_;
        return 0;
    }
    const size_t done = fileio::write_counted(fd_, data, bytes);
    // A short write marks the file failed, and written_ still counts the bytes that did land.
    if (done < bytes) {
        failed_ = true;
        errno_ = errno;
    }
    written_ += done;
    return done;
}

bool TakeFile::close() {
    if (fd_ < 0) return true;
    const int closed = ::close(fd_);
    fd_ = -1;
    // fd_ is cleared before the result is returned, so a failed close is never retried.
    return closed == 0;
}

}  // namespace vexa::capture

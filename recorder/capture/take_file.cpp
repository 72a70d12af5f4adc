#include "take_file.h"

#include "fileio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexa::capture {

TakeFolder::~TakeFolder() {
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

bool TakeFolder::acquire(const std::string& temp_dir) {
    std::string base = temp_dir;
    if (base.empty()) {
        const char* env = std::getenv("TMPDIR");
        base = env != nullptr && *env != '\0' ? env : "/tmp";
    }
    path_ = base + "/vexarecord-" + std::to_string(::getuid());
    if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
        error_ = "cannot create " + path_ + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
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
        error_ = errno == EWOULDBLOCK ? "another vexarecord of this user is recording"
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
}

void TakeFolder::dispose_take() const {
    if (lock_fd_ < 0) return;
    ::rename(take_path().c_str(), discard_path().c_str());
    delete_takes();
}

TakeFile::~TakeFile() { close(); }

bool TakeFile::create(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    failed_ = false;
    errno_ = fd_ < 0 ? errno : 0;
    written_ = 0;
    return fd_ >= 0;
}

void TakeFile::adopt(int fd) {
    close();
    failed_ = false;
    errno_ = 0;
    written_ = 0;
    fd_ = fd;
}

size_t TakeFile::append(const unsigned char* data, size_t bytes) {
    if (fd_ < 0 || failed_) {
        errno = fd_ < 0 ? EBADF : errno_;
        return 0;
    }
    const size_t done = fileio::write_counted(fd_, data, bytes);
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
    return closed == 0;
}

}  // namespace vexa::capture

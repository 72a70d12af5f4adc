#include "fileio.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexa::fileio {

namespace {

std::string errno_text() { return std::strerror(errno); }

// Temporary files to remove when the process dies of a signal. A slot's path
// is written while the slot is unused and published by `used` (release); the
// handler reads `used` (acquire) before the path.
struct SignalSlot {
    std::atomic<bool> used{false};
    std::atomic<bool> claimed{false};
    char path[PATH_MAX];
};
constexpr int kSignalSlots = 8;
SignalSlot g_signalSlots[kSignalSlots];

// Blocks every signal that can be blocked for its lifetime, so that a
// handler never sees a temporary file that exists but is not registered.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t saved_;
};

int register_for_signals(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;  // too long to register: only the normal paths clean up
    for (int i = 0; i < kSignalSlots; ++i) {
        bool expected = false;
        if (g_signalSlots[i].claimed.compare_exchange_strong(expected, true)) {
            std::memcpy(g_signalSlots[i].path, path.c_str(), path.size() + 1);
            g_signalSlots[i].used.store(true, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

// Folder and name of a path, as the file system sees them.
struct PathParts {
    std::string folder;
    std::string name;
};
PathParts split_path(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {std::string(1, '.'), path};
    return {slash == 0 ? std::string(1, '/') : path.substr(0, slash), path.substr(slash + 1)};
}

// What kind of thing a non-regular file is, for the user.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

size_t write_counted(int fd, const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(fd, p + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

bool write_all(int fd, const void* data, size_t bytes) { return write_counted(fd, data, bytes) == bytes; }

bool pwrite_all(int fd, const void* data, size_t bytes, off_t offset) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, p, bytes, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        offset += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

mode_t new_file_mode() {
    // The kernel reports the umask without changing it; setting and
    // restoring it instead would race with other threads creating files.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        }
        std::fclose(status);
        if (found) return static_cast<mode_t>(0666 & ~mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

bool resolve_output(const std::string& path, OutputTarget& target, std::string& error) {
    target = {};
    if (path.empty() || path.back() == '/') {
        error = (path.empty() ? std::string("''") : path) + ": not a file name";
        return false;
    }
    // Follow links one step at a time, so a link to a file that does not
    // exist yet still names where the output goes.
    std::string current = path;
    struct stat st {};
    bool exists = false;
    for (int depth = 0;; ++depth) {
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOTDIR) {
                error = path + ": no folder " + split_path(current).folder;
                return false;
            }
            if (errno != ENOENT) {
                error = path + ": " + errno_text();
                return false;
            }
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        if (depth == 40) {
            error = path + ": too many levels of links";
            return false;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), link, sizeof link - 1);
        if (n < 0) {
            error = path + ": " + errno_text();
            return false;
        }
        link[n] = '\0';
        current = link[0] == '/' ? std::string(link) : split_path(current).folder + "/" + link;
    }

    const auto [folder, name] = split_path(current);
    if (name.empty() || name == "." || name == "..") {
        error = path + ": not a file name";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        error = path + " is " + kind_of(st.st_mode) + ", not a regular file; it is left alone";
        return false;
    }
    struct stat folder_st {};
    if (::stat(folder.c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode)) {
        error = path + ": no folder " + folder;
        return false;
    }
    target.path = current;
    target.folder = folder;
    target.name = name;
    target.exists = exists;
    target.mode = exists ? (st.st_mode & 07777) : 0;
    return true;
}

ReplacementFile::~ReplacementFile() {
    if (!done_ && !temp_path_.empty()) discard();
    unregister();
}

bool ReplacementFile::create(const OutputTarget& target, std::string& error, const std::string& tag,
                             OnSignal on_signal) {
    if (!temp_path_.empty() && !done_) discard();
    target_ = target;
    done_ = false;
    // "." + name + "." + tag + "XXXXXX" within 255 bytes.
    const size_t room = 255 - 2 - tag.size() - 6;
    std::string pattern = target.folder + "/." + target.name.substr(0, room) + "." + tag + "XXXXXX";
    SignalBlock block;
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + target.path + ": " + errno_text();
        temp_path_.clear();
        return false;
    }
    fd_.reset(fd);
    temp_path_ = pattern;
    if (on_signal == OnSignal::kRemove) slot_ = register_for_signals(temp_path_);
    return true;
}

bool ReplacementFile::commit(std::string& error, Durability durability) {
    auto fail = [&](const char* what) {
        error = std::string("cannot ") + what + " " + target_.path + ": " + errno_text();
        return false;
    };
    if (!fd_) {
        errno = EBADF;
        return fail("write");
    }
    if (durability == Durability::kSynced && ::fsync(fd_.get()) != 0) return fail("write");
    // A new file gets the mode of the moment it is finished: the umask may
    // have changed while it was written.
    mode_t mode = target_.exists ? target_.mode : new_file_mode();
    if (executable_) mode |= (mode & 0444) >> 2;
    if (::fchmod(fd_.get(), mode) != 0) return fail("set the permissions of");
    if (!fd_.close()) return fail("write");
    {
        SignalBlock block;
        if (::rename(temp_path_.c_str(), target_.path.c_str()) != 0) return fail("replace");
        done_ = true;
        unregister();
    }
    if (durability == Durability::kLater) return true;
    // Make the rename itself durable. Some file systems refuse fsync on a
    // folder; the data is safe then anyway, so that is not reported.
    UniqueFd folder(::open(target_.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return true;
}

bool make_durable(const std::string& path, std::string& error) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file || ::fsync(file.get()) != 0) {
        error = "cannot write " + path + ": " + errno_text();
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());  // refused by some file systems; the data is on disk
    return true;
}

void ReplacementFile::discard() {
    fd_.reset();
    if (!temp_path_.empty() && !done_) ::unlink(temp_path_.c_str());
    done_ = true;
    unregister();
}

void ReplacementFile::keep() {
    done_ = true;
    unregister();
}

void ReplacementFile::unregister() {
    if (slot_ < 0) return;
    g_signalSlots[slot_].used.store(false, std::memory_order_release);
    g_signalSlots[slot_].claimed.store(false, std::memory_order_release);
    slot_ = -1;
}

void remove_registered_temporaries() {
    for (SignalSlot& slot : g_signalSlots) {
        if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
    }
}

bool create_replacement(const std::string& path, ReplacementFile& file, std::string& error) {
    OutputTarget target;
    return resolve_output(path, target, error) && file.create(target, error);
}

}  // namespace vexa::fileio

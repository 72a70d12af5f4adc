// The file layer both programs write their outputs through: owned file
// descriptors, complete writes, the mode a new file gets, what an output path
// may name, and a temporary file beside the target that replaces it only
// when complete (synced, then renamed into place).
//
// Errors: functions return false (or an empty result) and leave errno set;
// the callers turn that into a one-line message for the user.
#ifndef VEXA_FILEIO_FILEIO_H
#define VEXA_FILEIO_FILEIO_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vexa::fileio {

// A file descriptor that is closed when its owner goes; -1 means none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    // Closes now and reports the result (false, errno set, when close fails:
    // on some file systems that is where a delayed write error shows).
    bool close();

private:
    int fd_ = -1;
};

// Writes all `bytes`, resuming after signals and short writes. false with
// errno set when a write fails; a write that takes nothing counts as ENOSPC.
bool write_all(int fd, const void* data, size_t bytes);
// The same, telling how much was written: `bytes`, or fewer with errno set.
size_t write_counted(int fd, const void* data, size_t bytes);
// The same at a file offset, without moving the descriptor's offset.
bool pwrite_all(int fd, const void* data, size_t bytes, off_t offset);

// The one rule for the permissions of a new output: 0666 less the umask of
// the moment (as a plain creat() would give). A replaced regular file keeps
// its own permissions instead (see ReplacementFile).
mode_t new_file_mode();

// What writing an output to `path` will replace.
struct OutputTarget {
    std::string path;    // the file that will be written: `path`, or the file a link points to
    std::string folder;  // its folder ("." for a bare name)
    std::string name;    // its name inside the folder
    bool exists = false;
    mode_t mode = 0;     // permissions of the existing file, which the replacement keeps
};

// Checks an output path before anything is written. A symbolic link is
// followed, so the file it points to is replaced and the link stays. An
// existing target that is not a regular file (a folder, a device node, a
// FIFO, a socket) is refused and left alone, as is a name without a file
// part or a missing folder. Returns false with a one-line reason in `error`
// (naming `path`).
bool resolve_output(const std::string& path, OutputTarget& target, std::string& error);

// When a finished file reaches the disk: before commit() returns, or later,
// when the caller calls make_durable() (so a long save need not wait for
// the disk while the user does).
enum class Durability { kSynced, kLater };

// Syncs the file at `path` and its folder to disk. false with a one-line
// reason in `error` (a write error the disk reports now).
bool make_durable(const std::string& path, std::string& error);

// A new file beside an output, under a hidden temporary name, that replaces
// the output only when commit() succeeds; until then the output is untouched
// and, if this object goes away first, the temporary file is removed (unless
// keep() was called). The temporary name is
//   <folder>/.<name>.<tag>XXXXXX
// with <name> shortened so that it always fits a file-name limit of 255
// bytes, so any legal output name works.
class ReplacementFile {
public:
    // Removal when the process dies of a signal: a program that installs
    // handlers calls remove_registered_temporaries() from them.
    enum class OnSignal { kKeep, kRemove };

    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file for `target` (mode 0600 until commit).
    // false with a one-line reason in `error`.
    bool create(const OutputTarget& target, std::string& error, const std::string& tag = "tmp",
                OnSignal on_signal = OnSignal::kRemove);

    int fd() const { return fd_.get(); }
    const std::string& temp_path() const { return temp_path_; }
    const OutputTarget& target() const { return target_; }
    bool is_open() const { return static_cast<bool>(fd_); }

    // Syncs the data to disk, gives the file the target's mode, closes it,
    // renames it over the target and syncs the folder. false with a one-line
    // reason in `error`; the target is then as it was, and the temporary
    // file is still there (removed by the destructor unless kept).
    // With Durability::kLater nothing is synced: the caller makes the file
    // durable afterwards (make_durable) and keeps whatever it was made from
    // until then.
    bool commit(std::string& error, Durability durability = Durability::kSynced);
    // Removes the temporary file now.
    void discard();
    // Leaves the temporary file on disk when this object goes (a recording
    // that could not be finished stays where the user was told it is).
    void keep();
    // commit() also gives the file the run permission wherever it gives
    // the read permission (a program file).
    void make_executable() { executable_ = true; }

private:
    void unregister();

    OutputTarget target_;
    std::string temp_path_;
    UniqueFd fd_;
    bool executable_ = false;
    bool done_ = false;  // committed, discarded or kept: the destructor leaves the file alone
    int slot_ = -1;      // registration for removal on a signal
};

// resolve_output() and ReplacementFile::create() in one step, for a writer
// that saves a file: false with a one-line reason when the output may not
// be written or the temporary file cannot be made.
bool create_replacement(const std::string& path, ReplacementFile& file, std::string& error);

// Async-signal-safe: removes every temporary file created with
// OnSignal::kRemove that is neither committed nor discarded yet.
void remove_registered_temporaries();

}  // namespace vexa::fileio

#endif

#include "wav_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

namespace pcmchange {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// libsndfile's messages end with a full stop and may hold line breaks; the
// tool reports every error on one line.
std::string tidy(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

// libsndfile's own name for a major or sub format, e.g. "Signed 24 bit PCM".
std::string format_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr)
        return "format " + std::to_string(format);
    return info.name;
}

// Blocks SIGINT and SIGTERM for its lifetime, so the signal handler never
// sees the pending temporary path half-updated, nor a file that exists but
// is not yet registered.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t saved_;
};

// The path of the TempFile that exists, or "" when none does. Written only
// with SIGINT and SIGTERM blocked; read by the signal handler.
char pending_temp_path[PATH_MAX];

void set_pending_temp_path(const std::string& path) {
    if (path.size() < sizeof pending_temp_path)
        std::memcpy(pending_temp_path, path.c_str(), path.size() + 1);
    else
        pending_temp_path[0] = '\0';  // too long to register: only the normal paths clean up
}

extern "C" void remove_temp_and_die(int sig) {
    if (pending_temp_path[0] != '\0') ::unlink(pending_temp_path);
    // SA_RESETHAND restored the default action; the raised signal is
    // delivered once this handler returns and ends the process.
    ::raise(sig);
}

// Mode for a new output: what a plain creat() would give under the umask.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void FdCloser::operator()(Fd fd) const { ::close(fd.value); }

void SndfileCloser::operator()(SNDFILE* file) const { sf_close(file); }

// ---------------------------------------------------------------- reading

WavReader::WavReader(const std::string& path) : path_(path) {
    fd_.reset(Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
    if (!fd_) throw FileError(path + ": cannot open: " + errno_text(errno));
    struct stat st {};
    if (::fstat(fd_.get().value, &st) != 0) throw FileError(path + ": cannot open: " + errno_text(errno));
    if (S_ISDIR(st.st_mode)) throw FileError(path + ": is a directory, not a WAV file");
    id_ = {st.st_dev, st.st_ino};

    SF_INFO info{};
    file_.reset(sf_open_fd(fd_.get().value, SFM_READ, &info, SF_FALSE));
    if (!file_) {
        const int err = sf_error(nullptr);
        if (err == SF_ERR_UNRECOGNISED_FORMAT) throw FileError(path + ": not a WAV file");
        if (err == SF_ERR_UNSUPPORTED_ENCODING)
            throw FileError(path + ": unsupported sample format: " + tidy(sf_strerror(nullptr)));
        throw FileError(path + ": cannot read as a WAV file: " + tidy(sf_strerror(nullptr)));
    }

    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX)
        throw FileError(path + ": unsupported sample format: a " + format_name(container) +
                        " file, not WAV");
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    const bool big_endian = (info.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_BIG;
    int bits = 0;
    if (encoding == SF_FORMAT_PCM_U8) bits = 8;
    if (encoding == SF_FORMAT_PCM_16 && !big_endian) bits = 16;
    if (bits == 0)
        throw FileError(path + ": unsupported sample format: " + format_name(encoding) +
                        (big_endian ? ", big-endian" : "") +
                        "; only 8-bit unsigned or 16-bit PCM is supported");
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        throw FileError(path + ": not a valid WAV file: bad header values");

    format_ = {info.samplerate, info.channels, bits, container};
    frames_ = info.frames;
}

std::size_t WavReader::read(std::span<unsigned char> buffer) {
    const auto frame_bytes = static_cast<std::size_t>(format_.frame_bytes());
    const int64_t frames = std::min<int64_t>(static_cast<int64_t>(buffer.size() / frame_bytes),
                                             frames_ - frames_read_);
    if (frames <= 0) return 0;
    const auto wanted = static_cast<sf_count_t>(frames) * static_cast<sf_count_t>(frame_bytes);
    const sf_count_t got = sf_read_raw(file_.get(), buffer.data(), wanted);
    if (got != wanted) {
        const bool error = got < 0 || sf_error(file_.get()) != SF_ERR_NO_ERROR;
        throw FileError(path_ + ": read error: " +
                        (error ? tidy(sf_strerror(file_.get())) : std::string("data ends early")));
    }
    frames_read_ += frames;
    return static_cast<std::size_t>(got);
}

// ---------------------------------------------------------------- temporary file

void install_interrupt_cleanup() {
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_temp_and_die;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(sig, &action, nullptr);
    }
}

TempFile::TempFile(const std::string& folder, const std::string& stem) {
    // Keep the name within NAME_MAX however long the output's name is.
    std::string pattern = folder + "/." + stem.substr(0, 200) + ".XXXXXX";
    SignalBlock block;
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileError("cannot create a file in folder '" + folder + "': " + errno_text(errno));
    fd_.reset(Fd(fd));
    path_ = pattern;
    set_pending_temp_path(path_);
}

TempFile::~TempFile() {
    SignalBlock block;
    if (!kept_) ::unlink(path_.c_str());
    pending_temp_path[0] = '\0';
}

bool TempFile::close() {
    const int fd = fd_.release().value;
    return ::close(fd) == 0;
}

bool TempFile::rename_to(const std::string& target) {
    SignalBlock block;
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    kept_ = true;
    pending_temp_path[0] = '\0';
    return true;
}

// ---------------------------------------------------------------- writing

WavWriter::WavWriter(const std::string& path, const WavFormat& format) : path_(path) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const std::string stem = target.filename().string();
    if (stem.empty() || stem == "." || stem == "..") throw FileError(path + ": not a file name");
    folder_ = target.has_parent_path() ? target.parent_path().string() : std::string(".");

    mode_t mode = new_file_mode();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw FileError(path + ": is a directory");
        if (!S_ISREG(st.st_mode)) throw FileError(path + ": not a regular file; it is left alone");
        mode = st.st_mode & 07777;  // a replaced output keeps its permissions
    }
    // Any other stat failure (no such folder, no access) shows up below
    // when the temporary file cannot be created.

    try {
        temp_.emplace(folder_, stem);
    } catch (const FileError& e) {
        throw FileError(path + ": " + e.what());
    }
    if (::fchmod(temp_->fd(), mode) != 0)
        throw FileError(path + ": cannot set permissions: " + errno_text(errno));

    SF_INFO info{};
    info.samplerate = format.rate;
    info.channels = format.channels;
    info.format = format.container | (format.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    if (!sf_format_check(&info))
        throw FileError(path + ": cannot write this format: " + std::to_string(format.channels) +
                        " channels, " + std::to_string(format.bits) + " bits");
    file_.reset(sf_open_fd(temp_->fd(), SFM_WRITE, &info, SF_FALSE));
    if (!file_) throw FileError(path + ": write failed: " + tidy(sf_strerror(nullptr)));
}

void WavWriter::write(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return;
    const auto wanted = static_cast<sf_count_t>(bytes.size());
    // sf_write_raw takes a non-const pointer but only reads from it.
    const sf_count_t written =
        sf_write_raw(file_.get(), const_cast<unsigned char*>(bytes.data()), wanted);
    if (written != wanted) throw FileError(path_ + ": write failed: " + tidy(sf_strerror(file_.get())));
}

void WavWriter::commit() {
    // sf_close writes the final chunk sizes into the header.
    const int closed = sf_close(file_.release());
    if (closed != SF_ERR_NO_ERROR)
        throw FileError(path_ + ": write failed: " + tidy(sf_error_number(closed)));
    if (::fsync(temp_->fd()) != 0) throw FileError(path_ + ": write failed: " + errno_text(errno));
    if (!temp_->close()) throw FileError(path_ + ": write failed: " + errno_text(errno));
    if (!temp_->rename_to(path_)) throw FileError(path_ + ": cannot replace: " + errno_text(errno));
    // Make the rename itself durable. Some file systems refuse fsync on a
    // folder; the data is already safe then, so a failure here is not
    // reported.
    const UniqueFd folder(Fd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (folder) ::fsync(folder.get().value);
}

// ---------------------------------------------------------------- identity

bool names_same_file(const std::string& path, const WavReader& reader) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == reader.id()) return true;
    std::error_code path_error;
    std::error_code reader_error;
    const auto resolved = std::filesystem::weakly_canonical(path, path_error);
    const auto reader_resolved = std::filesystem::weakly_canonical(reader.path(), reader_error);
    return !path_error && !reader_error && resolved == reader_resolved;
}

}  // namespace pcmchange

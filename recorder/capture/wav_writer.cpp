#include "wav_writer.h"

#include "capture_session.h"
#include "take_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <utility>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace vexa::capture {

namespace {

using fileio::UniqueFd;

// Tag of a recording's temporary name: ".<name>.recording-XXXXXX".
constexpr const char* kRecordingTag = "recording-";

// Take bytes a save copies between two progress reports.
constexpr uint64_t kProgressStep = 4u << 20;

// Sends a file being written to the disk while it is written, a step at a
// time, and waits for each step one step later. The sync before the rename
// then finds little left to do, so the save takes about as long as the
// slower of copying and writing rather than their sum, and a long save
// never fills memory with pages not yet written.
//
// A write error that shows while waiting is the file's: once reported to
// this wait, the kernel does not report it to the final sync again, so it
// is returned here.
class Writeback {
public:
    Writeback(int fd, bool enabled) : fd_(fd), enabled_(enabled) {}

    // The file now holds `end` bytes. false, errno set, on a write error.
    bool advance(uint64_t end) {
        if (!enabled_ || end - started_ < kStep) return true;
        if (started_ > waited_ &&
            ::sync_file_range(fd_, static_cast<off_t>(waited_), static_cast<off_t>(started_ - waited_),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            return unsupported();
        if (::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(end - started_),
                              SYNC_FILE_RANGE_WRITE) != 0)
            return unsupported();
        waited_ = started_;
        started_ = end;
        return true;
    }

private:
    static constexpr uint64_t kStep = 16u << 20;

    // Where the call is not available (some file systems, a sandbox), the
    // final sync does all the work; every other failure is a write error.
    bool unsupported() {
        if (errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != ESPIPE) return false;
        enabled_ = false;
        return true;
    }

    int fd_;
    bool enabled_ = true;
    uint64_t waited_ = 0;   // the file up to here is on the disk
    uint64_t started_ = 0;  // and up to here on its way
};

void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

uint32_t frame_bytes(const WavFormat& f) { return static_cast<uint32_t>(std::max(1, f.bits * f.channels / 8)); }

// True for ".<anything>.recording-XXXXXX", the name a recording has while it runs.
bool is_recording_name(const std::string& name, const std::string& for_output = {}) {
    const std::string tag = std::string(".") + kRecordingTag;
    if (name.size() < 1 + tag.size() + 6 || name[0] != '.') return false;
    const size_t at = name.size() - 6 - tag.size();
    if (name.compare(at, tag.size(), tag) != 0) return false;
    if (for_output.empty()) return true;
    // The output's name as create() shortens it.
    const std::string stem = name.substr(1, at - 1);
    return for_output.compare(0, stem.size(), stem) == 0 &&
           (stem.size() == for_output.size() || stem.size() == 255 - 2 - std::strlen(kRecordingTag) - 6);
}

// Whether another process holds the lock of a recording file.
bool is_being_recorded(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

std::vector<std::string> recording_names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (is_recording_name(entry->d_name)) names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

}  // namespace

std::array<unsigned char, 44> wav_header(const WavFormat& f, uint32_t data_bytes) {
    std::array<unsigned char, 44> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put32(&h[4], data_bytes + 36);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(&h[16], 16);
    put16(&h[20], 1);
    put16(&h[22], static_cast<uint32_t>(f.channels));
    put32(&h[24], static_cast<uint32_t>(f.rate));
    put32(&h[28], static_cast<uint32_t>(f.bits * f.rate * f.channels / 8));
    put16(&h[32], static_cast<uint32_t>(f.bits * f.channels / 8));
    put16(&h[34], static_cast<uint32_t>(f.bits));
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], data_bytes);
    return h;
}

WavWriteResult write_wav(const std::string& out_path, const WavFormat& format, const std::string& take_path,
                         uint64_t start, uint64_t end, const WavProgress& progress,
                         fileio::Durability durability) {
    WavWriteResult result;
    const uint64_t wanted = end > start ? end - start : 0;
    if (wanted > kMaxWavData) {
        result.error = "the selection is too long for a WAV file";
        return result;
    }
    TakeStretch take = open_take_stretch(take_path, start, wanted);
    if (!take.fd) {
        result.error = take.error;
        return result;
    }
    const uint64_t total = take.held;  // what progress reports count towards
    fileio::ReplacementFile out;
    if (!fileio::create_replacement(out_path, out, result.error)) {
        result.output_unopened = true;
        return result;
    }
    // Every early return below leaves `out` to remove the temporary file.
    auto fail = [&](const std::string& what) {
        result.error = what + ": " + std::strerror(errno);
        return result;
    };
    auto cancel = [&] {
        result.cancelled = true;
        return result;
    };

    uint64_t copied = 0;
    uint64_t next_report = 0;
    auto report = [&] { return progress(copied, std::max(copied, total)); };
    // False when the caller cancels; asks only once a step has passed.
    auto keep_going = [&] {
        if (!progress || copied < next_report) return true;
        next_report = copied + kProgressStep;
        return report();
    };

    const auto header = wav_header(format, static_cast<uint32_t>(wanted));
    if (!fileio::write_all(out.fd(), header.data(), header.size())) return fail("cannot write " + out_path);
    Writeback writeback(out.fd(), durability == fileio::Durability::kSynced);
    // Plain reads and writes of a mebibyte: the 44-byte header puts the data
    // off the page grid of the take, where the kernel's own file-to-file
    // copy is slower than this and can never share blocks anyway.
    // Page-aligned: the kernel copies into and out of it fastest.
    constexpr size_t kBlock = 1u << 20;
    const std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
        static_cast<unsigned char*>(std::aligned_alloc(4096, kBlock)), &std::free);
    if (!buffer) {
        errno = ENOMEM;
        return fail("cannot save " + out_path);
    }
    const std::span<unsigned char> block(buffer.get(), kBlock);
    while (copied < wanted) {
        if (!keep_going()) return cancel();
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(block.size(), wanted - copied));
        const ssize_t got = ::read(take.fd.get(), block.data(), ask);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("cannot read the recording " + take_path);
        if (got > 0 && !fileio::write_all(out.fd(), block.data(), static_cast<size_t>(got)))
            return fail("cannot write " + out_path);
        copied += static_cast<uint64_t>(got);
        if (!writeback.advance(header.size() + copied)) return fail("cannot write " + out_path);
        if (static_cast<size_t>(got) < ask) break;  // the take ends early
    }
    if (copied != wanted) {
        // Describe what the file really holds.
        const auto fixed = wav_header(format, static_cast<uint32_t>(copied));
        if (!fileio::pwrite_all(out.fd(), fixed.data(), fixed.size(), 0)) return fail("cannot write " + out_path);
    }
    if (progress && !report()) return cancel();
    if (!out.commit(result.error, durability)) return result;
    result.ok = true;
    result.data_bytes = copied;
    return result;
}

WavRecording::~WavRecording() = default;  // an unfinished file_ removes itself

bool WavRecording::create(const std::string& out_path, const WavFormat& format, std::string& error) {
    format_ = format;
    fileio::OutputTarget target;
    if (!fileio::resolve_output(out_path, target, error)) return false;

    // The folder's lock makes looking for a running recording and starting
    // this one a single step, so two recorders started together cannot both
    // miss each other.
    UniqueFd folder(::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        error = "cannot write " + out_path + ": " + std::strerror(errno);
        return false;
    }
    const bool folder_locked = ::flock(folder.get(), LOCK_EX) == 0;
    for (const std::string& name : recording_names(target.folder)) {
        if (is_recording_name(name, target.name) && is_being_recorded(target.folder + "/" + name)) {
            error = "another recording into " + out_path + " is running (" + target.folder + "/" + name + ")";
            return false;
        }
    }
    // Kept on a signal: a recording interrupted any way stays on disk.
    if (!file_.create(target, error, kRecordingTag, fileio::ReplacementFile::OnSignal::kKeep)) return false;
    if (::flock(file_.fd(), LOCK_EX | LOCK_NB) != 0) {
        error = "cannot lock " + file_.temp_path() + ": " + std::strerror(errno);
        file_.discard();
        return false;
    }
    if (folder_locked) ::flock(folder.get(), LOCK_UN);

    const auto header = wav_header(format, 0);
    if (!fileio::write_all(file_.fd(), header.data(), header.size())) {
        error = "cannot write " + out_path + ": " + std::strerror(errno);
        file_.discard();
        return false;
    }
    return true;
}

size_t WavRecording::append(const unsigned char* data, size_t bytes) {
    if (!file_.is_open()) {
        errno = EBADF;
        return 0;
    }
    return fileio::write_counted(file_.fd(), data, bytes);
}

void WavRecording::checkpoint(uint64_t bytes) {
    if (!file_.is_open()) return;
    // About once a second the data goes to the disk itself before the
    // header is rewritten, so that after a power cut the header that
    // reached the disk describes no more than the data that did (at most a
    // second or so less). In between, the header alone is rewritten: in the
    // page cache it already keeps a killed recording whole. Syncing at every
    // checkpoint would cost more than the rest of the recording together.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_sync_ >= kSyncInterval) {
        if (::fdatasync(file_.fd()) != 0) return;
        last_sync_ = now;
    }
    const uint64_t whole = std::min(bytes, kMaxWavData) / frame_bytes(format_) * frame_bytes(format_);
    const auto header = wav_header(format_, static_cast<uint32_t>(whole));
    fileio::pwrite_all(file_.fd(), header.data(), header.size(), 0);
}

WavWriteResult WavRecording::finish(uint64_t data_bytes) {
    WavWriteResult result;
    const int fd = file_.fd();
    if (fd < 0) {
        result.error = "cannot write " + file_.target().path + ": the recording was not created";
        return result;
    }
    auto fail = [&](const std::string& what) {
        result.error = what + ": " + std::strerror(errno) + "; the recording is kept in " + file_.temp_path();
        file_.keep();
        return result;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("cannot inspect " + file_.temp_path());
    const uint64_t held = st.st_size > 44 ? static_cast<uint64_t>(st.st_size) - 44 : 0;
    const uint64_t frame = frame_bytes(format_);
    const uint64_t data = std::min<uint64_t>({data_bytes, held, kMaxWavData}) / frame * frame;
    const auto header = wav_header(format_, static_cast<uint32_t>(data));
    if (::ftruncate(fd, static_cast<off_t>(44 + data)) != 0 ||
        !fileio::pwrite_all(fd, header.data(), header.size(), 0))
        return fail("cannot write " + file_.target().path);
    std::string commit_error;
    if (!file_.commit(commit_error)) {
        result.error = commit_error + "; the recording is kept in " + file_.temp_path();
        file_.keep();
        return result;
    }
    result.ok = true;
    result.data_bytes = data;
    return result;
}

std::vector<std::string> find_unfinished_recordings(const std::string& folder) {
    std::vector<std::pair<int64_t, std::string>> found;
    for (const std::string& name : recording_names(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || is_being_recorded(path)) continue;
        found.emplace_back(static_cast<int64_t>(st.st_mtime), path);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [when, path] : found) paths.push_back(std::move(path));
    return paths;
}

}  // namespace vexa::capture

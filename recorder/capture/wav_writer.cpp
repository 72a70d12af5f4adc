#include "wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vexa::capture {

namespace {

void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

bool write_all(int fd, const unsigned char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// Mode of a new file as open(2) would give it: 0666 less the current umask
// (mkstemp makes its files 0600). Read each time: the umask may change.
mode_t new_file_mode() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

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
                         uint64_t start, uint64_t end) {
    WavWriteResult result;
    const uint64_t wanted = end > start ? end - start : 0;
    if (wanted > 0xFFFFFFFFull - 36) {
        result.error = "the selection is too long for a WAV file";
        return result;
    }
    Fd take;
    take.fd = ::open(take_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (take.fd < 0 || (wanted > 0 && ::lseek(take.fd, static_cast<off_t>(start), SEEK_SET) < 0)) {
        result.error = "cannot read the recording " + take_path + ": " + std::strerror(errno);
        return result;
    }

    std::string temp = out_path + ".XXXXXX";
    Fd out;
    out.fd = ::mkstemp(temp.data());
    if (out.fd < 0) {
        result.error = "cannot write " + out_path + ": " + std::strerror(errno);
        return result;
    }
    auto fail = [&](const std::string& what) {
        result.error = what + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return result;
    };

    const auto header = wav_header(format, static_cast<uint32_t>(wanted));
    if (!write_all(out.fd, header.data(), header.size())) return fail("cannot write " + out_path);
    std::vector<unsigned char> block(4000);
    uint64_t copied = 0;
    // The kernel copies the bulk without passing it through this process;
    // where it cannot (another file system, an old kernel), the loop below
    // copies the rest in blocks of 4000 bytes.
    while (copied < wanted) {
        const ssize_t n = ::copy_file_range(take.fd, nullptr, out.fd, nullptr,
                                            static_cast<size_t>(std::min<uint64_t>(wanted - copied, 1u << 30)), 0);
        if (n <= 0) break;
        copied += static_cast<uint64_t>(n);
    }
    while (copied < wanted) {
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(block.size(), wanted - copied));
        const ssize_t got = ::read(take.fd, block.data(), ask);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("cannot read the recording " + take_path);
        if (got > 0 && !write_all(out.fd, block.data(), static_cast<size_t>(got))) return fail("cannot write " + out_path);
        copied += static_cast<uint64_t>(got);
        if (static_cast<size_t>(got) < ask) break;  // the take ends early
    }
    if (copied != wanted) {
        // Describe what the file really holds.
        const auto fixed = wav_header(format, static_cast<uint32_t>(copied));
        if (::pwrite(out.fd, fixed.data(), fixed.size(), 0) != static_cast<ssize_t>(fixed.size()))
            return fail("cannot write " + out_path);
    }
    ::fchmod(out.fd, new_file_mode());
    if (::fsync(out.fd) != 0) return fail("cannot write " + out_path);
    if (::close(out.fd) != 0) {
        out.fd = -1;
        return fail("cannot write " + out_path);
    }
    out.fd = -1;
    if (::rename(temp.c_str(), out_path.c_str()) != 0) return fail("cannot write " + out_path);
    result.ok = true;
    result.data_bytes = copied;
    return result;
}

WavRecording::~WavRecording() {
    if (take_.is_open()) {
        take_.close();
        ::unlink(temp_path_.c_str());
    }
}

bool WavRecording::create(const std::string& out_path, const WavFormat& format, std::string& error) {
    out_path_ = out_path;
    format_ = format;
    temp_path_ = out_path + ".XXXXXX";
    const int fd = ::mkostemp(temp_path_.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + out_path + ": " + std::strerror(errno);
        return false;
    }
    const auto header = wav_header(format, 0);
    if (!write_all(fd, header.data(), header.size())) {
        error = "cannot write " + out_path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp_path_.c_str());
        return false;
    }
    take_.adopt(fd);
    return true;
}

WavWriteResult WavRecording::finish(uint64_t data_bytes) {
    WavWriteResult result;
    const int fd = take_.fd();
    if (fd < 0) {
        result.error = "cannot write " + out_path_ + ": the recording was not created";
        return result;
    }
    auto fail = [&](const std::string& what) {
        result.error = what + ": " + std::strerror(errno) + "; the recording is kept in " + temp_path_;
        take_.close();  // keeps the file
        return result;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("cannot inspect " + temp_path_);
    const uint64_t held = st.st_size > 44 ? static_cast<uint64_t>(st.st_size) - 44 : 0;
    const uint64_t data = std::min<uint64_t>({data_bytes, held, 0xFFFFFFFFull - 36});
    const auto header = wav_header(format_, static_cast<uint32_t>(data));
    if (::ftruncate(fd, static_cast<off_t>(44 + data)) != 0 ||
        ::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
        return fail("cannot write " + out_path_);
    ::fchmod(fd, new_file_mode());
    if (::fsync(fd) != 0) return fail("cannot write " + out_path_);
    if (!take_.close()) return fail("cannot write " + out_path_);
    if (::rename(temp_path_.c_str(), out_path_.c_str()) != 0) return fail("cannot write " + out_path_);
    result.ok = true;
    result.data_bytes = data;
    return result;
}

}  // namespace vexa::capture

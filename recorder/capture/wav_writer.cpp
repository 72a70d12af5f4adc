#include "wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    ::fchmod(out.fd, 0644);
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

}  // namespace vexa::capture

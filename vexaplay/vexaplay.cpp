/*
 * Hands out the player stub, whose bytes are linked in between the symbols vexaplay_stub_begin and
 * vexaplay_stub_end. The stub comes out in one of three forms: a numbered piece, one full copy
 * into a caller's buffer, or an executable file. Every bound is computed from stub_size, the
 * distance between the two symbols, and the functions keep no state.
 */
#include "vexaplay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
// stub_image.S
extern const unsigned char vexaplay_stub_begin[];
extern const unsigned char vexaplay_stub_end[];
}

namespace {

int32_t stub_size() { return static_cast<int32_t>(vexaplay_stub_end - vexaplay_stub_begin); }

// Loops until all n bytes are written, because write may write only part. It retries on EINTR and
// treats a zero or failed write as an error.
bool write_all(int fd, const unsigned char* data, size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, data, n);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

}  // namespace

extern "C" int32_t vexa_getexedata(int32_t piece, unsigned char* buffer) {
    if (buffer == nullptr || piece < 1 || piece > VEXAPLAY_PIECES) {
        return 0;
    }
    // For example, piece 2 of a 100000-byte stub gives start 82020 and end min(164040, 100000) =
    // 100000, so 17980 bytes are copied.
    const int64_t start = int64_t{piece - 1} * VEXAPLAY_PIECE_BYTES;
    const int64_t end = std::min<int64_t>(int64_t{piece} * VEXAPLAY_PIECE_BYTES, stub_size());
    if (start >= end) {
        return 0;
    }
    std::memcpy(buffer, vexaplay_stub_begin + start, static_cast<size_t>(end - start));
    return static_cast<int32_t>(end - start);
}

extern "C" int32_t vexa_writeexedata(unsigned char* buffer, int32_t size) {
    const int32_t s = stub_size();
    if (buffer == nullptr || size < s) {
        return -s;
    }
    std::memcpy(buffer, vexaplay_stub_begin, static_cast<size_t>(s));
    return s;
}

extern "C" int32_t vexa_writeexefile(const char* path) {
    if (path == nullptr || *path == '\0') {
        return -1;
    }
    std::string temp = std::string(path) + ".partXXXXXX";
    // mkostemp replaces XXXXXX to create a unique file beside `path`. O_CLOEXEC keeps the
    // descriptor out of any program the process execs.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    bool ok = ::fchmod(fd, 0755) == 0 && write_all(fd, vexaplay_stub_begin, static_cast<size_t>(stub_size()));
    // close runs even after a failed write, and its own result is checked. The rename happens only
    // if every earlier step succeeded.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return -1;
    }
    return 0;
}

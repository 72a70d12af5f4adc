/*
 * Decodes an in-memory MP3 stream to interleaved signed 16-bit samples with libmpg123, for tests.
 * The bytes are written to a temporary file, flushed and rewound, and mpg123 reads that file
 * through its descriptor. The read loop appends every chunk and takes rate and channels whenever
 * mpg123 reports a new format. The result is ok only when mpg123 reports the end of the stream;
 * any other failure leaves ok false with the file or mpg123 error text.
 */
#include "mp3_decode.h"

#include <mpg123.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {
struct HandleDeleter {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
}  // namespace

DecodedAudio decode_mp3(std::span<const unsigned char> stream, bool gapless) {
    DecodedAudio result;
    // Through a file, so that mpg123 knows where the stream ends and decodes
    // the last frame like a player reading a file does.
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    if (!file || std::fwrite(stream.data(), 1, stream.size(), file.get()) != stream.size() ||
        std::fflush(file.get()) != 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        result.error = "cannot write the temporary file";
        return result;
    }
    int err = MPG123_OK;
    // Declared after the file, so the handle is closed and deleted before the temporary file is
    // closed.
    std::unique_ptr<mpg123_handle, HandleDeleter> handle(mpg123_new(nullptr, &err));
    if (!handle) {
        result.error = "mpg123_new failed";
        return result;
    }
    mpg123_handle* mh = handle.get();
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_param(mh, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    // Clears every output format, then enables only signed 16-bit mono and stereo at each rate
    // mpg123 lists, so the buffer can be read as int16_t below.
    mpg123_format_none(mh);
    const long* rates = nullptr;
    std::size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (std::size_t i = 0; i < rate_count; ++i) {
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open_fd(mh, fileno(file.get())) != MPG123_OK) {
        result.error = mpg123_strerror(mh);
        return result;
    }
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        std::size_t done = 0;
        const int rc = mpg123_read(mh, buffer.data(), buffer.size(), &done);
        const auto* values = reinterpret_cast<const int16_t*>(buffer.data());
        // Appended before rc is checked, so samples that come with DONE or NEW_FORMAT are kept;
        // done counts bytes, so 4608 bytes add 2304 values.
        result.values.insert(result.values.end(), values, values + done / sizeof(int16_t));
        if (rc == MPG123_DONE) {
            break;
        }
        if (rc == MPG123_NEW_FORMAT) {
            int encoding = 0;
            mpg123_getformat(mh, &result.rate, &result.channels, &encoding);
            continue;
        }
        if (rc != MPG123_OK) {
            result.error = mpg123_strerror(mh);
            return result;
        }
    }
    result.ok = true;
    return result;
}

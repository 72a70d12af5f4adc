/*
 * Builds a take's level table from its PCM file. column_layout fixes the bytes of one column;
 * build_level_table reads the file in chunks of whole columns, hands each column to column_levels,
 * which turns pair_sums into per-channel mean levels, and appends the levels and the column's end
 * offset. Since offset starts as {0} and each column pushes its end, offset always holds one more
 * entry than the levels. seconds and bytes_per_second turn those offsets into time.
 */
#include "level_table.h"

#include "fileio.h"
#include "level_sums.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexa::review {

ColumnLayout column_layout(int32_t rate, int32_t channels, int32_t bits) {
    ColumnLayout layout;
    if (rate <= 0 || channels <= 0 || bits <= 0) return layout;
    // Fifty columns per second: 44100 Hz gives 882 frames.
    layout.frames_per_column = static_cast<uint32_t>(rate) / 50;
    uint32_t bytes = layout.frames_per_column * static_cast<uint32_t>(channels);
    if (bits > 8) bytes *= 2;
    // Rounded down to whole 4-byte groups: 22050 Hz 8-bit mono gives 441 bytes, kept as 440.
    layout.column_bytes = bytes / 4 * 4;
    return layout;
}

double LevelTable::seconds(int32_t k) const {
    const uint64_t per_second = bytes_per_second();
    if (per_second == 0 || k < 0 || offset.empty()) return 0.0;
    // A k past the last column reads the end offset of the last column instead.
    const size_t index = std::min(static_cast<size_t>(k), offset.size() - 1);
    return static_cast<double>(offset[index]) / static_cast<double>(per_second);
}

uint64_t LevelTable::bytes_per_second() const {
    if (rate <= 0 || bits <= 0 || channels <= 0) return 0;
    // 44100 Hz 16-bit stereo: 44100 * 16 * 2 / 8 = 176400 bytes per second.
    return static_cast<uint64_t>(rate) * static_cast<uint64_t>(bits) * static_cast<uint64_t>(channels) / 8;
}

void column_levels(const unsigned char* data, const ColumnLayout& layout, int32_t channels, int32_t bits,
                   uint16_t& level0, uint16_t& level1) {
    level0 = 0;
    level1 = 0;
    if (layout.frames_per_column == 0 || (channels != 1 && channels != 2)) return;
    // Frames come from the rounded column_bytes, so a column can sum fewer frames than
    // frames_per_column: 440 of 441 at 22050 Hz 8-bit mono.
    const uint32_t frames = layout.column_bytes / static_cast<uint32_t>(channels) / (bits > 8 ? 2 : 1);
    const uint32_t samples = frames * static_cast<uint32_t>(channels);
    const PairSums pairs = pair_sums(data, samples, bits);
    // For mono the even and odd samples are the same channel, so both sums belong to it.
    const uint64_t sum0 = channels == 2 ? pairs.even : pairs.even + pairs.odd;
    const uint64_t sum1 = channels == 2 ? pairs.odd : 0;
    // Frames never exceed frames_per_column, so the mean is at most 32768 (16-bit) or 128 (8-bit)
    // and fits in uint16_t.
    level0 = static_cast<uint16_t>(sum0 / layout.frames_per_column);
    level1 = channels == 2 ? static_cast<uint16_t>(sum1 / layout.frames_per_column) : 0;
}

LevelScan build_level_table(const std::string& take_path, int32_t rate, int32_t channels, int32_t bits,
                            uint64_t bytes, const std::function<bool(uint64_t, uint64_t)>& progress) {
    LevelScan scan;
    LevelTable& table = scan.table;
    table.rate = rate;
    table.channels = channels;
    table.bits = bits;
    // Set before any early return, so even a failed scan holds offset[0] = 0.
    table.offset.assign(1, 0);
    const ColumnLayout layout = column_layout(rate, channels, bits);
    if (layout.column_bytes == 0 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16)) {
        scan.error = "the recording's format is not one the recorder makes";
        return scan;
    }
    // Only whole columns are kept; a trailing partial column is dropped.
    const uint64_t wanted = bytes / layout.column_bytes;
    if (wanted == 0) {
        scan.ok = true;
        return scan;
    }
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link.
    fileio::UniqueFd take(::open(take_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!take) {
        scan.error = "cannot open the recording " + take_path + ": " + std::strerror(errno);
        return scan;
    }
    ::posix_fadvise(take.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const size_t count = static_cast<size_t>(wanted);
    table.offset.reserve(count + 1);
    table.level0.reserve(count);
    table.level1.reserve(count);

    // Whole columns per read: about 1 MiB, small enough to stay in the cache.
    const size_t columns_per_read = std::max<size_t>(1, (1u << 20) / layout.column_bytes);
    std::vector<unsigned char> buffer(columns_per_read * layout.column_bytes);
    const uint64_t total = wanted * layout.column_bytes;
    uint64_t done = 0;
    uint64_t next_report = 0;
    size_t filled = 0;  // bytes in the buffer not yet made into columns
    while (done < total) {
        if (progress && done >= next_report) {
            if (!progress(done, total)) {
                scan.cancelled = true;
                return scan;
            }
            // The next report comes after another 8 MiB.
            next_report = done + (8u << 20);
        }
        // Never asks past `total`, so a longer file adds no columns beyond the recorded length.
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(buffer.size() - filled, total - done - filled));
        const ssize_t got = ::read(take.get(), buffer.data() + filled, ask);
        // An interrupted read is retried without reporting progress again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            scan.error = "cannot read the recording " + take_path + ": " + std::strerror(errno);
            return scan;
        }
        filled += static_cast<size_t>(got);
        const size_t whole = filled / layout.column_bytes;
        for (size_t c = 0; c < whole; ++c) {
            uint16_t l0;
            uint16_t l1;
            column_levels(buffer.data() + c * layout.column_bytes, layout, channels, bits, l0, l1);
            table.level0.push_back(l0);
            table.level1.push_back(l1);
            done += layout.column_bytes;
            table.offset.push_back(done);
        }
        const size_t rest = filled - whole * layout.column_bytes;
        // The start of a split column moves to the front, where the next read completes it.
        if (rest > 0) std::memmove(buffer.data(), buffer.data() + whole * layout.column_bytes, rest);
        filled = rest;
        if (got == 0) break;  // the file ends before the recorded length: keep the whole columns it holds
    }
    // The column count comes from the levels actually made, which is fewer than `wanted` when the
    // file ends early.
    table.count = static_cast<int32_t>(table.level0.size());
    if (progress) progress(done, total);
    scan.ok = true;
    return scan;
}

}  // namespace vexa::review

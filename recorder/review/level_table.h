// The level table of a take: one entry per column, a fiftieth of a second of
// the take. Per column its byte offset in the take file and the mean
// absolute sample value of each channel. The review window builds it once
// when it is shown; the waveform view draws it; playback and the writers
// take their byte offsets from it.
//
// PCM: 8-bit samples unsigned (128 = silence, a sample counts as its value
// - 128), 16-bit samples signed little-endian, channels interleaved.
#ifndef VEXA_REVIEW_LEVEL_TABLE_H
#define VEXA_REVIEW_LEVEL_TABLE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexa::review {

struct ColumnLayout {
    uint32_t frames_per_column = 0;  // rate / 50
    uint32_t column_bytes = 0;       // frames * channels * bytes per sample, rounded down to a multiple of 4
};

// The layout of `rate` Hz, `channels` (1 or 2), `bits` (8 or 16): 44100 Hz
// 16-bit stereo gives 882 frames in 3528 bytes; 22050 Hz 8-bit mono 441
// frames in 440 bytes. column_bytes is 0 for rates below 50 Hz.
ColumnLayout column_layout(int32_t rate, int32_t channels, int32_t bits);

struct LevelTable {
    int32_t count = 0;              // columns
    std::vector<uint64_t> offset;   // count + 1 entries: offset[k] = k * column_bytes; offset[count] ends the last column
    std::vector<uint16_t> level0;   // count entries: channel 0
    std::vector<uint16_t> level1;   // count entries: channel 1 (0 for mono takes)
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;

    // Seconds from the start of the take to the start of column k.
    double seconds(int32_t k) const;
    uint64_t bytes_per_second() const;  // rate * bits * channels / 8
};

// The levels of one column of `column_bytes` bytes at `data`: frames =
// (column_bytes / channels) / 2 for 16-bit, column_bytes / channels for
// 8-bit; the sum of absolute sample values of each channel divided by
// frames_per_column (truncating). level1 is 0 for one channel.
void column_levels(const unsigned char* data, const ColumnLayout& layout, int32_t channels, int32_t bits,
                   uint16_t& level0, uint16_t& level1);

struct LevelScan {
    bool ok = false;
    bool cancelled = false;
    std::string error;  // one line, when not ok and not cancelled
    LevelTable table;
};

// Reads the take file once and builds its table: bytes / column_bytes
// columns, where `bytes` is the take's recorded length; a file that ends
// sooner gives only the columns it holds whole. An empty take (or one
// shorter than one column) gives an empty table and ok. Fails with a reason
// when the file cannot be opened or read. `progress(done, total)` is called
// on the calling thread every few megabytes; returning false cancels.
LevelScan build_level_table(const std::string& take_path, int32_t rate, int32_t channels, int32_t bits,
                            uint64_t bytes, const std::function<bool(uint64_t, uint64_t)>& progress = {});

}  // namespace vexa::review

#endif

// The level table of a take: the column layout, the levels of a known
// signal, the vector sums (both instruction sets) against a plain reference
// for every format, takes shorter than recorded, and files that cannot be
// read.
#include "level_sums.h"
#include "level_table.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vexa::review;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

struct Format {
    int32_t rate, channels, bits;
};

// The levels of one column as the table defines them, sample by sample.
void reference_levels(const unsigned char* column, const ColumnLayout& layout, const Format& f, uint16_t& level0,
                      uint16_t& level1) {
    // A 16-bit format reads two bytes per sample; any other bit count is read as one byte, as for
    // 8-bit.
    const uint32_t bytes_per_sample = f.bits == 16 ? 2 : 1;
    const uint32_t channels = static_cast<uint32_t>(f.channels);
    // The sample count is rounded down to whole frames. For example, 44100/2/16 has a 3528-byte
    // column, which gives 1764 samples, already a multiple of 2.
    const uint32_t samples = layout.column_bytes / bytes_per_sample / channels * channels;  // whole frames
    uint64_t sum[2] = {0, 0};
    for (uint32_t s = 0; s < samples; ++s) {
        const unsigned char* p = column + s * bytes_per_sample;
        // 16-bit samples are signed little-endian. 8-bit samples are unsigned around 128, so a
        // stored 0 counts as -128 and 255 as +127.
        const int32_t value = f.bits == 16 ? static_cast<int16_t>(p[0] | (p[1] << 8)) : p[0] - 128;
        // Channels interleave, so sample s belongs to channel s % channels; mono puts everything
        // into sum[0].
        sum[s % channels] += static_cast<uint64_t>(std::abs(value));
    }
    // The sum is divided by frames_per_column, not by the samples read. For 22050 mono 8-bit, 440
    // samples of 50 over 441 frames gives 22000/441 = 49.
    level0 = static_cast<uint16_t>(sum[0] / layout.frames_per_column);
    level1 = f.channels == 2 ? static_cast<uint16_t>(sum[1] / layout.frames_per_column) : 0;
}

// Each process gets its own temporary directory, removed after every test. write_take truncates
// the same take.dat on each call, so cases in a loop reuse one path.
class LevelTableTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("level_table_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write_take(const Bytes& bytes) const {
        const fs::path p = dir_ / "take.dat";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before build_level_table opens it.
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    fs::path dir_;
};

// frames_per_column is rate/50 in every case here, and a rate of 49 gives an empty layout. Column
// bytes equal frames times frame size except for 22050 mono 8-bit, where 441 frames map to 440
// bytes.
TEST(ColumnLayout, FramesAndBytes) {
    struct Case {
        Format format;
        uint32_t frames, bytes;
    } cases[] = {
        {{44100, 2, 16}, 882, 3528}, {{22050, 1, 8}, 441, 440}, {{8000, 1, 8}, 160, 160},
        {{11025, 2, 8}, 220, 440},   {{48000, 2, 16}, 960, 3840}, {{49, 1, 8}, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format.rate);
        const ColumnLayout layout = column_layout(k.format.rate, k.format.channels, k.format.bits);
        EXPECT_EQ(layout.frames_per_column, k.frames);
        EXPECT_EQ(layout.column_bytes, k.bytes);
    }
}

// A square wave per channel: frames alternate between two sample values
// (as stored: signed for 16-bit, unsigned for 8-bit), full scale included.
TEST_F(LevelTableTest, LevelsOfAKnownSignal) {
    // In the 8-bit stereo case the stored 0 and 255 are the extremes -128 and +127 on every frame,
    // so the levels are exactly 128 and 127.
    struct Case {
        Format format;
        int32_t first[2], second[2];  // per channel
        uint16_t level0, level1;
    } cases[] = {
        {{44100, 2, 16}, {1000, -2000}, {-1000, 2000}, 1000, 2000},
        {{8000, 1, 16}, {-32768}, {32767}, 32767, 0},   // mean 32767.5 truncates
        {{11025, 2, 8}, {0, 255}, {0, 255}, 128, 127},  // the extremes: -128 and +127
        {{22050, 1, 8}, {178}, {78}, 49, 0},            // 440 samples of 50 over 441 frames
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format.rate);
        const ColumnLayout layout = column_layout(k.format.rate, k.format.channels, k.format.bits);
        const size_t columns = 3;
        // Three columns of whole frames: for 44100/2/16 this is 3 * 3528 / 2 / 2 = 2646 frames.
        const size_t frames = columns * layout.column_bytes / (k.format.bits / 8) / static_cast<size_t>(k.format.channels);
        Bytes take;
        for (size_t i = 0; i < frames; ++i) {
            for (int32_t ch = 0; ch < k.format.channels; ++ch) {
                const int32_t v = i % 2 == 0 ? k.first[ch] : k.second[ch];
                take.push_back(static_cast<unsigned char>(v & 0xFF));
                // The low byte is written first, matching the little-endian decoding the table
                // reads.
                if (k.format.bits == 16) take.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
            }
        }
        // The recorded length is the file size, so no column is cut short by the file.
        const LevelScan scan = build_level_table(write_take(take), k.format.rate, k.format.channels, k.format.bits,
                                                 take.size());
        ASSERT_TRUE(scan.ok) << scan.error;
        ASSERT_EQ(scan.table.count, static_cast<int32_t>(columns));
        for (size_t c = 0; c < columns; ++c) {
            EXPECT_EQ(scan.table.level0[c], k.level0) << c;
            EXPECT_EQ(scan.table.level1[c], k.level1) << c;
        }
    }
}

// Random data, several megabytes (many reads) and a partial last column:
// every level equals the plain reference, the offsets step by whole columns.
TEST_F(LevelTableTest, RandomTakesMatchThePlainReference) {
    const Format formats[] = {{44100, 2, 16}, {22050, 1, 16}, {11025, 2, 8}, {22050, 1, 8}};
    // A fixed seed makes the random takes, and any failure, repeat from run to run.
    std::mt19937 random(7);
    for (const Format& f : formats) {
        SCOPED_TRACE(testing::Message() << f.rate << "/" << f.channels << "/" << f.bits);
        const ColumnLayout layout = column_layout(f.rate, f.channels, f.bits);
        // The take spans over 3 MiB so the scan needs several reads. For 44100/2/16 that is
        // 3145728 / 3528 + 5 = 896 columns, plus half a column that must be dropped.
        const size_t columns = (3u << 20) / layout.column_bytes + 5;
        Bytes take(columns * layout.column_bytes + layout.column_bytes / 2);
        for (unsigned char& b : take) b = static_cast<unsigned char>(random());
        const LevelScan scan = build_level_table(write_take(take), f.rate, f.channels, f.bits, take.size());
        ASSERT_TRUE(scan.ok) << scan.error;
        const LevelTable& t = scan.table;
        ASSERT_EQ(t.count, static_cast<int32_t>(columns));
        // The offsets hold one more entry than there are columns; the last entry marks the end of
        // the final whole column.
        ASSERT_EQ(t.offset.size(), columns + 1);
        ASSERT_EQ(t.level0.size(), columns);
        ASSERT_EQ(t.level1.size(), columns);
        // Mismatches are counted so that thousands of columns produce one expectation rather than
        // one per column.
        size_t wrong = 0;
        for (size_t c = 0; c < columns; ++c) {
            uint16_t want0 = 0;
            uint16_t want1 = 0;
            reference_levels(take.data() + c * layout.column_bytes, layout, f, want0, want1);
            if (t.level0[c] != want0 || t.level1[c] != want1 || t.offset[c] != c * layout.column_bytes) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(t.offset[columns], columns * layout.column_bytes);
    }
}

// Both instruction sets against sample-by-sample sums: every length around
// the vector widths, unaligned starts, and the extreme values.
TEST(PairSums, BothInstructionSetsMatchThePlainSums) {
    std::mt19937 random(11);
    // The 64 spare bytes leave room for the longest read from start 4093: 16-bit, 199 + 1500
    // samples, 3398 bytes.
    Bytes data(8192 + 64);
    for (unsigned char& b : data) b = static_cast<unsigned char>(random());
    // Runs of the extremes: 16-bit -32768 (00 80) and +32767 (FF 7F), 8-bit 0 and 255.
    const unsigned char extremes[] = {0x00, 0x80, 0xFF, 0x7F, 0x00, 0xFF, 0x00, 0x80};
    // Only reads from start 4093 reach this run. From that odd start, 16-bit samples pair bytes
    // across the pattern rather than on it.
    for (size_t i = 4096; i < 4096 + 1024; ++i) data[i] = extremes[i % 8];
    for (const int32_t bits : {8, 16}) {
        const uint32_t bytes_per_sample = bits == 16 ? 2 : 1;
        for (const size_t start : {size_t{0}, size_t{1}, size_t{4093}}) {
            // The step grows as samples / 16, so every length up to 16 is tried, and the steps
            // widen after that.
            for (uint32_t samples = 0; samples < 200; samples += 1 + samples / 16) {
                // Each length is also tried with 3000 bytes' worth more samples, well past any
                // vector width.
                for (const uint32_t count : {samples, samples + 3000 / bytes_per_sample}) {
                    SCOPED_TRACE(testing::Message() << bits << " bits, start " << start << ", " << count << " samples");
                    PairSums want;
                    for (uint32_t s = 0; s < count; ++s) {
                        const unsigned char* p = data.data() + start + s * bytes_per_sample;
                        const int32_t value = bits == 16 ? static_cast<int16_t>(p[0] | (p[1] << 8)) : p[0] - 128;
                        (s % 2 == 0 ? want.even : want.odd) += static_cast<uint64_t>(std::abs(value));
                    }
                    // The dispatching function and the plain one must both give exactly the
                    // reference sums.
                    for (const auto sums : {pair_sums, pair_sums_plain}) {
                        const PairSums got = sums(data.data() + start, count, bits);
                        EXPECT_EQ(got.even, want.even);
                        EXPECT_EQ(got.odd, want.odd);
                    }
                }
            }
        }
    }
    // Longer than any column, all at full scale: no lane overflows.
    const Bytes loud(100000, 0x00);  // 8-bit: 0 counts 128; 16-bit: 0x0000 counts 0
    Bytes loudest(100000);
    // The bytes 00 80 decode little-endian to -32768. 50000 samples give 25000 per parity, so each
    // sum is 819200000.
    for (size_t i = 0; i < loudest.size(); ++i) loudest[i] = i % 2 == 0 ? 0x00 : 0x80;  // -32768
    for (const auto sums : {pair_sums, pair_sums_plain}) {
        const PairSums eight = sums(loud.data(), 100000, 8);
        EXPECT_EQ(eight.even, 50000u * 128);
        EXPECT_EQ(eight.odd, 50000u * 128);
        const PairSums sixteen = sums(loudest.data(), 50000, 16);
        EXPECT_EQ(sixteen.even, 25000u * 32768);
        EXPECT_EQ(sixteen.odd, 25000u * 32768);
    }
}

// A take file that ends before its recorded length gives the whole columns
// it holds; nothing recorded gives an empty table.
TEST_F(LevelTableTest, ShortAndEmptyTakes) {
    const ColumnLayout layout = column_layout(44100, 2, 16);
    // The file holds ten whole columns plus 100 spare bytes.
    const Bytes take(10 * layout.column_bytes + 100, 0x11);
    const std::string path = write_take(take);
    // The recorded length is capped by the file. 100 columns recorded still give 10, four columns
    // plus one byte give 4, and a length one byte short of a column gives none.
    struct Case {
        uint64_t recorded;
        int32_t columns;
    } cases[] = {{100 * layout.column_bytes, 10}, {take.size(), 10}, {4 * layout.column_bytes + 1, 4},
                 {layout.column_bytes - 1, 0},    {0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.recorded);
        const LevelScan scan = build_level_table(path, 44100, 2, 16, k.recorded);
        ASSERT_TRUE(scan.ok) << scan.error;
        EXPECT_EQ(scan.table.count, k.columns);
        ASSERT_EQ(scan.table.offset.size(), static_cast<size_t>(k.columns) + 1);
        // Even an empty table keeps one offset, and it is 0.
        EXPECT_EQ(scan.table.offset.back(), static_cast<uint64_t>(k.columns) * layout.column_bytes);
        EXPECT_EQ(scan.table.level0.size(), static_cast<size_t>(k.columns));
    }
}

// A missing file must be an error whose message names the path, and reading a directory must fail.
TEST_F(LevelTableTest, UnreadableTakesAndFormatsAreErrors) {
    const std::string missing = (dir_ / "gone.dat").string();
    const LevelScan gone = build_level_table(missing, 44100, 2, 16, 100000);
    EXPECT_FALSE(gone.ok);
    // Failures keep cancelled false, so a caller can tell an error from a cancel.
    EXPECT_FALSE(gone.cancelled);
    EXPECT_NE(gone.error.find(missing), std::string::npos) << gone.error;

    const LevelScan folder = build_level_table(dir_.string(), 44100, 2, 16, 100000);
    EXPECT_FALSE(folder.ok);
    EXPECT_FALSE(folder.error.empty());

    const std::string path = write_take(Bytes(10000));
    // Three channels, 24 bits and a rate of 40 are each refused with a message.
    for (const Format& bad : {Format{44100, 3, 16}, Format{44100, 2, 24}, Format{40, 1, 8}}) {
        const LevelScan scan = build_level_table(path, bad.rate, bad.channels, bad.bits, 10000);
        EXPECT_FALSE(scan.ok);
        EXPECT_FALSE(scan.error.empty());
    }
}

// Progress counts up to the bytes of whole columns; false cancels.
TEST_F(LevelTableTest, ProgressAndCancel) {
    // 20 MiB of 0x80 is 8-bit silence, large enough that progress is reported more than once.
    const Bytes take(20u << 20, 0x80);
    const std::string path = write_take(take);
    std::vector<uint64_t> done;
    uint64_t total = 0;
    const LevelScan scan = build_level_table(path, 22050, 1, 8, take.size(), [&](uint64_t d, uint64_t t) {
        done.push_back(d);
        total = t;
        return true;
    });
    ASSERT_TRUE(scan.ok) << scan.error;
    // The total counts only whole 440-byte columns: 20971520 / 440 = 47662 columns, which is
    // 20971280 bytes, so 240 bytes are left out.
    EXPECT_EQ(total, take.size() / 440 * 440);
    ASSERT_GE(done.size(), 2u);
    EXPECT_EQ(done.back(), total);
    // The done values must never go backwards.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));

    const LevelScan cancelled =
        build_level_table(path, 22050, 1, 8, take.size(), [](uint64_t d, uint64_t t) { return d < t / 2; });
    EXPECT_FALSE(cancelled.ok);
    EXPECT_TRUE(cancelled.cancelled);
}

}  // namespace

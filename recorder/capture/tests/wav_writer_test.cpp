// The WAV writer: header fields, exact data, short takes, replacement of an
// existing file, and failures that leave nothing behind; the WAV file filled
// while recording.
#include "wav_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using namespace vexa::capture;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

uint32_t u32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}
uint32_t u16(const Bytes& b, size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); }

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class WavWriterTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("wav_writer_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        take_ = Bytes(10007);
        for (size_t i = 0; i < take_.size(); ++i) take_[i] = static_cast<unsigned char>(i * 7 % 256);
        std::ofstream(dir_ / "take.dat", std::ios::binary).write(reinterpret_cast<const char*>(take_.data()),
                                                                 static_cast<std::streamsize>(take_.size()));
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
    Bytes take_;
};

TEST(WavHeader, Fields) {
    struct Case {
        WavFormat format;
        uint32_t byte_rate, align;
    } cases[] = {{{8000, 1, 8}, 8000, 1}, {{44100, 2, 16}, 176400, 4}, {{22050, 1, 16}, 44100, 2}};
    for (const Case& k : cases) {
        const auto h = wav_header(k.format, 1000);
        const Bytes b(h.begin(), h.end());
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        EXPECT_EQ(u32(b, 4), 1036u);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(u32(b, 16), 16u);
        EXPECT_EQ(u16(b, 20), 1u);
        EXPECT_EQ(u16(b, 22), static_cast<uint32_t>(k.format.channels));
        EXPECT_EQ(u32(b, 24), static_cast<uint32_t>(k.format.rate));
        EXPECT_EQ(u32(b, 28), k.byte_rate);
        EXPECT_EQ(u16(b, 32), k.align);
        EXPECT_EQ(u16(b, 34), static_cast<uint32_t>(k.format.bits));
        EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        EXPECT_EQ(u32(b, 40), 1000u);
    }
}

TEST_F(WavWriterTest, SelectionsAreCopiedExactly) {
    struct Case {
        uint64_t start, end;
    } cases[] = {{0, 10007}, {1, 4001}, {100, 8105}, {500, 500}};
    for (const Case& k : cases) {
        const WavWriteResult r = write_wav(path("out.wav"), {8000, 1, 8}, path("take.dat"), k.start, k.end);
        ASSERT_TRUE(r.ok) << r.error;
        const Bytes out = read_file(dir_ / "out.wav");
        const uint32_t length = static_cast<uint32_t>(k.end - k.start);
        ASSERT_EQ(out.size(), 44u + length);
        EXPECT_EQ(u32(out, 4), length + 36);
        EXPECT_EQ(u32(out, 40), length);
        EXPECT_TRUE(std::equal(out.begin() + 44, out.end(), take_.begin() + static_cast<long>(k.start)));
    }
}

// A take that ends before the selection: the header describes what is there.
TEST_F(WavWriterTest, ShortTakeGivesAConsistentHeader) {
    const WavWriteResult r = write_wav(path("out.wav"), {8000, 1, 8}, path("take.dat"), 5000, 20000);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.data_bytes, 5007u);
    const Bytes out = read_file(dir_ / "out.wav");
    EXPECT_EQ(out.size(), 44u + 5007u);
    EXPECT_EQ(u32(out, 40), 5007u);
    EXPECT_EQ(u32(out, 4), 5007u + 36);
}

TEST_F(WavWriterTest, ReplacesAnExistingFileAndFailsCleanly) {
    std::ofstream(dir_ / "out.wav") << std::string(100000, 'z');
    ASSERT_TRUE(write_wav(path("out.wav"), {8000, 1, 8}, path("take.dat"), 0, 10).ok);
    EXPECT_EQ(fs::file_size(dir_ / "out.wav"), 54u);

    const WavWriteResult missing = write_wav(path("new.wav"), {8000, 1, 8}, path("gone.dat"), 0, 10);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("cannot read"), std::string::npos) << missing.error;
    const WavWriteResult no_folder = write_wav(path("nowhere/new.wav"), {8000, 1, 8}, path("take.dat"), 0, 10);
    EXPECT_FALSE(no_folder.ok);
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_TRUE(entry.path().filename() == "take.dat" || entry.path().filename() == "out.wav") << entry.path();
}

// While recording, the file beside the output is a valid WAV of what was
// checkpointed; a second recording into the same output is refused; a
// recording left by a killed run is found, one still running is not.
TEST_F(WavWriterTest, RecordingFileIsValidWhileRecordingAndGuarded) {
    WavRecording wav;
    std::string error;
    ASSERT_TRUE(wav.create(path("rec.wav"), {8000, 2, 16}, error)) << error;
    EXPECT_EQ(fs::path(wav.temp_path()).parent_path(), dir_);
    ASSERT_EQ(wav.append(take_.data(), 4002), 4002u);  // not a whole number of 4-byte frames
    wav.checkpoint(4002);
    const Bytes on_disk = read_file(wav.temp_path());
    ASSERT_EQ(on_disk.size(), 44u + 4002u);
    EXPECT_EQ(u32(on_disk, 40), 4000u);  // whole frames only
    EXPECT_EQ(u32(on_disk, 4), 4036u);

    WavRecording second;
    EXPECT_FALSE(second.create(path("rec.wav"), {8000, 2, 16}, error));
    EXPECT_NE(error.find("another recording"), std::string::npos) << error;
    WavRecording other_output;
    EXPECT_TRUE(other_output.create(path("other.wav"), {8000, 2, 16}, error)) << error;

    EXPECT_TRUE(find_unfinished_recordings(dir_.string()).empty()) << "both are running";
    std::ofstream(dir_ / ".old.wav.recording-Ab12Cd") << "RIFF";
    EXPECT_EQ(find_unfinished_recordings(dir_.string()),
              std::vector<std::string>{(dir_ / ".old.wav.recording-Ab12Cd").string()});
    fs::remove(dir_ / ".old.wav.recording-Ab12Cd");
}

// Outputs that are not regular files are refused and left alone; a link is
// followed and stays a link.
TEST_F(WavWriterTest, RecordingOutputPaths) {
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    std::ofstream(dir_ / "target.wav") << "old";
    fs::create_symlink("target.wav", dir_ / "link.wav");
    std::string error;
    for (const char* refused : {"folder", "fifo"}) {
        WavRecording wav;
        EXPECT_FALSE(wav.create(path(refused), {8000, 1, 8}, error)) << refused;
        EXPECT_NE(error.find("left alone"), std::string::npos) << error;
    }
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    WavRecording wav;
    ASSERT_TRUE(wav.create(path("link.wav"), {8000, 1, 8}, error)) << error;
    ASSERT_EQ(wav.append(take_.data(), 100), 100u);
    ASSERT_TRUE(wav.finish(100).ok);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav"));
    EXPECT_EQ(fs::file_size(dir_ / "target.wav"), 144u);
    fs::remove_all(dir_ / "folder");
    fs::remove(dir_ / "fifo");
    fs::remove(dir_ / "link.wav");
    fs::remove(dir_ / "target.wav");
}

// Filled while recording: the file appears only when finished, holds exactly
// the asked bytes (never more than were appended), respects the umask, and an
// unfinished recording leaves nothing.
TEST_F(WavWriterTest, RecordingFileIsFinishedInPlace) {
    struct Case {
        uint64_t appended;
        uint64_t asked;
        uint64_t kept;
    } cases[] = {{10000, 8000, 8000}, {10000, 10000, 10000}, {6000, 8000, 6000}, {0, 100, 0}};
    const mode_t old_mask = ::umask(027);
    for (const Case& k : cases) {
        std::ofstream(dir_ / "rec.wav") << "old";
        WavRecording wav;
        std::string error;
        ASSERT_TRUE(wav.create(path("rec.wav"), {8000, 1, 8}, error)) << error;
        EXPECT_EQ(wav.append(take_.data(), k.appended), k.appended);
        EXPECT_EQ(fs::file_size(dir_ / "rec.wav"), 3u) << "replaced only when finished";
        const WavWriteResult r = wav.finish(k.asked);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.data_bytes, k.kept);
        const Bytes wav_bytes = read_file(dir_ / "rec.wav");
        ASSERT_EQ(wav_bytes.size(), 44 + k.kept);
        EXPECT_EQ(u32(wav_bytes, 4), k.kept + 36);
        EXPECT_EQ(u32(wav_bytes, 40), k.kept);
        EXPECT_EQ(u16(wav_bytes, 34), 8u);
        EXPECT_TRUE(std::equal(wav_bytes.begin() + 44, wav_bytes.end(), take_.begin()));
        EXPECT_EQ(fs::status(dir_ / "rec.wav").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    ::umask(old_mask);

    {
        WavRecording abandoned;
        std::string error;
        ASSERT_TRUE(abandoned.create(path("gone.wav"), {8000, 1, 8}, error)) << error;
        abandoned.append(take_.data(), 100);
    }
    WavRecording nowhere;
    std::string error;
    EXPECT_FALSE(nowhere.create(path("nowhere/new.wav"), {8000, 1, 8}, error));
    EXPECT_NE(error.find("nowhere/new.wav"), std::string::npos) << error;
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_TRUE(entry.path().filename() == "take.dat" || entry.path().filename() == "rec.wav") << entry.path();
}

}  // namespace

// The WAV writer: header fields; saved selections checked byte for byte and
// read back by libsndfile and sox; short takes; replacement of an existing
// file, which every failure, a cancel and a full file-size limit leave
// intact; progress reports; the WAV file filled while recording.
#include "capture_session.h"
#include "wav_writer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vexa::capture;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

uint32_t u32(const Bytes& b, size_t at) {
    // The top byte is widened to uint32_t before shifting by 24, so the result never passes
    // through a negative int. Bytes are little-endian, lowest first.
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}
// Reads a little-endian 16-bit field: bytes 0x08, 0x00 give 8.
uint32_t u16(const Bytes& b, size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); }

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Byte i is i*7 mod 256, giving 0, 7, 14, … 252, then 3. Since 7 is odd, all 256 values appear
// before any repeats, so a copy shifted by anything other than a multiple of 256 shows as a
// mismatch.
Bytes pattern(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(i * 7 % 256);
    return b;
}

void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// One line of `sox --i <flag>` about `path`.
std::string sox_info(const char* flag, const fs::path& path) {
    // The path is quoted for the shell, and errors go to /dev/null. When sox fails, the result is
    // an empty string, which then fails the comparison.
    const std::string command = std::string("sox --i ") + flag + " '" + path.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[256];
        // Only the first line is kept, at most 255 characters of it.
        if (std::fgets(line, sizeof line, pipe) != nullptr) out = line;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class WavWriterTest : public testing::Test {
protected:
    // Every test starts with take.dat holding 10007 pattern bytes, a length that is not a multiple
    // of any frame or block size used here.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("wav_writer_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        take_ = pattern(10007);
        write_bytes(dir_ / "take.dat", take_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    // A snapshot of the folder's file names. Comparing snapshots shows that a failed save left no
    // temporary or partial file behind.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) found.insert(entry.path().filename().string());
        return found;
    }
    fs::path dir_;
    Bytes take_;
};

// Selections as the window makes them: whole columns of 44100 Hz 16-bit
// stereo (3528 bytes), any bytes of 8-bit mono; lengths that are not a
// multiple of the 4000-byte copy block, and an empty one.
struct Selection {
    const char* name;
    WavFormat format;
    // Size of the take the selection is cut from; start and end are byte offsets into it, end
    // exclusive.
    uint64_t take_bytes;
    uint64_t start, end;
};
// 3528 bytes is 882 four-byte frames of 16-bit stereo.
constexpr uint64_t kColumn = 3528;
// Worked lengths: "one block and a byte" runs from 1 to 4002, which is 4001 bytes. "middle" of
// 8-bit covers 8005 bytes. The whole 16-bit take is 60 × 3528 = 211680 bytes.
constexpr Selection kSelections[] = {
    {"8-bit mono, whole take", {8000, 1, 8}, 10007, 0, 10007},
    {"8-bit mono, one block and a byte", {8000, 1, 8}, 10007, 1, 4002},
    {"8-bit mono, middle", {8000, 1, 8}, 10007, 100, 8105},
    {"8-bit mono, empty", {8000, 1, 8}, 10007, 500, 500},
    {"16-bit stereo, whole take", {44100, 2, 16}, 60 * kColumn, 0, 60 * kColumn},
    {"16-bit stereo, middle", {44100, 2, 16}, 60 * kColumn, 7 * kColumn, 41 * kColumn},
    {"16-bit stereo, one column", {44100, 2, 16}, 60 * kColumn, 59 * kColumn, 60 * kColumn},
    {"16-bit stereo, empty", {44100, 2, 16}, 60 * kColumn, 3 * kColumn, 3 * kColumn},
};

class SavedSelectionTest : public WavWriterTest {
protected:
    // Saves `k` from a take of its size; the WAV file's path.
    fs::path save(const Selection& k) {
        // Each selection gets a fresh take of its own size, so the offsets always fall inside it.
        const Bytes take = pattern(k.take_bytes);
        write_bytes(dir_ / "sel.dat", take);
        const fs::path out = dir_ / "sel.wav";
        const WavWriteResult r = write_wav(out.string(), k.format, (dir_ / "sel.dat").string(), k.start, k.end);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.data_bytes, k.end - k.start);
        // The expected bytes are the take's range [start, end), kept for the tests to compare with
        // the WAV file's data.
        selected_.assign(take.begin() + static_cast<long>(k.start), take.begin() + static_cast<long>(k.end));
        return out;
    }
    Bytes selected_;  // the take's bytes of the last saved selection
};

TEST_F(SavedSelectionTest, HeaderSizesAndDataAreTheTakesBytes) {
    for (const Selection& k : kSelections) {
        SCOPED_TRACE(k.name);
        const Bytes out = read_file(save(k));
        const uint32_t length = static_cast<uint32_t>(k.end - k.start);
        // The file is the 44-byte header plus the data. The RIFF size at offset 4 counts
        // everything after its first 8 bytes, so it is length + 36: 4001 bytes of data give a
        // 4045-byte file and a RIFF size of 4037.
        ASSERT_EQ(out.size(), 44u + length);
        EXPECT_EQ(u32(out, 4), length + 36);
        EXPECT_EQ(u32(out, 40), length);
        EXPECT_TRUE(std::equal(out.begin() + 44, out.end(), selected_.begin(), selected_.end()));
    }
}

TEST_F(SavedSelectionTest, LibsndfileReadsTheFormatAndTheSamples) {
    for (const Selection& k : kSelections) {
        SCOPED_TRACE(k.name);
        const fs::path out = save(k);
        SF_INFO info{};
        SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        // Bytes per frame, such as 2 × 16 / 8 = 4 for 16-bit stereo, so frames = data bytes / 4.
        const int frame = k.format.channels * k.format.bits / 8;
        EXPECT_EQ(info.samplerate, k.format.rate);
        EXPECT_EQ(info.channels, k.format.channels);
        // WAV's 8-bit PCM is unsigned and its 16-bit PCM is signed, which is how libsndfile
        // reports them.
        EXPECT_EQ(info.format, SF_FORMAT_WAV | (k.format.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16));
        EXPECT_EQ(info.frames, static_cast<sf_count_t>((k.end - k.start) / static_cast<uint64_t>(frame)));
        Bytes data(selected_.size() + 16);
        // It asks for 16 bytes more than expected, so any extra data read from the file would show
        // in the comparison. A negative return is treated as nothing read.
        const sf_count_t got = sf_read_raw(file, data.data(), static_cast<sf_count_t>(data.size()));
        data.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
        EXPECT_EQ(data, selected_);
        sf_close(file);
    }
}

TEST_F(SavedSelectionTest, SoxReadsTheFormatAndLength) {
    // sox is optional, so the test is skipped when it is not installed.
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    for (const Selection& k : kSelections) {
        SCOPED_TRACE(k.name);
        const fs::path out = save(k);
        const uint64_t frame = static_cast<uint64_t>(k.format.channels * k.format.bits / 8);
        EXPECT_EQ(sox_info("-t", out), "wav");
        EXPECT_EQ(sox_info("-r", out), std::to_string(k.format.rate));
        EXPECT_EQ(sox_info("-c", out), std::to_string(k.format.channels));
        EXPECT_EQ(sox_info("-b", out), std::to_string(k.format.bits));
        EXPECT_EQ(sox_info("-e", out), k.format.bits == 8 ? "Unsigned Integer PCM" : "Signed Integer PCM");
        // Sample count is bytes / frame. For example, the 16-bit middle selection is 34 × 3528 =
        // 119952 bytes, which is 29988 frames.
        EXPECT_EQ(sox_info("-s", out), std::to_string((k.end - k.start) / frame));
    }
}

// A take that ends before the selection: the header describes what is there.
TEST_F(WavWriterTest, ShortTakeGivesAConsistentHeader) {
    struct Case {
        // kept is what the 10007-byte take holds of each selection. From 5000, it holds 10007 −
        // 5000 = 5007 bytes; a start at or past its end keeps 0, and the header still describes
        // that.
        uint64_t start, end, kept;
    } cases[] = {{5000, 20000, 5007}, {10007, 10100, 0}, {20000, 30000, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.start);
        const WavWriteResult r = write_wav(path("out.wav"), {8000, 1, 8}, path("take.dat"), k.start, k.end);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.data_bytes, k.kept);
        const Bytes out = read_file(dir_ / "out.wav");
        ASSERT_EQ(out.size(), 44u + k.kept);
        EXPECT_EQ(u32(out, 40), k.kept);
        EXPECT_EQ(u32(out, 4), k.kept + 36);
        // The data must match the take from start on. min keeps the iterator inside take_ when
        // start is past its end, and the range is then empty.
        EXPECT_TRUE(std::equal(out.begin() + 44, out.end(), take_.begin() + static_cast<long>(std::min(k.start, take_.size()))));
    }
}

// Saving over an existing file replaces it when the save succeeds; every
// failure, and a cancel, leaves it as it was, the take untouched and no
// other file behind.
TEST_F(WavWriterTest, ExistingFileIsReplacedOnlyBySuccess) {
    const Bytes old_file = pattern(100000);
    // An old 100000-byte file sits at the output name. A directory, a symlink and a FIFO stand in
    // as take paths that must be refused.
    write_bytes(dir_ / "out.wav", old_file);
    fs::create_directory(dir_ / "folder.dat");
    fs::create_symlink("take.dat", dir_ / "link.dat");
    ASSERT_EQ(::mkfifo(path("fifo.dat").c_str(), 0600), 0);
    const std::set<std::string> before = names();
    const std::string take = path("take.dat");
    const WavFormat format{8000, 1, 8};
    auto never = [](uint64_t, uint64_t) { return false; };
    int calls = 0;
    // The first call returns true, so the copy starts. Later calls return done < total, so the
    // final report (done == total) cancels. The counter shows exactly two calls, because 10007
    // bytes is less than one progress step.
    auto at_the_end = [&calls](uint64_t done, uint64_t total) { return ++calls == 1 || done < total; };

    struct Case {
        const char* name;
        std::function<WavWriteResult()> save;
        bool cancelled;
    } cases[] = {
        {"missing take", [&] { return write_wav(path("out.wav"), format, path("gone.dat"), 0, 10); }, false},
        {"take is a folder", [&] { return write_wav(path("out.wav"), format, path("folder.dat"), 0, 10); }, false},
        {"take is a link", [&] { return write_wav(path("out.wav"), format, path("link.dat"), 0, 10); }, false},
        {"take is a FIFO", [&] { return write_wav(path("out.wav"), format, path("fifo.dat"), 0, 10); }, false},
        {"too long for WAV", [&] { return write_wav(path("out.wav"), format, take, 0, kMaxWavData + 1); }, false},
        {"cancelled at once", [&] { return write_wav(path("out.wav"), format, take, 0, 10007, never); }, true},
        {"cancelled at the end", [&] { return write_wav(path("out.wav"), format, take, 0, 10007, at_the_end); },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Every case must fail. The error is empty only when the save was cancelled, and the old
        // output, the take and the folder's names are unchanged. One case asks for kMaxWavData + 1
        // bytes, which is past what a WAV file can hold.
        const WavWriteResult r = k.save();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.cancelled, k.cancelled);
        EXPECT_EQ(r.error.empty(), k.cancelled) << r.error;
        EXPECT_EQ(read_file(dir_ / "out.wav"), old_file);
        EXPECT_EQ(read_file(dir_ / "take.dat"), take_);
        EXPECT_EQ(names(), before);
    }
    EXPECT_EQ(calls, 2) << "asked before the copy and once it was done";

    // With every permission removed, the take cannot be opened for reading. The check is skipped
    // for root, who can read it anyway.
    fs::permissions(dir_ / "take.dat", fs::perms::none);
    if (::geteuid() != 0) {  // root reads it anyway
        const WavWriteResult unreadable = write_wav(path("out.wav"), format, take, 0, 10);
        EXPECT_FALSE(unreadable.ok);
        EXPECT_NE(unreadable.error.find("cannot read"), std::string::npos) << unreadable.error;
        EXPECT_EQ(read_file(dir_ / "out.wav"), old_file);
    }
    // Restores owner read and write so that the later saves can read the take.
    fs::permissions(dir_ / "take.dat", fs::perms::owner_read | fs::perms::owner_write);

    // A save into a folder that does not exist fails and leaves no file in the test folder.
    const WavWriteResult no_folder = write_wav(path("nowhere/new.wav"), format, take, 0, 10);
    EXPECT_FALSE(no_folder.ok);
    EXPECT_EQ(names(), before);

    const WavWriteResult saved = write_wav(path("out.wav"), format, take, 0, 10);
    ASSERT_TRUE(saved.ok) << saved.error;
    // 44 header bytes plus 10 data bytes. The folder's names are unchanged because out.wav already
    // existed and the save replaced it in place.
    EXPECT_EQ(fs::file_size(dir_ / "out.wav"), 54u);
    EXPECT_EQ(names(), before);
}

// A write that fails part way (here the file-size limit, in a child process
// so the limit stays there) is reported; the old file of that name, the
// take and the folder are as they were.
TEST_F(WavWriterTest, WriteFailureUnderAFileSizeLimit) {
    // big is 300000 bytes. The limits stop the write in three places: inside the 44-byte header
    // (20), during the first copy block (4000), and part way through the data (100000).
    const Bytes big = pattern(300000);
    write_bytes(dir_ / "big.dat", big);
    const Bytes old_file = pattern(1000);
    write_bytes(dir_ / "out.wav", old_file);
    const std::set<std::string> before = names();
    for (const rlim_t limit : {rlim_t{20}, rlim_t{4000}, rlim_t{100000}}) {
        SCOPED_TRACE(limit);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing
            // the child, so write_wav must report it.
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit small {limit, limit};
            // Exit code 2 means the limit could not be set, and the parent then sees a non-zero
            // status. _exit skips the destructors and gtest's teardown in the forked child.
            if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(2);
            const WavWriteResult r = write_wav(path("out.wav"), {44100, 2, 16}, path("big.dat"), 0, big.size());
            ::_exit(!r.ok && !r.cancelled && r.error.find("cannot write") != std::string::npos ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // If the child was killed by a signal instead of exiting, its status is printed.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure was not reported";
        EXPECT_EQ(read_file(dir_ / "out.wav"), old_file);
        EXPECT_EQ(read_file(dir_ / "big.dat"), big);
        EXPECT_EQ(names(), before);
    }
}

// A take of tens of megabytes (sent to the disk in steps while it is
// copied): the data arrives whole; progress counts from 0 up to the bytes
// the take holds of the selection, every few megabytes, and ends with
// done == total; cancelling half way leaves nothing.
TEST_F(WavWriterTest, LongSaveProgressAndCancelHalfWay) {
    // A take of about 40 MB. The cases are: the whole take; a selection that starts at 1000 and
    // ends 5000 bytes past the take, which holds size − 1000 bytes; and an empty selection, which
    // holds 0.
    const uint64_t size = 40'000'001;
    const Bytes big = pattern(size);
    write_bytes(dir_ / "big.dat", big);
    struct Case {
        uint64_t start, end, total;
    } cases[] = {{0, size, size}, {1000, size + 5000, size - 1000}, {7, 7, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.end);
        std::vector<std::pair<uint64_t, uint64_t>> calls;
        const WavWriteResult r = write_wav(path("out.wav"), {8000, 1, 8}, path("big.dat"), k.start, k.end,
                                           [&](uint64_t done, uint64_t total) {
                                               calls.emplace_back(done, total);
                                               return true;
                                           });
        ASSERT_TRUE(r.ok) << r.error;
        const Bytes out = read_file(dir_ / "out.wav");
        ASSERT_EQ(out.size(), 44 + k.total);
        EXPECT_TRUE(std::equal(out.begin() + 44, out.end(), big.begin() + static_cast<long>(k.start)));
        ASSERT_GE(calls.size(), 1u);
        // At most two calls plus one per mebibyte of data. For the whole take that is 2 + 38 = 40
        // calls.
        EXPECT_LE(calls.size(), 2 + k.total / (1u << 20));
        EXPECT_EQ(calls.front().first, 0u);
        // The first report is at 0, and the last is exactly (total, total). In between, total
        // never changes and done never goes down.
        EXPECT_EQ(calls.back(), std::make_pair(k.total, k.total));
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].second, k.total);
            if (i > 0) {
                EXPECT_GE(calls[i].first, calls[i - 1].first);
            }
        }
    }

    // out.wav is removed first, so a cancelled save must leave no output file at all.
    fs::remove(dir_ / "out.wav");
    const std::set<std::string> before = names();
    const WavWriteResult r = write_wav(path("out.wav"), {8000, 1, 8}, path("big.dat"), 0, size,
                                       [](uint64_t done, uint64_t total) { return done < total / 2; });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(names(), before);
}

// While recording, the file beside the output is a valid WAV of what was
// checkpointed; a second recording into the same output is refused; a
// recording left by a killed run is found, one still running is not.
TEST_F(WavWriterTest, RecordingFileIsValidWhileRecordingAndGuarded) {
    WavRecording wav;
    std::string error;
    ASSERT_TRUE(wav.create(path("rec.wav"), {8000, 2, 16}, error)) << error;
    EXPECT_EQ(fs::path(wav.temp_path()).parent_path(), dir_);
    // 4002 bytes is one byte past a whole number of 4-byte frames (16-bit stereo).
    ASSERT_EQ(wav.append(take_.data(), 4002), 4002u);  // not a whole number of 4-byte frames
    wav.checkpoint(4002);
    // The file holds all 4002 appended bytes, but the header counts only whole frames: 4000 bytes
    // of data and a RIFF size of 4036.
    const Bytes on_disk = read_file(wav.temp_path());
    ASSERT_EQ(on_disk.size(), 44u + 4002u);
    EXPECT_EQ(u32(on_disk, 40), 4000u);  // whole frames only
    EXPECT_EQ(u32(on_disk, 4), 4036u);

    WavRecording second;
    // The first recording is still open and holds its lock, so a second one into rec.wav is
    // refused. A recording into a different output is allowed.
    EXPECT_FALSE(second.create(path("rec.wav"), {8000, 2, 16}, error));
    EXPECT_NE(error.find("another recording"), std::string::npos) << error;
    WavRecording other_output;
    EXPECT_TRUE(other_output.create(path("other.wav"), {8000, 2, 16}, error)) << error;

    // Both temporary files are locked by running recordings, so neither is reported.
    EXPECT_TRUE(find_unfinished_recordings(dir_.string()).empty()) << "both are running";
    // The name matches the running-recording pattern (a dot, a stem, ".recording-" and six
    // characters), but no process holds its lock, so it counts as left by a killed run.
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
    // A directory and a FIFO at the output path are refused with an error containing "left alone",
    // and the FIFO stays a FIFO.
    for (const char* refused : {"folder", "fifo"}) {
        WavRecording wav;
        EXPECT_FALSE(wav.create(path(refused), {8000, 1, 8}, error)) << refused;
        EXPECT_NE(error.find("left alone"), std::string::npos) << error;
    }
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    WavRecording wav;
    // The output is a symlink. Finishing writes 44 + 100 = 144 bytes into target.wav, and link.wav
    // remains a link.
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
    // With umask 027, the finished file must be owner read-write and group read-only.
    const mode_t old_mask = ::umask(027);
    for (const Case& k : cases) {
        // The old 3-byte rec.wav must keep its size until finish replaces it.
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
        // Offset 34 holds the bits per sample.
        EXPECT_EQ(u16(wav_bytes, 34), 8u);
        EXPECT_TRUE(std::equal(wav_bytes.begin() + 44, wav_bytes.end(), take_.begin()));
        EXPECT_EQ(fs::status(dir_ / "rec.wav").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    ::umask(old_mask);

    {
        // This recording is destroyed without finish. The final loop shows that neither gone.wav
        // nor its temporary file remains.
        WavRecording abandoned;
        std::string error;
        ASSERT_TRUE(abandoned.create(path("gone.wav"), {8000, 1, 8}, error)) << error;
        abandoned.append(take_.data(), 100);
    }
    WavRecording nowhere;
    std::string error;
    EXPECT_FALSE(nowhere.create(path("nowhere/new.wav"), {8000, 1, 8}, error));
    // The error names the output path that could not be created.
    EXPECT_NE(error.find("nowhere/new.wav"), std::string::npos) << error;
    // Only take.dat and the last finished rec.wav may remain.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_TRUE(entry.path().filename() == "take.dat" || entry.path().filename() == "rec.wav") << entry.path();
}

}  // namespace

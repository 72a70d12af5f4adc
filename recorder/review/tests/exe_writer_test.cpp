// The audio EXE writer against stand-in encoder and stub libraries: the
// file's exact bytes (stub, enciphered header, scrambled frames), the calls
// the encoder gets, what it returns that is dropped, the flush at the end,
// and the failures: an unreadable take, an encoder that refuses, a write
// that fails; an existing file is replaced only by a complete one.
#include "exe_cipher.h"
#include "exe_crc.h"
#include "exe_format.h"
#include "exe_writer.h"
#include "mp3_decode.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace vexa::review;
using Bytes = std::vector<unsigned char>;

// --- A stand-in encoder: what it was asked, and scripted answers.
struct FakeEncoder {
    int32_t frame_values = 2304;
    int32_t init_result = 0;
    std::vector<int32_t> calls;   // value counts of wave_enmp3code calls
    std::vector<Bytes> answers;   // returned by successive code calls (then nothing)
    std::vector<Bytes> at_end;    // returned by successive end calls (then 0)
    size_t next_answer = 0;
    size_t next_end = 0;
    int32_t init_rate = 0, init_bitrate = 0, init_channels = 0;
};
FakeEncoder g_fake;

int32_t fake_init(int32_t* frame_values, int32_t* reserved, int32_t rate, int32_t bitrate, int32_t channels, int32_t) {
    *frame_values = g_fake.frame_values;
    *reserved = 0;
    g_fake.init_rate = rate;
    g_fake.init_bitrate = bitrate;
    g_fake.init_channels = channels;
    return g_fake.init_result;
}
int32_t hand_out(const Bytes& b, unsigned char* out) {
    std::memcpy(out, b.data(), b.size());
    return static_cast<int32_t>(b.size());
}
int32_t fake_code(const int16_t*, int32_t count, unsigned char* out) {
    g_fake.calls.push_back(count);
    if (g_fake.next_answer >= g_fake.answers.size()) return 0;
    return hand_out(g_fake.answers[g_fake.next_answer++], out);
}
int32_t fake_end(unsigned char* out) {
    if (g_fake.next_end >= g_fake.at_end.size()) return 0;
    return hand_out(g_fake.at_end[g_fake.next_end++], out);
}

Bytes g_stub;  // the stand-in player stub, handed out in pieces of 82020
int32_t fake_piece(int32_t piece, unsigned char* buffer) {
    const size_t from = static_cast<size_t>(piece - 1) * 82020;
    if (from >= g_stub.size()) return 0;
    const size_t n = std::min<size_t>(82020, g_stub.size() - from);
    std::memcpy(buffer, g_stub.data() + from, n);
    return static_cast<int32_t>(n);
}

Bytes frame(unsigned char first, size_t size, unsigned char seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(seed + i * 7);
    b[0] = first;
    return b;
}

class ExeWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = FakeEncoder{};
        g_stub = frame(0x7F, 82020 * 2 + 1234, 3);
        encoder_.init_new = encoder_.init_abr = encoder_.init_vbr = &fake_init;
        encoder_.code = &fake_code;
        encoder_.end = &fake_end;
        stub_.get_piece = &fake_piece;
        folder_ = std::filesystem::temp_directory_path() /
                  ("exe-writer-test-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        input_.take_path = path("take.dat");
        input_.rate = 44100;
        input_.channels = 2;
        input_.password_on = true;
        input_.password = "642531";
        input_.description = "岚溪声海录音机 录音制作";
        input_.key = {0x11, 0x22, 0x33, 0x44, 0x55, 100};
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    void make_take(size_t bytes) {
        Bytes take(bytes);
        for (size_t i = 0; i < bytes; ++i) take[i] = static_cast<unsigned char>(i * 31 + 5);
        write_file(input_.take_path, take);
        input_.start = 0;
        input_.end = bytes;
        input_.recorded_bytes = bytes;
    }
    static void write_file(const std::string& p, const Bytes& b) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static Bytes read_file(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // The header of a written file, deciphered and read back.
    static vexa::exe::ExeHeader header_of(const Bytes& file, size_t stub_bytes) {
        Bytes plain(file.begin() + static_cast<std::ptrdiff_t>(stub_bytes),
                    file.begin() + static_cast<std::ptrdiff_t>(stub_bytes + vexa::exe::kHeaderSize));
        vexa::exe::decipher_header(plain.data());
        std::string why;
        const auto header = vexa::exe::unpack_header(plain.data(), &why);
        EXPECT_TRUE(header.has_value()) << why;
        return header.value_or(vexa::exe::ExeHeader{});
    }

    ExeWriteResult write(const std::string& out) { return write_audio_exe(out, input_, encoder_, stub_); }

    EncoderLibrary encoder_;
    PlayerStubLibrary stub_;
    ExeWriterInput input_;
    std::filesystem::path folder_;
};

// An encoder that returns nothing: the file is the stub and the final
// header with no audio and the checksum register untouched.
TEST_F(ExeWriterTest, EncoderThatReturnsNothingLeavesStubAndHeader) {
    make_take(44100 * 4 * 3);  // three seconds
    const ExeWriteResult r = write(path("a.EXE"));
    ASSERT_TRUE(r.ok) << r.error;
    const Bytes file = read_file(path("a.EXE"));
    ASSERT_EQ(file.size(), g_stub.size() + 320);
    EXPECT_TRUE(std::equal(g_stub.begin(), g_stub.end(), file.begin()));
    EXPECT_EQ(r.stub_bytes, g_stub.size());
    EXPECT_EQ(r.audio_bytes, 0u);
    const vexa::exe::ExeHeader h = header_of(file, g_stub.size());
    EXPECT_EQ(h.audio_length, 0u);
    EXPECT_EQ(h.audio_checksum, 0xFFFFFFFFu);
    EXPECT_EQ(h.duration_seconds, 3u);
    vexa::exe::Crc32Mpeg2 crc;
    crc.reset();
    crc.update(g_stub.data(), static_cast<ptrdiff_t>(g_stub.size()));
    EXPECT_EQ(h.stub_checksum, crc.value());
    EXPECT_EQ(h.sample_rate, 44100u);
    EXPECT_EQ(h.channels, 2);
    EXPECT_TRUE(h.password_on);
    EXPECT_FALSE(h.variable_speed);
    EXPECT_EQ(h.password, "642531");
    EXPECT_EQ(h.key, input_.key);
    EXPECT_EQ(g_fake.init_rate, 44100);
    EXPECT_EQ(g_fake.init_bitrate, 128);
    EXPECT_EQ(g_fake.init_channels, 2);
    // A program: it may be run by whoever may read it.
    struct stat st {};
    ASSERT_EQ(::stat(path("a.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, (st.st_mode & 0444) >> 2);
    EXPECT_NE(st.st_mode & 0100, 0u);
}

// Fixed frames: kept ones are scrambled from position 0 on and counted in
// N and the checksum; output not starting with 0xFF is dropped; what the
// encoder still holds at the end is flushed and kept.
TEST_F(ExeWriterTest, FramesAreScrambledCountedAndFlushed) {
    make_take(4096 * 3);
    g_fake.answers = {frame(0xFF, 417, 1), frame(0x00, 50, 2), frame(0xFF, 418, 3)};
    g_fake.at_end = {frame(0xFF, 417, 4), frame(0x12, 9, 5), frame(0xFF, 100, 6)};
    const ExeWriteResult r = write(path("a.EXE"));
    ASSERT_TRUE(r.ok) << r.error;
    Bytes audio;
    for (const Bytes* b : {&g_fake.answers[0], &g_fake.answers[2], &g_fake.at_end[0], &g_fake.at_end[2]})
        audio.insert(audio.end(), b->begin(), b->end());
    vexa::exe::scramble(audio.data(), audio.size(), 0, input_.key);
    const Bytes file = read_file(path("a.EXE"));
    ASSERT_EQ(file.size(), g_stub.size() + 320 + audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin() + static_cast<std::ptrdiff_t>(g_stub.size() + 320)));
    const vexa::exe::ExeHeader h = header_of(file, g_stub.size());
    EXPECT_EQ(h.audio_length, audio.size());
    EXPECT_EQ(r.audio_bytes, audio.size());
    vexa::exe::Crc32Mpeg2 crc;
    crc.reset();
    crc.update(audio.data(), static_cast<ptrdiff_t>(audio.size()));
    EXPECT_EQ(h.audio_checksum, crc.value());
    EXPECT_EQ(g_fake.next_end, 3u);
}

// How a stretch reaches the encoder: 4096-byte blocks; in each, whole frames
// while more than a frame remains, then the rest; a call that returns
// nothing does not end the block. Frame of 2048 bytes: a block is exactly
// two frames (a full call, then one with a frame's bytes); the last,
// shorter block is one call of its bytes / 2.
TEST_F(ExeWriterTest, EncoderCallsFollowTheBlocks) {
    g_fake.frame_values = 1024;
    make_take(4096 * 2 + 100);
    input_.start = 0;
    ASSERT_TRUE(write(path("a.EXE")).ok);
    EXPECT_EQ(g_fake.calls, (std::vector<int32_t>{1024, 1024, 1024, 1024, 50}));

    // A frame larger than the block: one call per block with its values.
    g_fake = FakeEncoder{};
    g_fake.frame_values = 2304;
    make_take(4096 + 4000);
    ASSERT_TRUE(write(path("b.EXE")).ok);
    EXPECT_EQ(g_fake.calls, (std::vector<int32_t>{2048, 2000}));

    // A stretch from the middle of the take.
    g_fake = FakeEncoder{};
    g_fake.frame_values = 1000;
    make_take(20000);
    input_.start = 4000;
    input_.end = 12000;
    ASSERT_TRUE(write(path("c.EXE")).ok);
    EXPECT_EQ(g_fake.calls, (std::vector<int32_t>{1000, 1000, 48, 1000, 952}));
    // The duration is that of the whole take.
    EXPECT_EQ(header_of(read_file(path("c.EXE")), g_stub.size()).duration_seconds, 0u);
}

// Failures say why, leave no new file and an old one as it was.
TEST_F(ExeWriterTest, FailuresLeaveNothingAndKeepAnOldFile) {
    const Bytes old = {'o', 'l', 'd'};
    write_file(path("a.EXE"), old);
    make_take(8192);

    input_.take_path = path("missing.dat");
    ExeWriteResult r = write(path("a.EXE"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("cannot read the recording"), std::string::npos) << r.error;
    EXPECT_EQ(read_file(path("a.EXE")), old);
    EXPECT_FALSE(std::filesystem::exists(path("b.EXE")));
    EXPECT_FALSE(write(path("b.EXE")).ok);
    EXPECT_FALSE(std::filesystem::exists(path("b.EXE")));
    input_.take_path = path("take.dat");

    g_fake.init_result = -1;
    r = write(path("a.EXE"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("refuses"), std::string::npos) << r.error;
    EXPECT_EQ(read_file(path("a.EXE")), old);
    g_fake.init_result = 0;

    input_.password = "123456789";  // nine characters
    r = write(path("a.EXE"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(read_file(path("a.EXE")), old);
    input_.password = "642531";

    r = write_audio_exe(path("nofolder/a.EXE"), input_, encoder_, stub_);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.output_unopened);

    // A write that fails (file-size limit, a little past the stub and the
    // header) in a child process.
    g_fake.answers.assign(40, frame(0xFF, 4000, 9));
    const rlim_t limit = g_stub.size() + 320 + 2000;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit small {limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(2);
        const ExeWriteResult failed = write(path("a.EXE"));
        ::_exit(!failed.ok && failed.error.find("cannot write") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(path("a.EXE")), old);
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        EXPECT_EQ(entry.path().filename().string().find(".a.EXE"), std::string::npos) << entry.path();

    // Success replaces it.
    r = write(path("a.EXE"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(read_file(path("a.EXE")), old);
}

TEST_F(ExeWriterTest, CancelLeavesNothing) {
    make_take(4 << 20);
    int calls = 0;
    const ExeWriteResult r = write_audio_exe(path("a.EXE"), input_, encoder_, stub_, [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, 4u << 20);
        return ++calls < 2 || done == 0;
    });
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(std::filesystem::exists(path("a.EXE")));
}

// With the real encoder: the file's audio, deciphered and descrambled,
// decodes to the recorded tone, all of it (the encoder is flushed): the
// decoded length is the stretch plus the encoder's delay and padding, less
// than a frame more.
TEST_F(ExeWriterTest, RealEncoderMakesTheToneBack) {
    EncoderLibrary lame;
    ASSERT_EQ(bind_encoder(VEXA_ENCODER_DIR, kEncoderFile, lame).code, 0);
    constexpr int kRate = 44100;
    constexpr size_t kFrames = kRate * 2 + 1234;  // not a whole number of MP3 frames
    Bytes take(kFrames * 4);
    for (size_t i = 0; i < kFrames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / kRate)));
        for (int c = 0; c < 2; ++c) {
            take[i * 4 + c * 2] = static_cast<unsigned char>(v & 0xff);
            take[i * 4 + c * 2 + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
        }
    }
    write_file(input_.take_path, take);
    input_.start = 0;
    input_.end = take.size();
    input_.recorded_bytes = take.size();
    const ExeWriteResult r = write_audio_exe(path("tone.EXE"), input_, lame, stub_);
    ASSERT_TRUE(r.ok) << r.error;

    const Bytes file = read_file(path("tone.EXE"));
    const vexa::exe::ExeHeader h = header_of(file, g_stub.size());
    ASSERT_EQ(file.size(), g_stub.size() + 320 + h.audio_length);
    EXPECT_EQ(h.duration_seconds, 2u);
    Bytes audio(file.begin() + static_cast<std::ptrdiff_t>(g_stub.size() + 320), file.end());
    vexa::exe::Crc32Mpeg2 crc;
    crc.reset();
    crc.update(audio.data(), static_cast<ptrdiff_t>(audio.size()));
    EXPECT_EQ(h.audio_checksum, crc.value());
    vexa::exe::scramble(audio.data(), audio.size(), 0, h.key);
    ASSERT_EQ(audio[0], 0xFF);
    const DecodedAudio decoded = decode_mp3(audio, false);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.rate, kRate);
    EXPECT_EQ(decoded.channels, 2);
    EXPECT_GE(decoded.sample_frames(), kFrames + 1152);
    EXPECT_LT(decoded.sample_frames(), kFrames + 1152 + 1152);
    // The tone: zero crossings of the left channel over the middle second.
    int crossings = 0;
    for (size_t i = kRate / 2 + 1; i < kRate / 2 + kRate; ++i) {
        const int16_t a = decoded.values[(i - 1) * 2];
        const int16_t b = decoded.values[i * 2];
        if ((a < 0) != (b < 0)) ++crossings;
    }
    EXPECT_NEAR(crossings, 2000, 4);
}

}  // namespace

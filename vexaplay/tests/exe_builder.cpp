/*
 * Builds audio EXE files in memory for the tests and runs programs with their output captured. A
 * tone is made as a 16-bit PCM WAV and encoded by the lame command once for each distinct ToneMp3,
 * then cached. build_audio_exe scrambles the MP3 with a key and lays out the stub, an enciphered
 * header and the scrambled audio; the header carries CRC-32/MPEG-2 checksums of the stub and of
 * the scrambled audio. Every scratch folder made along the way is kept in one static list and
 * removed with its contents when the program exits.
 */
#include "exe_builder.h"

#include "exe_cipher.h"
#include "exe_crc.h"
#include "exe_scramble.h"
#include "exe_text.h"
#include "vexaplay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <sstream>
#include <tuple>

namespace vexa::play::test {

namespace {

// Folders handed out by scratch_folder. The destructor removes each one recursively and ignores
// errors, so a folder that is already gone does not throw at exit.
struct ScratchFolders {
    std::vector<std::string> folders;
    ~ScratchFolders() {
        for (const auto& f : folders) {
            std::error_code ignored;
            std::filesystem::remove_all(f, ignored);
        }
    }
};
// A function-local static: the list is made on first use and destroyed at program exit, after
// every test that adds to it.
ScratchFolders& scratch() {
    static ScratchFolders s;
    return s;
}

// Low byte first, the little-endian order of WAV fields.
void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
// Two little-endian halves, low half first: 0x00010002 gives the bytes 02 00 01 00.
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xffff));
    put16(out, static_cast<uint16_t>(v >> 16));
}

void write_tone_wav(const std::string& path, const ToneMp3& tone) {
    const auto frames = static_cast<uint32_t>(std::lround(tone.seconds * tone.rate));
    const uint32_t data_bytes = frames * static_cast<uint32_t>(tone.channels) * 2;
    std::string w = "RIFF";
    // The 36 covers "WAVE", the 24-byte fmt chunk and the 8-byte header of the data chunk.
    put32(w, 36 + data_bytes);
    w += "WAVEfmt ";
    put32(w, 16);
    // Format tag 1 is uncompressed PCM.
    put16(w, 1);
    put16(w, static_cast<uint16_t>(tone.channels));
    put32(w, static_cast<uint32_t>(tone.rate));
    // Byte rate is rate × channels × 2 bytes; 44100 Hz in stereo gives 176400.
    put32(w, static_cast<uint32_t>(tone.rate * tone.channels * 2));
    put16(w, static_cast<uint16_t>(tone.channels * 2));
    put16(w, 16);
    w += "data";
    put32(w, data_bytes);
    for (uint32_t i = 0; i < frames; ++i) {
        // At half of full scale the peaks round to ±16384 (lround of 16383.5).
        const double v = 0.5 * std::sin(2.0 * std::numbers::pi * tone.frequency * i / tone.rate);
        const auto s = static_cast<int16_t>(std::lround(v * 32767.0));
        for (int c = 0; c < tone.channels; ++c) {
            // The same sample goes to every channel, so a stereo tone is identical on left and
            // right.
            put16(w, static_cast<uint16_t>(s));
        }
    }
    std::ofstream(path, std::ios::binary) << w;
}

using ToneKey = std::tuple<double, double, int, int, int>;
// The key holds every ToneMp3 field, so tones that differ in any field are encoded separately; the
// doubles compare exactly.
ToneKey key_of(const ToneMp3& t) { return {t.seconds, t.frequency, t.rate, t.channels, t.kbps}; }

struct CachedMp3 {
    std::string path;
    Bytes bytes;
};

// Encodes on the first request for a tone and returns the stored entry after that. std::map keeps
// references valid while entries are added, so they last the whole run. Each miss uses its own
// scratch folder, so files of different tones never overwrite each other.
const CachedMp3& cached_mp3(const ToneMp3& tone) {
    static std::map<ToneKey, CachedMp3> cache;
    auto found = cache.find(key_of(tone));
    if (found != cache.end()) {
        return found->second;
    }
    const std::string folder = scratch_folder();
    const std::string wav = folder + "/tone.wav";
    const std::string mp3 = folder + "/tone.mp3";
    write_tone_wav(wav, tone);
    // Constant bitrate at tone.kbps: mono mode for one channel, stereo for any other count.
    const std::string command = "lame --quiet -b " + std::to_string(tone.kbps) + " --cbr " +
                                (tone.channels == 1 ? "-m m " : "-m s ") + wav + " " + mp3;
    // A failing encoder only marks the test failed. The entry is still cached, possibly with empty
    // bytes.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    CachedMp3 entry{mp3, read_file(mp3)};
    EXPECT_FALSE(entry.bytes.empty()) << "lame made no MP3 data";
    return cache.emplace(key_of(tone), std::move(entry)).first->second;
}

}  // namespace

// Asked with a null buffer of size zero, the library returns minus the size it needs. The second
// call copies the stub and must return that size.
Bytes stub_bytes() {
    const int32_t size = -vexa_writeexedata(nullptr, 0);
    Bytes bytes(static_cast<size_t>(size));
    EXPECT_EQ(vexa_writeexedata(bytes.data(), size), size);
    return bytes;
}

// mkdtemp fills in the XXXXXX in place, so pattern then holds the new folder's name. On failure
// the test is marked failed and /tmp itself is returned, which is not registered for removal.
std::string scratch_folder() {
    char pattern[] = "/tmp/vexaplay-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "cannot make a folder under /tmp";
        return "/tmp";
    }
    scratch().folders.emplace_back(pattern);
    return pattern;
}

// Reads the whole file; a file that cannot be opened gives empty bytes.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The inner scope closes the stream, so the bytes are flushed before chmod. A failed ASSERT
// returns only from this helper, and the caller goes on.
void write_file(const std::string& path, const Bytes& bytes, unsigned mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << "cannot write " << path;
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

const Bytes& tone_mp3(const ToneMp3& tone) { return cached_mp3(tone).bytes; }
std::string tone_mp3_path(const ToneMp3& tone) { return cached_mp3(tone).path; }

// The key is stored unchanged. The password is stored as GBK only when password_on is set; a
// password or description that does not convert becomes empty. The audio checksum covers the
// scrambled bytes as stored, not the plain MP3. The one crc object is reset between the two sums.
exe::ExeHeader header_for(const Bytes& stub, const Bytes& scrambled_mp3, const ExeSettings& settings,
                          const exe::ScrambleKey& key) {
    exe::ExeHeader h;
    h.audio_length = static_cast<uint32_t>(scrambled_mp3.size());
    h.duration_seconds = settings.duration_seconds;
    h.key = key;
    h.variable_speed = settings.variable_speed;
    h.password_on = settings.password_on;
    if (settings.password_on) {
        h.password = exe::password_to_gbk(settings.password_utf8).value_or("");
    }
    h.description = exe::to_gbk(settings.description_utf8, exe::kDescriptionFieldBytes).value_or("");
    h.sample_rate = settings.sample_rate;
    h.channels = settings.channels;
    exe::Crc32Mpeg2 crc;
    crc.update(stub.data(), static_cast<ptrdiff_t>(stub.size()));
    h.stub_checksum = crc.value();
    crc.reset();
    crc.update(scrambled_mp3.data(), static_cast<ptrdiff_t>(scrambled_mp3.size()));
    h.audio_checksum = crc.value();
    return h;
}

// Overwrites in place, so file must already hold at least stub_size + kHeaderSize bytes.
void put_header(Bytes& file, size_t stub_size, const exe::ExeHeader& header) {
    auto plain = exe::pack_header(header);
    exe::encipher_header(plain.data());
    std::copy(plain.begin(), plain.end(), file.begin() + static_cast<ptrdiff_t>(stub_size));
}

// The inverse of put_header. A header that does not unpack fails the test and yields a default
// ExeHeader.
exe::ExeHeader get_header(const Bytes& file, size_t stub_size) {
    std::array<uint8_t, exe::kHeaderSize> plain{};
    std::copy_n(file.begin() + static_cast<ptrdiff_t>(stub_size), plain.size(), plain.begin());
    exe::decipher_header(plain.data());
    auto header = exe::unpack_header(plain.data());
    EXPECT_TRUE(header.has_value());
    return header.value_or(exe::ExeHeader{});
}

Bytes build_audio_exe(const Bytes& stub, const Bytes& mp3, const ExeSettings& settings) {
    // The argument of value_or is evaluated first, so a key is drawn even when settings supplies
    // one.
    const exe::ScrambleKey key = settings.key.value_or(exe::draw_scramble_key());
    Bytes scrambled = mp3;
    exe::scramble(scrambled.data(), scrambled.size(), 0, key);
    Bytes file = stub;
    // Zero bytes reserve room for the header. It is filled in only after scrambling, because its
    // audio checksum needs the scrambled bytes.
    file.resize(stub.size() + exe::kHeaderSize);
    put_header(file, stub.size(), header_for(stub, scrambled, settings, key));
    file.insert(file.end(), scrambled.begin(), scrambled.end());
    return file;
}

// Standard input is the regular file in_path, so it is never a terminal. Output and errors go to
// files in the same fresh folder.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input) {
    ProcessResult result;
    const std::string folder = scratch_folder();
    const std::string in_path = folder + "/in";
    const std::string out_path = folder + "/out";
    const std::string err_path = folder + "/err";
    std::ofstream(in_path, std::ios::binary) << input;
    const pid_t pid = fork();
    // In the child, exit status 126 means a redirect file would not open and 127 means execv
    // failed. execv does not search PATH, so argv[0] must be a path.
    if (pid == 0) {
        const int in = open(in_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) {
            _exit(126);
        }
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    // A failed fork or wait fails the test and leaves exit_code at -1 with empty output.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "cannot run " << argv[0];
        return result;
    }
    // A child killed by a signal has no exit status and is reported as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes out = read_file(out_path);
    const Bytes err = read_file(err_path);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

}  // namespace vexa::play::test

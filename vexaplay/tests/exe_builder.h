// Test helpers for the player stub: audio EXE files put together the way
// the recorder writes them (the stub from libvexaplay, a header made with
// vexa_exe_format, MP3 data made by the `lame` command, scrambled with a
// random key), and running a program with given input to see what it says.
#ifndef VEXAPLAY_TESTS_EXE_BUILDER_H
#define VEXAPLAY_TESTS_EXE_BUILDER_H

#include "exe_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::play::test {

using Bytes = std::vector<uint8_t>;

// The stub as libvexaplay hands it out whole.
Bytes stub_bytes();

// A fresh folder under /tmp, removed with everything in it at the end of the
// test program.
std::string scratch_folder();

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes, unsigned mode = 0755);

// A sine of `frequency` Hz encoded by `lame` (CBR `kbps`), cached per
// argument set for the test program's run. Fails the test when lame fails.
struct ToneMp3 {
    double seconds = 2.0;
    double frequency = 1000.0;
    int rate = 44100;
    int channels = 2;
    int kbps = 128;
};
const Bytes& tone_mp3(const ToneMp3& tone = {});
// The path of the same MP3 on disk (for `mpg123 -w`).
std::string tone_mp3_path(const ToneMp3& tone = {});

struct ExeSettings {
    std::string description_utf8 = "测试录音 test take";
    bool password_on = false;
    std::string password_utf8;
    bool variable_speed = false;
    uint32_t duration_seconds = 2;
    uint32_t sample_rate = 44100;
    uint8_t channels = 2;
    std::optional<exe::ScrambleKey> key;  // a freshly drawn one when empty
};

// The plain header the file below would get.
exe::ExeHeader header_for(const Bytes& stub, const Bytes& scrambled_mp3, const ExeSettings& settings,
                          const exe::ScrambleKey& key);

// stub + enciphered header + scrambled mp3, both checksums right.
Bytes build_audio_exe(const Bytes& stub, const Bytes& mp3, const ExeSettings& settings = {});

// Replaces the header of `file` (whose stub is `stub_size` bytes) with
// `header` packed and enciphered: to make files with a chosen damage whose
// header still deciphers.
void put_header(Bytes& file, size_t stub_size, const exe::ExeHeader& header);
exe::ExeHeader get_header(const Bytes& file, size_t stub_size);

struct ProcessResult {
    int exit_code = -1;  // -1 when it did not exit normally (a signal)
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is the program) with `input` on its standard input
// (a pipe, never a terminal) and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace vexa::play::test

#endif

// make_audio_exe: puts an audio EXE file together from an MP3 file, the way
// the recorder does (the stub from libvexaplay, the header enciphered, the
// audio scrambled with a fresh key), for the player's benchmarks.
// Usage: make_audio_exe OUT IN.mp3 [--password P] [--variable-speed]
#include "exe_cipher.h"
#include "exe_crc.h"
#include "exe_format.h"
#include "exe_scramble.h"
#include "exe_text.h"
#include "vexaplay.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT IN.mp3 [--password P] [--variable-speed]\n", argv[0]);
        return 2;
    }
    using namespace vexa::exe;
    ExeHeader header;
    // Options start at argv[3]. --password takes the next argument, and any unrecognised argument
    // ends the program with status 2.
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) {
            header.password_on = true;
            // If the password cannot be converted, an empty password is stored while password_on
            // stays true.
            header.password = password_to_gbk(argv[++i]).value_or("");
        } else if (std::strcmp(argv[i], "--variable-speed") == 0) {
            header.variable_speed = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::ifstream in(argv[2], std::ios::binary);
    // Reads the whole file into memory. A missing file and an empty file both leave the vector
    // empty and end the program with status 1.
    std::vector<uint8_t> audio((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (audio.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    // The stub is sized from the negated return of a call made with no buffer; the second call
    // fills the buffer.
    std::vector<uint8_t> stub(static_cast<size_t>(-vexa_writeexedata(nullptr, 0)));
    vexa_writeexedata(stub.data(), static_cast<int32_t>(stub.size()));

    header.key = draw_scramble_key();
    // The audio is scrambled in place before its checksum is taken, so audio_checksum covers the
    // scrambled bytes.
    scramble(audio.data(), audio.size(), 0, header.key);
    header.audio_length = static_cast<uint32_t>(audio.size());
    // 128 kbit/s is 16000 bytes per second, and the division truncates: 4800000 bytes gives 300 s.
    header.duration_seconds = static_cast<uint32_t>(audio.size() / (128000 / 8));  // close enough for CBR 128
    header.description = to_gbk("基准测试 benchmark", kDescriptionFieldBytes).value_or("");
    header.sample_rate = 44100;
    header.channels = 2;
    Crc32Mpeg2 crc;
    crc.update(stub.data(), static_cast<ptrdiff_t>(stub.size()));
    header.stub_checksum = crc.value();
    // The one CRC object is reset between the two passes so that each checksum covers only its own
    // bytes.
    crc.reset();
    crc.update(audio.data(), static_cast<ptrdiff_t>(audio.size()));
    header.audio_checksum = crc.value();
    auto packed = pack_header(header);
    // Enciphering is done after packing, so the checksums are stored enciphered with the rest of
    // the header.
    encipher_header(packed.data());

    // Output layout is the stub, then the header, then the audio, in that order.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(stub.data()), static_cast<std::streamsize>(stub.size()));
    out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
    out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size()));
    out.close();
    // The stream state is checked after close so that a failed write is caught; mode 0755 makes
    // the file executable.
    if (!out || chmod(argv[1], 0755) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

// enexe_tool: encodes a raw 44100 Hz 16-bit stereo PCM file to MP3 (128
// kbit/s CBR, default mode) through the vexaenexe entry points the way the
// recorder calls them: 4096-byte blocks to wave_enmp3code, wave_enmp3end
// until it returns 0, then the tag frame. Writes the audio frames to the
// output file and, when a third path is given, the tag frame there (so that
// `cat tag out` is the file lame would write). Timed by enexe_vs_lame.sh.
// Usage: enexe_tool <in.raw> <out.mp3> [tag.bin]
#include "vexaenexe.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool write_all(std::FILE* file, const unsigned char* bytes, int32_t count) {
    return std::fwrite(bytes, 1, static_cast<std::size_t>(count), file) == static_cast<std::size_t>(count);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s <in.raw> <out.mp3> [tag.bin]\n", argv[0]);
        return 2;
    }
    File in(std::fopen(argv[1], "rb"));
    File out(std::fopen(argv[2], "wb"));
    if (!in || !out) {
        std::fprintf(stderr, "cannot open the input or the output\n");
        return 1;
    }
    int32_t frame_values = 0;
    int32_t reserved = 0;
    if (wave_enmp3init_new(&frame_values, &reserved, 44100, 128, 2, 0) != 0) {
        std::fprintf(stderr, "encoder init failed\n");
        return 1;
    }
    std::vector<int16_t> block(2048);  // 4096 bytes
    std::vector<unsigned char> mp3(VEXAENEXE_MAX_OUTPUT);
    for (;;) {
        const std::size_t got = std::fread(block.data(), sizeof(int16_t), block.size(), in.get());
        if (got == 0) {
            break;
        }
        const int32_t n = wave_enmp3code(block.data(), static_cast<int32_t>(got), mp3.data());
        if (n < 0 || !write_all(out.get(), mp3.data(), n)) {
            std::fprintf(stderr, "encoding failed (%d)\n", n);
            return 1;
        }
    }
    for (;;) {
        const int32_t n = wave_enmp3end(mp3.data());
        if (n < 0 || !write_all(out.get(), mp3.data(), n)) {
            std::fprintf(stderr, "ending failed (%d)\n", n);
            return 1;
        }
        if (n == 0) {
            break;
        }
    }
    const int32_t tag = wave_enmp3_vbrheader(mp3.data(), VEXAENEXE_MAX_OUTPUT);
    if (argc == 4 && tag > 0) {
        File tag_file(std::fopen(argv[3], "wb"));
        if (!tag_file || !write_all(tag_file.get(), mp3.data(), tag)) {
            std::fprintf(stderr, "cannot write the tag frame\n");
            return 1;
        }
    }
    return std::fflush(out.get()) == 0 ? 0 : 1;
}

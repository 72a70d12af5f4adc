// exe_writer_tool TAKE.raw OUT.EXE [KBPS]: writes an audio EXE of a whole raw
// 44100 Hz 16-bit stereo take with the review window's writer, through the
// encoder and player libraries the program loads (from the program's folder
// in the build tree), and prints the stub and audio sizes. For timing the
// writer against lame (bench/exe_write_vs_lame.sh).
#include "exe_writer.h"
#include "outside_libraries.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: exe_writer_tool TAKE.raw OUT.EXE [KBPS]\n");
        return 2;
    }
    using namespace vexa::review;
    // The libraries live beside the recorder in the build tree.
    const std::string folder = std::filesystem::path(program_folder()).parent_path().string() + "/recorder/app";
    EncoderLibrary encoder;
    PlayerStubLibrary stub;
    for (const BindResult& bound : {bind_encoder(folder, kEncoderFile, encoder), bind_player_stub(folder, kPlayerStubFile, stub)}) {
        if (bound.code != 0) {
            std::fprintf(stderr, "exe_writer_tool: %s\n", bound.message.c_str());
            return 1;
        }
    }
    ExeWriterInput input;
    input.take_path = argv[1];
    input.end = std::filesystem::file_size(input.take_path);
    input.recorded_bytes = input.end;
    input.rate = 44100;
    input.channels = 2;
    input.encode_rate = argc > 3 ? std::atoi(argv[3]) : 128;
    input.description = "benchmark";
    input.key = vexa::exe::draw_scramble_key();
    const ExeWriteResult r = write_audio_exe(argv[2], input, encoder, stub);
    if (!r.ok) {
        std::fprintf(stderr, "exe_writer_tool: %s\n", r.error.c_str());
        return 1;
    }
    std::printf("stub %u bytes, audio %u bytes\n", r.stub_bytes, r.audio_bytes);
    return 0;
}

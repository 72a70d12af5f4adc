// The two run-time libraries the audio EXE writer uses: the MP3 encoder
// (libvexaenexe.so) and the player stub (libvexaplay.so). Both are loaded at
// start-up by file name, from the program's own folder first and then from
// the library path, their entry points looked up by name and kept for the
// rest of the run; neither is ever unloaded.
//
// Threads: bind once at start-up on the window thread, before any writer
// runs; afterwards the entry points are read-only and may be called from
// the writer's worker thread (one writer at a time).
#ifndef VEXA_REVIEW_OUTSIDE_LIBRARIES_H
#define VEXA_REVIEW_OUTSIDE_LIBRARIES_H

#include <cstdint>
#include <string>

namespace vexa::review {

// The encoder's entry points, in lookup order. Sample counts are 16-bit
// values with all channels counted; outputs are at most 4096 bytes of whole
// MP3 frames.
struct EncoderLibrary {
    using Init = int32_t (*)(int32_t* frame_values, int32_t* reserved, int32_t sample_rate, int32_t bitrate_kbps,
                             int32_t channels, int32_t mode);
    using Code = int32_t (*)(const int16_t* samples, int32_t value_count, unsigned char* out);
    using End = int32_t (*)(unsigned char* out);
    using VbrHeader = int32_t (*)(unsigned char* out, int32_t size);

    Init init_new = nullptr;   // wave_enmp3init_new
    Init init_abr = nullptr;   // wave_enmp3init_abr
    Init init_vbr = nullptr;   // wave_enmp3init_vbr
    Code code = nullptr;       // wave_enmp3code
    End end = nullptr;         // wave_enmp3end
    VbrHeader vbr_header = nullptr;  // wave_enmp3_vbrheader
};

// The player stub's entry points. get_piece hands out piece 1..7 of the
// stub program (at most kStubPieceBytes each; laid end to end they are the
// stub); the other two are bound but not used by the recorder.
struct PlayerStubLibrary {
    static constexpr int32_t kStubPieces = 7;
    static constexpr int32_t kStubPieceBytes = 82020;

    using WriteData = int32_t (*)(unsigned char* buffer, int32_t size);
    using WriteFile = int32_t (*)(const char* path);
    using GetPiece = int32_t (*)(int32_t piece, unsigned char* buffer);

    WriteData write_data = nullptr;  // vexa_writeexedata
    WriteFile write_file = nullptr;  // vexa_writeexefile
    GetPiece get_piece = nullptr;    // vexa_getexedata
};

// The result of binding one library: 0, or the failure's code with the
// message the user is shown.
struct BindResult {
    int code = 0;
    std::string message;
};

// Loads the library `file_name` (from `own_folder` first when it is not
// empty, else and then by the loader's search) and looks up its entry
// points in order, stopping at the first missing one.
//  encoder: -1 "装载动态库vexaenexe.dll错误" when it does not load; -2 with
//  "取函数1错误，请检查是否该版本动态库" (an init entry point missing),
//  "取函数2错误…" (wave_enmp3code) or "取函数4错误…" (wave_enmp3end or
//  wave_enmp3_vbrheader).
//  player stub: -1 "load vexaplay.dll error"; -2, -3, -4 "load proc error"
//  for vexa_writeexedata, vexa_writeexefile, vexa_getexedata.
// On success the entry points are kept in `library`; on failure it is left
// empty (what loaded stays loaded).
BindResult bind_encoder(const std::string& own_folder, const std::string& file_name, EncoderLibrary& library);
BindResult bind_player_stub(const std::string& own_folder, const std::string& file_name, PlayerStubLibrary& library);

inline constexpr const char* kEncoderFile = "libvexaenexe.so";
inline constexpr const char* kPlayerStubFile = "libvexaplay.so";

// The process-wide bindings, filled by bind_outside_libraries().
const EncoderLibrary& encoder_library();
const PlayerStubLibrary& player_stub_library();

// Binds the encoder and then the player stub (the second is bound even
// when the first fails) from the folder of the running program. Returns the
// first failure (code 0 when both bound); `second` receives the player
// stub's failure when both failed.
BindResult bind_outside_libraries(BindResult* second = nullptr);

// The folder of the running program ("" when it cannot be told).
std::string program_folder();

}  // namespace vexa::review

#endif

// Binding the encoder and player-stub libraries: every missing entry point
// gives its message and code, lookup stops at the first one missing, and a
// library that is not in the program's folder is looked for on the
// loader's path.
#include "outside_libraries.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vexa::review;

const std::string kFolder = VEXA_FAKE_LIBRARY_DIR;

TEST(OutsideLibraries, EncoderFailuresByMissingEntryPoint) {
    const struct {
        const char* file;
        int code;
        const char* message;
    } cases[] = {
        {"libfake_enexe_full.so", 0, ""},
        {"libnot_there.so", -1, "装载动态库vexaenexe.dll错误"},
        {"libfake_enexe_no_abr.so", -2, "取函数1错误，请检查是否该版本动态库"},
        {"libfake_enexe_no_code.so", -2, "取函数2错误，请检查是否该版本动态库"},
        {"libfake_enexe_no_vbr_header.so", -2, "取函数4错误，请检查是否该版本动态库"},
        {"libfake_play_full.so", -2, "取函数1错误，请检查是否该版本动态库"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EncoderLibrary library;
        library.code = reinterpret_cast<EncoderLibrary::Code>(1);  // left over from an earlier binding
        const BindResult result = bind_encoder(kFolder, c.file, library);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(library.code != nullptr, c.code == 0);
        if (c.code == 0) {
            EXPECT_NE(library.init_new, nullptr);
            EXPECT_NE(library.init_abr, nullptr);
            EXPECT_NE(library.init_vbr, nullptr);
            EXPECT_NE(library.end, nullptr);
            EXPECT_NE(library.vbr_header, nullptr);
        }
    }
}

TEST(OutsideLibraries, PlayerStubFailuresByMissingEntryPoint) {
    const struct {
        const char* file;
        int code;
        const char* message;
    } cases[] = {
        {"libfake_play_full.so", 0, ""},
        {"libnot_there.so", -1, "load vexaplay.dll error"},
        {"libfake_play_no_write_data.so", -2, "load proc error"},
        {"libfake_play_no_write_file.so", -3, "load proc error"},
        {"libfake_play_no_get_piece.so", -4, "load proc error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        PlayerStubLibrary library;
        const BindResult result = bind_player_stub(kFolder, c.file, library);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(library.get_piece != nullptr, c.code == 0);
    }
    PlayerStubLibrary library;
    ASSERT_EQ(bind_player_stub(kFolder, "libfake_play_full.so", library).code, 0);
    unsigned char buffer[4] = {};
    EXPECT_EQ(library.get_piece(7, buffer), 1);
    EXPECT_EQ(buffer[0], 7);
}

// Not in the given folder: the loader's own search finds the C library,
// which has none of the entry points.
TEST(OutsideLibraries, FallsBackToTheLoadersSearch) {
    EncoderLibrary library;
    EXPECT_EQ(bind_encoder(kFolder, "libc.so.6", library).code, -2);
    EXPECT_FALSE(program_folder().empty());
}

}  // namespace

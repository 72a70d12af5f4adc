// libvexaplay's entry points: the pieces, the whole copy and the file.
#include "exe_builder.h"
#include "vexaplay.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

using vexa::play::test::Bytes;

// Buffers are pre-filled with 0xEE and only the n bytes each piece reports are joined. Once a
// piece comes back shorter than VEXAPLAY_PIECE_BYTES, every later piece must return 0. The joined
// pieces must equal the whole stub.
TEST(VexaplayLibrary, PiecesLaidEndToEndAreTheStub) {
    const Bytes stub = vexa::play::test::stub_bytes();
    ASSERT_GT(stub.size(), 0u);
    Bytes joined;
    bool ended = false;
    for (int32_t piece = 1; piece <= VEXAPLAY_PIECES; ++piece) {
        Bytes buffer(VEXAPLAY_PIECE_BYTES, 0xEE);
        const int32_t n = vexa_getexedata(piece, buffer.data());
        ASSERT_GE(n, 0) << piece;
        ASSERT_LE(n, VEXAPLAY_PIECE_BYTES) << piece;
        if (ended) {
            EXPECT_EQ(n, 0) << "piece " << piece << " after a short one";
        }
        if (n < VEXAPLAY_PIECE_BYTES) {
            ended = true;
        }
        joined.insert(joined.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(joined, stub);
}

TEST(VexaplayLibrary, BadPieceRequestsCopyNothing) {
    struct Case {
        int32_t piece;
        bool null_buffer;
    };
    // Piece numbers out of range at both ends, the int32_t extremes, and a valid number with a
    // null buffer. Each must return 0 and leave the 0xEE fill untouched.
    const Case cases[] = {{0, false}, {-1, false}, {8, false}, {INT32_MAX, false}, {INT32_MIN, false}, {1, true}};
    for (const Case& c : cases) {
        Bytes buffer(VEXAPLAY_PIECE_BYTES, 0xEE);
        EXPECT_EQ(vexa_getexedata(c.piece, c.null_buffer ? nullptr : buffer.data()), 0) << c.piece;
        EXPECT_EQ(buffer, Bytes(VEXAPLAY_PIECE_BYTES, 0xEE)) << c.piece;
    }
}

// A null buffer or one smaller than the stub returns minus the stub size and writes nothing. A
// buffer of exactly that size or larger returns the size and writes only the first s bytes.
TEST(VexaplayLibrary, WholeCopyNeedsRoomForAllOfIt) {
    const Bytes stub = vexa::play::test::stub_bytes();
    const auto s = static_cast<int32_t>(stub.size());
    EXPECT_EQ(vexa_writeexedata(nullptr, 0), -s);
    // A null buffer is refused even when the size given would be enough.
    EXPECT_EQ(vexa_writeexedata(nullptr, s), -s);
    Bytes small(stub.size() - 1, 0xEE);
    EXPECT_EQ(vexa_writeexedata(small.data(), s - 1), -s);
    EXPECT_EQ(small, Bytes(stub.size() - 1, 0xEE));
    Bytes exact(stub.size());
    EXPECT_EQ(vexa_writeexedata(exact.data(), s), s);
    EXPECT_EQ(exact, stub);
    Bytes roomy(stub.size() + 10, 0xEE);
    EXPECT_EQ(vexa_writeexedata(roomy.data(), s + 10), s);
    EXPECT_EQ(Bytes(roomy.begin(), roomy.begin() + s), stub);
    EXPECT_EQ(roomy[stub.size()], 0xEE);
}

TEST(VexaplayLibrary, WritesTheStubAsAnExecutableFile) {
    const std::string folder = vexa::play::test::scratch_folder();
    const std::string path = folder + "/player";
    // With umask 077 a plain create asking for 0755 would give 0700, so a result of 0755 shows the
    // mode is set explicitly. The old mask is restored right after.
    const mode_t old_mask = umask(077);  // the mode is 0755 whatever the umask
    EXPECT_EQ(vexa_writeexefile(path.c_str()), 0);
    umask(old_mask);
    EXPECT_EQ(vexa::play::test::read_file(path), vexa::play::test::stub_bytes());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // Over an existing file too.
    EXPECT_EQ(vexa_writeexefile(path.c_str()), 0);

    EXPECT_EQ(vexa_writeexefile(nullptr), -1);
    EXPECT_EQ(vexa_writeexefile(""), -1);
    EXPECT_EQ(vexa_writeexefile((folder + "/no such folder/player").c_str()), -1);
    // A failed write leaves no temporary file behind.
    EXPECT_EQ(vexa_writeexefile(folder.c_str()), -1);  // a folder cannot be replaced by a file
    // Only the player file may remain in the folder, so none of the failed calls left a file
    // behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

}  // namespace

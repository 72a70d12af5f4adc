// The file layer: what an output path may name, and a replacement that
// touches the target only when complete.
#include "fileio.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vexa::fileio;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content; the temporary stream is flushed and closed at the end of the
// statement.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Each test works in its own folder under the system temporary folder, named after the process id
// so that separate test processes do not collide.
class FileioTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("fileio_test_" + std::to_string(::getpid()));
        // Removes leftovers of an earlier run with the same process id, which would add names that
        // the names() checks do not expect.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Names in the folder other than `except`.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        // Sorted because directory_iterator has no defined order; every entry is listed, temporary
        // files included, which is how the tests check that none is left behind.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
};

// Table-driven: each case is a path plus either the path resolve_output must give or a piece of
// its one-line error.
TEST_F(FileioTest, OutputPathTable) {
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    write_text(dir_ / "file.wav", "old");
    fs::create_symlink(dir_ / "file.wav", dir_ / "link.wav");
    // The dangling link is relative, so it resolves against the link's own folder: the expected
    // target is d + "/missing.wav", a file that does not exist yet.
    fs::create_symlink("missing.wav", dir_ / "dangling.wav");
    fs::create_symlink(dir_ / "fifo", dir_ / "link-to-fifo");

    struct Case {
        std::string path;
        bool ok;
        std::string resolved_or_error;  // the resolved path, or a piece of the error
    };
    const std::string d = dir_.string();
    const Case cases[] = {
        {d + "/new.wav", true, d + "/new.wav"},
        {d + "/file.wav", true, d + "/file.wav"},
        {d + "/link.wav", true, d + "/file.wav"},         // the link is followed
        {d + "/dangling.wav", true, d + "/missing.wav"},  // to where it points, even before it exists
        {d + "/folder", false, "is a folder"},
        {d + "/fifo", false, "is a FIFO"},
        {d + "/link-to-fifo", false, "left alone"},
        {d + "/nowhere/x.wav", false, "no folder"},
        {d + "/file.wav/x.wav", false, "no folder"},  // a file where a folder should be
        {d + "/", false, "not a file name"},
        {"", false, "not a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OutputTarget target;
        std::string error;
        EXPECT_EQ(resolve_output(c.path, target, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(target.path, c.resolved_or_error);
        } else {
            EXPECT_NE(error.find(c.resolved_or_error), std::string::npos) << error;
            // Callers print the reason as one line, so it must hold no newline.
            EXPECT_EQ(error.find('\n'), std::string::npos);
        }
    }
    // The refused targets must still exist with their type unchanged: resolving never removes or
    // replaces what it rejects.
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

TEST_F(FileioTest, CharacterDeviceIsLeftAlone) {
    // Creating a device node needs root; the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const fs::path node = dir_ / "null-copy";
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // what /dev/null is
    OutputTarget target;
    std::string error;
    // The node must be refused by name as a character device and still exist afterwards.
    EXPECT_FALSE(resolve_output(node.string(), target, error));
    EXPECT_NE(error.find("character device"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_character_file(node));
}

// The link is relative here, and the target gets mode 0640 so that a kept mode can be told apart
// from a freshly derived one.
TEST_F(FileioTest, CommitReplacesTheTargetThroughALinkAndKeepsItsMode) {
    write_text(dir_ / "file.wav", "old");
    ::chmod((dir_ / "file.wav").c_str(), 0640);
    fs::create_symlink("file.wav", dir_ / "link.wav");

    OutputTarget target;
    std::string error;
    ASSERT_TRUE(resolve_output((dir_ / "link.wav").string(), target, error)) << error;
    ReplacementFile out;
    ASSERT_TRUE(out.create(target, error)) << error;
    ASSERT_TRUE(write_all(out.fd(), "new data", 8));
    // Before commit the new bytes exist only in the temporary file.
    EXPECT_EQ(read_text(dir_ / "file.wav"), "old");  // untouched until commit
    ASSERT_TRUE(out.commit(error)) << error;

    EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav"));
    // Reading through the link shows the new content, while the link itself is still a link.
    EXPECT_EQ(read_text(dir_ / "link.wav"), "new data");
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "file.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Exactly two names remain: the temporary file was renamed into place, not copied.
    EXPECT_EQ(names(), (std::vector<std::string>{"file.wav", "link.wav"}));
}

TEST_F(FileioTest, NewFileFollowsTheUmask) {
    // With umask 027, 0666 & ~027 = 0640; the old umask is restored after the commit.
    const mode_t old = ::umask(027);
    EXPECT_EQ(new_file_mode(), 0640u);
    OutputTarget target;
    std::string error;
    ASSERT_TRUE(resolve_output((dir_ / "new.wav").string(), target, error));
    ReplacementFile out;
    ASSERT_TRUE(out.create(target, error));
    // Commits an empty file; only its mode is checked.
    ASSERT_TRUE(out.commit(error)) << error;
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "new.wav").c_str(), &st), 0);
    // The committed file has the umask-derived mode, not the 0600 the temporary file was created
    // with.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileioTest, UnfinishedReplacementLeavesNothingOrWhatWasKept) {
    write_text(dir_ / "file.wav", "old");
    OutputTarget target;
    std::string error;
    ASSERT_TRUE(resolve_output((dir_ / "file.wav").string(), target, error));
    {
        // Goes out of scope without commit, so its temporary file must vanish and the target keep
        // "old".
        ReplacementFile out;
        ASSERT_TRUE(out.create(target, error));
        ASSERT_TRUE(write_all(out.fd(), "half", 4));
    }
    EXPECT_EQ(names(), std::vector<std::string>{"file.wav"});
    EXPECT_EQ(read_text(dir_ / "file.wav"), "old");

    std::string kept;
    {
        ReplacementFile out;
        ASSERT_TRUE(out.create(target, error, "recording-"));
        kept = out.temp_path();
        // keep() makes the destructor leave the temporary file where it is.
        out.keep();
    }
    EXPECT_TRUE(fs::exists(kept));
    // The kept name follows .<name>.<tag>XXXXXX, so it contains ".file.wav.recording-".
    EXPECT_NE(fs::path(kept).filename().string().find(".file.wav.recording-"), std::string::npos);
}

TEST_F(FileioTest, LongestLegalNameStillGetsATemporaryName) {
    // 255 bytes is the longest name allowed here; the temporary name adds a dot, a second dot, the
    // tag and six characters, so create() has to shorten the name part for it to fit.
    const std::string name(255, 'n');
    OutputTarget target;
    std::string error;
    ASSERT_TRUE(resolve_output((dir_ / name).string(), target, error)) << error;
    ReplacementFile out;
    ASSERT_TRUE(out.create(target, error, "recording-")) << error;
    EXPECT_LE(fs::path(out.temp_path()).filename().string().size(), 255u);
    ASSERT_TRUE(out.commit(error)) << error;
    EXPECT_TRUE(fs::exists(dir_ / name));
}

TEST_F(FileioTest, RegisteredTemporariesAreRemovedForASignal) {
    OutputTarget target;
    std::string error;
    ASSERT_TRUE(resolve_output((dir_ / "a.wav").string(), target, error));
    ReplacementFile removed;
    ReplacementFile kept;
    ASSERT_TRUE(removed.create(target, error));
    // Same target, but this one is created with OnSignal::kKeep and a different tag.
    ASSERT_TRUE(kept.create(target, error, "rec-", ReplacementFile::OnSignal::kKeep));
    // Called directly, as a signal handler would call it: only the kRemove temporary may go.
    remove_registered_temporaries();
    EXPECT_FALSE(fs::exists(removed.temp_path()));
    EXPECT_TRUE(fs::exists(kept.temp_path()));
}

TEST(WriteAll, ReportsAFullDevice) {
    // Every write to /dev/full fails with ENOSPC; the test is skipped where the device is missing.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    // Cleared first, so an ENOSPC seen afterwards can only come from write_all.
    errno = 0;
    EXPECT_FALSE(write_all(fd, "x", 1));
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

}  // namespace

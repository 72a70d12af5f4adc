// The private take folder, its lock, and the take file's refusal of links;
// the take's description, and how it travels with the take.
#include "take_file.h"
#include "take_info.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace vexa::capture;
namespace fs = std::filesystem;

// Reads a file's whole contents as raw bytes, so tests can compare a description file with its
// exact expected text.
std::string text_of(const fs::path& p) {
    std::ostringstream text;
    text << std::ifstream(p, std::ios::binary).rdbuf();
    return text.str();
}

// Each test gets its own folder under the system temp directory. The process id in its name keeps
// test runs that happen at the same time apart. TearDown removes the folder and everything a test
// left in it.
class TakeFolderTest : public testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("take_folder_test_" + std::to_string(::getpid()));
        fs::create_directories(base_);
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path base_;
};

// The first acquire succeeds and holds the per-user lock. A second TakeFolder on the same base
// must then fail, and its error must name the running recorder.
TEST_F(TakeFolderTest, PrivateFolderAndOneRecorderPerUser) {
    TakeFolder first;
    ASSERT_TRUE(first.acquire(base_.string())) << first.error();
    struct stat st {};
    ASSERT_EQ(::stat(first.path().c_str(), &st), 0);
    // Masks off the file-type bits so that only the permission bits are compared: owner read,
    // write and search, and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    TakeFolder second;
    EXPECT_FALSE(second.acquire(base_.string()));
    EXPECT_NE(second.error().find("another vexarecord"), std::string::npos) << second.error();

    std::ofstream(first.take_path()) << "x";
    // second never got the lock, so delete_takes must touch nothing. The take that first wrote
    // must still exist afterwards.
    second.delete_takes();  // without the lock: nothing happens
    EXPECT_TRUE(fs::exists(first.take_path()));
    first.dispose_take();
    EXPECT_FALSE(fs::exists(first.take_path()));
    EXPECT_FALSE(fs::exists(first.discard_path()));
}

// Puts a directory symlink at the name acquire uses, "vexarecord-" plus the user id. acquire must
// refuse it instead of following it into another folder.
TEST_F(TakeFolderTest, RefusesALinkedFolder) {
    fs::create_directories(base_ / "elsewhere");
    fs::create_directory_symlink(base_ / "elsewhere", base_ / ("vexarecord-" + std::to_string(::getuid())));
    TakeFolder folder;
    EXPECT_FALSE(folder.acquire(base_.string()));
    EXPECT_NE(folder.error().find("not a plain folder"), std::string::npos) << folder.error();
}

// take.dat is a symlink to another file. create must fail instead of opening through it, and the
// target must still read "keep me".
TEST_F(TakeFolderTest, TakeFileIsNotOpenedThroughALink) {
    const fs::path target = base_ / "victim";
    std::ofstream(target) << "keep me";
    fs::create_symlink(target, base_ / "take.dat");
    TakeFile take;
    EXPECT_FALSE(take.create((base_ / "take.dat").string()));
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

// A take left by a run that ended without saving is kept under a name of
// its own (never overwritten by a later take or a later kept one); an
// empty one, and one already handed to the discard name, are deleted.
TEST_F(TakeFolderTest, LeftoverTakesAreKeptAndNeverOverwritten) {
    // The same timestamp is passed to every keep call, so names built from the second collide and
    // the code must choose distinct ones.
    TakeFolder folder;
    ASSERT_TRUE(folder.acquire(base_.string())) << folder.error();
    const std::int64_t noon = 1'800'000'000;

    std::ofstream(folder.take_path()) << "first take";
    // A file at the discard name sits beside the leftover take. keep_leftover_take must delete it,
    // not keep it.
    std::ofstream(folder.discard_path()) << "already saved";
    const std::string first = folder.keep_leftover_take(noon);
    ASSERT_FALSE(first.empty());
    // rfind with position 0 matches only at the start, so this checks that the kept file's name
    // begins with kKeptPrefix.
    EXPECT_EQ(fs::path(first).filename().string().rfind(kKeptPrefix, 0), 0u) << first;
    EXPECT_FALSE(fs::exists(folder.take_path()));
    EXPECT_FALSE(fs::exists(folder.discard_path()));

    // Two takes kept in the same second get different names.
    std::ofstream(folder.take_path()) << "second take";
    // second and third are kept in the same second, so a name made from the time alone would
    // overwrite second. The contents read back prove that it did not.
    const std::string second = folder.keep_take(noon);
    std::ofstream(folder.take_path()) << "third take";
    const std::string third = folder.keep_take(noon);
    ASSERT_FALSE(second.empty());
    ASSERT_FALSE(third.empty());
    EXPECT_NE(second, third);
    std::string text;
    std::getline(std::ifstream(second), text);
    EXPECT_EQ(text, "second take");
    std::getline(std::ifstream(third), text);
    EXPECT_EQ(text, "third take");
    // Three takes are kept: the leftover from 89 and the two kept here.
    EXPECT_EQ(folder.kept_takes().size(), 3u);

    // An empty leftover is not worth keeping; no take, nothing to keep.
    std::ofstream(folder.take_path()).flush();
    // The take was just emptied by opening and closing it. An empty leftover returns an empty name
    // and is deleted, and keep_take with no take at all also returns empty. The count stays at 3.
    EXPECT_TRUE(folder.keep_leftover_take(noon).empty());
    EXPECT_FALSE(fs::exists(folder.take_path()));
    EXPECT_TRUE(folder.keep_take(noon).empty());
    EXPECT_EQ(folder.kept_takes().size(), 3u);
}

// Each description is written, read back and compared. The umask is cleared so that the 0600 check
// shows the writer limits the mode itself. The same path is rewritten over an existing file on
// every pass.
TEST_F(TakeFolderTest, DescriptionRoundTrip) {
    const std::string path = (base_ / "~temp.inf").string();
    const TakeInfo infos[] = {{44100, 2, 16, 0, 1'800'000'000}, {8000, 1, 8, 1, 0}, {300, 1, 16, 0, -5},
                              {48000, 2, 8, 1, 4'102'444'800}};
    const mode_t old_mask = ::umask(0);
    for (const TakeInfo& info : infos) {
        ASSERT_TRUE(write_take_info(path, info));
        EXPECT_EQ(read_take_info(path), info);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    ::umask(old_mask);
    // The file now holds infos[3], the last one written, in the exact layout: a format line, then
    // rate, channels, bits, mode and started, one per line.
    EXPECT_EQ(text_of(path), "vexarecord-take 1\nrate=48000\nchannels=2\nbits=8\nmode=1\nstarted=4102444800\n");

    // Not written: an invalid description, and nothing through a link.
    errno = 0;
    // Three channels is invalid. The write fails with errno EINVAL, and the file still holds
    // infos[3] from the loop.
    EXPECT_FALSE(write_take_info(path, {44100, 3, 16, 0, 0}));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(read_take_info(path), infos[3]);
    std::ofstream(base_ / "victim") << "keep me";
    // link.inf is a relative symlink to victim. The write succeeds, but it replaces the link with
    // a regular file: victim keeps "keep me" and link.inf is no longer a symlink.
    fs::create_symlink("victim", base_ / "link.inf");
    ASSERT_TRUE(write_take_info((base_ / "link.inf").string(), infos[0]));
    EXPECT_EQ(text_of(base_ / "victim"), "keep me");
    EXPECT_FALSE(fs::is_symlink(base_ / "link.inf"));
    EXPECT_EQ(read_take_info((base_ / "link.inf").string()), infos[0]);
    // No file named path plus ".new" may remain after these writes.
    EXPECT_FALSE(fs::exists(path + ".new"));
    EXPECT_FALSE(write_take_info((base_ / "nowhere/~temp.inf").string(), infos[0]));
}

// Anything but a whole, known description in range is no description.
TEST_F(TakeFolderTest, DamagedDescriptionsAreRefused) {
    // The other cases are built from good. substr(18) drops the 18-character "vexarecord-take 1\n"
    // line. Removing the last 4 characters ("000\n") leaves "started=1700000" with no newline, cut
    // short inside a number.
    const std::string good = "vexarecord-take 1\nrate=22050\nchannels=1\nbits=16\nmode=1\nstarted=1700000000\n";
    const std::string path = (base_ / "x.inf").string();
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"good", good, true},
        {"unknown keys and order", "vexarecord-take 1\nstarted=1700000000\ncolour=red\nmode=1\nbits=16\nchannels=1\n"
                                   "rate=22050\n", true},
        {"empty", "", false},
        {"other format", "vexarecord-take 2\n" + good.substr(18), false},
        {"cut short in a number", good.substr(0, good.size() - 4), false},
        {"missing key", "vexarecord-take 1\nrate=22050\nchannels=1\nbits=16\nstarted=1700000000\n", false},
        {"repeated key", good + "rate=8000\n", false},
        {"line without =", good + "rate\n", false},
        {"not a number", "vexarecord-take 1\nrate=22050x\nchannels=1\nbits=16\nmode=1\nstarted=1\n", false},
        {"blank value", "vexarecord-take 1\nrate=\nchannels=1\nbits=16\nmode=1\nstarted=1\n", false},
        {"rate too low", "vexarecord-take 1\nrate=299\nchannels=1\nbits=16\nmode=1\nstarted=1\n", false},
        {"rate too high", "vexarecord-take 1\nrate=48001\nchannels=1\nbits=16\nmode=1\nstarted=1\n", false},
        {"rate past int32", "vexarecord-take 1\nrate=4294989346\nchannels=1\nbits=16\nmode=1\nstarted=1\n", false},
        {"three channels", "vexarecord-take 1\nrate=22050\nchannels=3\nbits=16\nmode=1\nstarted=1\n", false},
        {"24 bits", "vexarecord-take 1\nrate=22050\nchannels=1\nbits=24\nmode=1\nstarted=1\n", false},
        {"mode 2", "vexarecord-take 1\nrate=22050\nchannels=1\nbits=16\nmode=2\nstarted=1\n", false},
        {"too large", good + "note=" + std::string(5000, 'x') + "\n", false},
    };
    // Each case truncates and rewrites the same file. The trace names the case that fails.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << k.text;
        EXPECT_EQ(read_take_info(path).has_value(), k.accepted);
    }
    // A missing file, a directory and a symlink all read as no description. The link is refused
    // even though it points at a valid file.
    EXPECT_EQ(read_take_info((base_ / "missing.inf").string()), std::nullopt);
    fs::create_directory(base_ / "folder.inf");
    EXPECT_EQ(read_take_info((base_ / "folder.inf").string()), std::nullopt);
    std::ofstream(path, std::ios::trunc) << good;
    fs::create_symlink("x.inf", base_ / "link.inf");
    EXPECT_EQ(read_take_info((base_ / "link.inf").string()), std::nullopt);
}

TEST(TakeInfoPath, DatBecomesInf) {
    // A ".dat" extension is replaced by ".inf", while any other extension gets ".inf" appended, so
    // "take.raw" becomes "take.raw.inf".
    EXPECT_EQ(info_path_for("/t/vexarecord-0/~temp.dat"), "/t/vexarecord-0/~temp.inf");
    EXPECT_EQ(info_path_for("/t/unsaved-20270115-080000-2.dat"), "/t/unsaved-20270115-080000-2.inf");
    EXPECT_EQ(info_path_for("/t/take.raw"), "/t/take.raw.inf");
}

// The description goes wherever the take goes: along with keep_take and
// keep_leftover_take, away with dispose_take, delete_takes and discard_kept.
TEST_F(TakeFolderTest, DescriptionTravelsWithTheTake) {
    TakeFolder folder;
    ASSERT_TRUE(folder.acquire(base_.string())) << folder.error();
    const fs::path dir = folder.path();
    const std::int64_t noon = 1'800'000'000;
    const TakeInfo info{44100, 2, 16, 0, noon};
    // The live take's description path is the one info_path_for derives from the take path.
    EXPECT_EQ(folder.take_info_path(), info_path_for(folder.take_path()));

    // Writes a non-empty take and a description for it, as a recording would.
    auto record = [&](const TakeInfo& with) {
        std::ofstream(folder.take_path()) << "sound";
        ASSERT_TRUE(write_take_info(folder.take_info_path(), with));
    };
    record(info);
    const std::string leftover = folder.keep_leftover_take(noon);
    ASSERT_FALSE(leftover.empty());
    // The leftover's description moves to the kept take's own description name, and nothing stays
    // at the live description path.
    EXPECT_EQ(read_take_info(info_path_for(leftover)), info);
    EXPECT_FALSE(fs::exists(folder.take_info_path()));

    record({8000, 1, 8, 1, noon});
    const std::string kept = folder.keep_take(noon);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(read_take_info(info_path_for(kept)), (TakeInfo{8000, 1, 8, 1, noon}));
    // Keeping a second take must not overwrite the description that belongs to the first kept one.
    EXPECT_EQ(read_take_info(info_path_for(leftover)), info) << "the first kept take keeps its own";
    EXPECT_EQ(folder.kept_takes(), (std::vector<std::string>{leftover, kept}));

    // A take without a description does not pick up a stale one of its name.
    const fs::path stale = dir / (fs::path(kept).stem().string() + "-2.inf");
    std::ofstream(stale) << text_of(info_path_for(kept));
    std::ofstream(folder.take_path()) << "sound";
    const std::string bare = folder.keep_take(noon);
    ASSERT_EQ(info_path_for(bare), stale.string());
    EXPECT_FALSE(fs::exists(stale));

    // Gone with the take; nothing outside the folder, nor other names, is touched.
    folder.discard_kept(kept);
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(info_path_for(kept)));
    const fs::path outside = base_ / "unsaved-1.dat";
    std::ofstream(outside) << "not ours";
    std::ofstream(dir / "notes.dat") << "not a take";
    for (const std::string& refused : {outside.string(), (dir / "notes.dat").string(), dir.string() + "/./" + fs::path(bare).filename().string(),
                                       (dir / "unsaved-.dat").string(), dir.string() + "/" + kTakeName})
        folder.discard_kept(refused);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(dir / "notes.dat"));
    EXPECT_EQ(folder.kept_takes(), (std::vector<std::string>{leftover, bare}));

    record(info);
    folder.dispose_take();
    EXPECT_FALSE(fs::exists(folder.take_info_path()));
    record(info);
    folder.delete_takes();
    EXPECT_FALSE(fs::exists(folder.take_info_path()));
    // A description left without its take, or with an empty one, goes at start-up.
    record(info);
    fs::remove(folder.take_path());
    // A description whose take is gone yields no kept take and is removed.
    EXPECT_TRUE(folder.keep_leftover_take(noon).empty());
    EXPECT_FALSE(fs::exists(folder.take_info_path()));
    // An empty take that has a description is dropped along with its description.
    std::ofstream(folder.take_path()).flush();
    ASSERT_TRUE(write_take_info(folder.take_info_path(), info));
    EXPECT_TRUE(folder.keep_leftover_take(noon).empty());
    EXPECT_FALSE(fs::exists(folder.take_info_path()));
}

}  // namespace

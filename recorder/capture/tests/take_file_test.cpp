// The private take folder, its lock, and the take file's refusal of links.
#include "take_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace {

using namespace vexa::capture;
namespace fs = std::filesystem;

class TakeFolderTest : public testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("take_folder_test_" + std::to_string(::getpid()));
        fs::create_directories(base_);
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path base_;
};

TEST_F(TakeFolderTest, PrivateFolderAndOneRecorderPerUser) {
    TakeFolder first;
    ASSERT_TRUE(first.acquire(base_.string())) << first.error();
    struct stat st {};
    ASSERT_EQ(::stat(first.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    TakeFolder second;
    EXPECT_FALSE(second.acquire(base_.string()));
    EXPECT_NE(second.error().find("another vexarecord"), std::string::npos) << second.error();

    std::ofstream(first.take_path()) << "x";
    second.delete_takes();  // without the lock: nothing happens
    EXPECT_TRUE(fs::exists(first.take_path()));
    first.dispose_take();
    EXPECT_FALSE(fs::exists(first.take_path()));
    EXPECT_FALSE(fs::exists(first.discard_path()));
}

TEST_F(TakeFolderTest, RefusesALinkedFolder) {
    fs::create_directories(base_ / "elsewhere");
    fs::create_directory_symlink(base_ / "elsewhere", base_ / ("vexarecord-" + std::to_string(::getuid())));
    TakeFolder folder;
    EXPECT_FALSE(folder.acquire(base_.string()));
    EXPECT_NE(folder.error().find("not a plain folder"), std::string::npos) << folder.error();
}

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
    TakeFolder folder;
    ASSERT_TRUE(folder.acquire(base_.string())) << folder.error();
    const std::int64_t noon = 1'800'000'000;

    std::ofstream(folder.take_path()) << "first take";
    std::ofstream(folder.discard_path()) << "already saved";
    const std::string first = folder.keep_leftover_take(noon);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(fs::path(first).filename().string().rfind(kKeptPrefix, 0), 0u) << first;
    EXPECT_FALSE(fs::exists(folder.take_path()));
    EXPECT_FALSE(fs::exists(folder.discard_path()));

    // Two takes kept in the same second get different names.
    std::ofstream(folder.take_path()) << "second take";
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
    EXPECT_EQ(folder.kept_takes().size(), 3u);

    // An empty leftover is not worth keeping; no take, nothing to keep.
    std::ofstream(folder.take_path()).flush();
    EXPECT_TRUE(folder.keep_leftover_take(noon).empty());
    EXPECT_FALSE(fs::exists(folder.take_path()));
    EXPECT_TRUE(folder.keep_take(noon).empty());
    EXPECT_EQ(folder.kept_takes().size(), 3u);
}

}  // namespace

// The private take folder, its lock, and the take file's refusal of links.
#include "take_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

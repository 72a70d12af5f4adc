// The private PulseAudio server every sound test talks to, started before
// the first test and stopped after the last (see TestServer). What the
// server and its clients keep on disk (socket, cookie) lives in a fresh
// 0700 folder that serves as HOME and holds the runtime folder, and
// PULSE_SERVER points the tests and the tools they run at its socket, so a
// desktop's own sound server is never touched. When the server cannot be
// started, every test fails with the server's own output.
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class SoundServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char folder[] = "/tmp/vexa-sound-test-XXXXXX";  // mkdtemp makes it 0700
        ASSERT_NE(mkdtemp(folder), nullptr) << "cannot create a folder for the test sound server";
        folder_ = folder;
        const std::string runtime = folder_ + "/runtime";
        setenv("HOME", folder_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const std::string failure = server_.start(runtime);
        ASSERT_TRUE(failure.empty()) << failure;
        setenv("PULSE_SERVER", server_.address().c_str(), 1);
    }

    void TearDown() override {
        server_.stop();
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

private:
    std::string folder_;
    vexa::sound::test::TestServer server_;
};

[[maybe_unused]] ::testing::Environment* const sound_server =
    ::testing::AddGlobalTestEnvironment(new SoundServerEnvironment);

}  // namespace

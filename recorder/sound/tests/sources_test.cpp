// SoundServer against the private test server (sound_server_environment.cpp):
// the listed sources, volume, selection and change notifications.
#include "sources.h"
#include "pulse_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vexa::sound {
namespace {

using namespace std::chrono_literals;

std::optional<SourceEntry> find(const std::vector<SourceEntry>& entries, const std::string& name) {
    for (const SourceEntry& entry : entries) {
        if (entry.server_name == name) {
            return entry;
        }
    }
    return std::nullopt;
}

// The raw volume of every channel, as the server's own tool reports it.
std::vector<int> channel_volumes(const std::string& source) {
    const test::CommandResult result = test::run("pactl get-source-volume " + source);
    std::vector<int> volumes;
    const std::regex channel(R"(([a-z-]+): (\d+) /)");
    for (auto it = std::sregex_iterator(result.output.begin(), result.output.end(), channel);
         it != std::sregex_iterator(); ++it) {
        volumes.push_back(std::stoi((*it)[2]));
    }
    return volumes;
}

class SoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.connect()) << server.error_text();
        const auto listed = server.list_sources();
        ASSERT_TRUE(listed) << server.error_text();
        entries = *listed;
        const auto found_sine = find(entries, "sine");
        const auto found_monitor = find(entries, "spk.monitor");
        ASSERT_TRUE(found_sine && found_monitor);
        sine = *found_sine;
        monitor = *found_monitor;
    }

    // Later tests in the same process record from these sources: leave
    // them as the server started them.
    void TearDown() override {
        test::run("pactl set-source-volume sine 65536");
        test::run("pactl set-source-volume spk.monitor 65536");
        test::run("pactl set-default-source sine");
    }

    SoundServer server;
    std::vector<SourceEntry> entries;
    SourceEntry sine;
    SourceEntry monitor;
};

TEST_F(SoundServerTest, ListsTheSourcesWithTheirNames) {
    EXPECT_EQ(entries.size(), 2u);

    EXPECT_FALSE(sine.is_monitor);
    EXPECT_EQ(sine.channels, 1);
    EXPECT_TRUE(sine.port_name.empty());
    EXPECT_FALSE(sine.display_name.empty());
    EXPECT_NE(sine.display_name.rfind(kMonitorNamePrefix, 0), 0u);

    EXPECT_TRUE(monitor.is_monitor);
    EXPECT_EQ(monitor.channels, 2);
    EXPECT_EQ(monitor.display_name.rfind("Wave Out Mix", 0), 0u) << monitor.display_name;

    for (const SourceEntry& entry : entries) {
        EXPECT_EQ(entry.volume_minimum, 0);
        EXPECT_EQ(entry.volume_maximum, 65536);
        EXPECT_EQ(entry.volume_steps, 65537);
    }
}

TEST_F(SoundServerTest, VolumeRoundTrip) {
    for (const SourceEntry* entry : {&sine, &monitor}) {
        for (int value : {0, 1, 32768, 65535, 65536}) {
            EXPECT_TRUE(server.set_volume(*entry, value)) << entry->server_name << " " << value;
            EXPECT_EQ(server.get_volume(*entry), value) << entry->server_name;
        }
    }
}

TEST_F(SoundServerTest, VolumeOutsideTheRangeChangesNothing) {
    ASSERT_TRUE(server.set_volume(sine, 40000));
    for (int value : {-1, 65537, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(server.set_volume(sine, value)) << value;
        EXPECT_EQ(server.get_volume(sine), 40000) << value;
    }
}

// A volume sets every channel, however unequal they were; reading gives the
// first channel.
TEST_F(SoundServerTest, VolumeSetsEveryChannel) {
    ASSERT_EQ(test::run("pactl set-source-volume spk.monitor 6554 58982").status, 0);
    ASSERT_EQ(channel_volumes("spk.monitor"), (std::vector<int>{6554, 58982}));
    EXPECT_EQ(server.get_volume(monitor), 6554);

    ASSERT_TRUE(server.set_volume(monitor, 30000));
    EXPECT_EQ(channel_volumes("spk.monitor"), (std::vector<int>{30000, 30000}));
}

TEST_F(SoundServerTest, SourceThatIsGone) {
    SourceEntry gone = sine;
    gone.server_name = "no_such_source";
    EXPECT_EQ(server.get_volume(gone), -1);
    EXPECT_FALSE(server.set_volume(gone, 100));
    EXPECT_FALSE(server.select(gone));
    EXPECT_TRUE(server.selected_source().empty());
}

// PCM recorded for a moment from `source` through PulseCapture.
std::vector<unsigned char> record_briefly(const std::string& source, const PcmFormat& format) {
    struct Sink {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<unsigned char> pcm;
        int buffers = 0;
    } sink;
    PulseCapture capture(source);
    const auto on_buffer = [](void* self, const unsigned char* data, int bytes) {
        auto* s = static_cast<Sink*>(self);
        {
            std::lock_guard lock(s->mutex);
            s->pcm.insert(s->pcm.end(), data, data + bytes);
            ++s->buffers;
        }
        s->arrived.notify_all();
    };
    if (capture.open(format, 1600, on_buffer, &sink) != OpenResult::kOk || !capture.start()) {
        return {};
    }
    {
        std::unique_lock lock(sink.mutex);
        sink.arrived.wait_for(lock, 20s, [&] { return sink.buffers >= 4; });
    }
    capture.close();
    return sink.pcm;
}

// Selecting is this program's business: the server's default source, which
// every other program records from, stays what it was, and recording from
// the selected source records that source (the silent monitor here, not
// the default's tone).
TEST_F(SoundServerTest, SelectLeavesTheDefaultSourceAlone) {
    ASSERT_EQ(test::run("pactl get-default-source").output, "sine\n");
    EXPECT_TRUE(server.selected_source().empty());

    ASSERT_TRUE(server.select(monitor));
    EXPECT_EQ(server.selected_source(), "spk.monitor");
    const PcmFormat format{8000, 1, 16};
    const std::vector<unsigned char> pcm = record_briefly(server.selected_source(), format);
    ASSERT_FALSE(pcm.empty());
    EXPECT_LT(test::rms(test::channel_samples(pcm, format, 0)), 0.001);
    EXPECT_EQ(test::run("pactl get-default-source").output, "sine\n");

    ASSERT_TRUE(server.select(sine));
    EXPECT_EQ(server.selected_source(), "sine");
    EXPECT_EQ(test::run("pactl get-default-source").output, "sine\n");
}

// A counter the observer bumps on the main-loop thread.
struct Notices {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    std::function<void()> observer() {
        return [this] {
            {
                std::lock_guard lock(mutex);
                ++count;
            }
            changed.notify_all();
        };
    }
    bool wait_for_one() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return count > 0; });
    }
    int value() {
        std::lock_guard lock(mutex);
        return count;
    }
};

// Another program's change and this object's own change are both noticed;
// after the observer is cleared nothing is.
TEST_F(SoundServerTest, ChangeObserver) {
    Notices notices;
    server.set_change_observer(notices.observer());

    ASSERT_EQ(test::run("pactl set-source-volume sine 20000").status, 0);
    EXPECT_TRUE(notices.wait_for_one());

    {
        std::lock_guard lock(notices.mutex);
        notices.count = 0;
    }
    ASSERT_TRUE(server.set_volume(sine, 25000));
    EXPECT_TRUE(notices.wait_for_one());

    server.set_change_observer({});
    const int before = notices.value();
    ASSERT_EQ(test::run("pactl set-source-volume sine 30000").status, 0);
    // The server sent the change event before it answers this later request.
    EXPECT_EQ(server.get_volume(sine), 30000);
    server.list_sources();
    EXPECT_EQ(notices.value(), before);
}

TEST(SoundServerNoServer, ConnectFailsWithAMessage) {
    test::ScopedEnv nowhere("PULSE_SERVER", "unix:/nonexistent/vexa-no-server/native");
    SoundServer server;
    EXPECT_FALSE(server.connect());
    EXPECT_FALSE(server.connected());
    EXPECT_EQ(server.error_text().rfind("no sound server answers", 0), 0u) << server.error_text();

    SourceEntry entry;
    entry.server_name = "sine";
    EXPECT_FALSE(server.list_sources());
    EXPECT_EQ(server.error_text().rfind("no sound server answers", 0), 0u) << server.error_text();
    EXPECT_EQ(server.get_volume(entry), -1);
    EXPECT_FALSE(server.set_volume(entry, 100));
    EXPECT_FALSE(server.select(entry));
}

TEST(SoundServerNoServer, ConnectsOnceTheServerIsBack) {
    SoundServer server;
    {
        test::ScopedEnv nowhere("PULSE_SERVER", "unix:/nonexistent/vexa-no-server/native");
        ASSERT_FALSE(server.connect());
    }
    ASSERT_TRUE(server.connect()) << server.error_text();
    EXPECT_TRUE(server.error_text().empty());
    EXPECT_TRUE(server.connected());
    const auto listed = server.list_sources();
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->empty());
}

// A server of the test's own, to be killed or frozen, with a connection to
// it and its sine source found.
class SecondServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string failure = second.start(std::string(std::getenv("HOME")) + "/" + name);
        ASSERT_TRUE(failure.empty()) << failure;
        to_second.emplace("PULSE_SERVER", second.address());
        ASSERT_TRUE(server.connect()) << server.error_text();
        const auto entries = server.list_sources();
        ASSERT_TRUE(entries);
        const auto found = find(*entries, "sine");
        ASSERT_TRUE(found);
        sine = *found;
    }

    test::TestServer second;
    std::optional<test::ScopedEnv> to_second;
    SoundServer server;
    SourceEntry sine;
};

// A server that goes away leaves a connection that reports failure and
// answers nothing, without waiting for ever. Listing right after the server
// died (whether or not the connection has noticed yet) is a failure with a
// reason, never an empty list that would read as "no recording device".
TEST_F(SecondServerTest, ServerGoesAway) {
    second.kill_now();
    EXPECT_FALSE(server.list_sources());
    EXPECT_FALSE(server.error_text().empty());

    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (server.connected() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(server.connected());
    EXPECT_FALSE(server.list_sources());
    EXPECT_EQ(server.error_text().rfind("the connection to the sound server broke", 0), 0u)
        << server.error_text();
    EXPECT_EQ(server.get_volume(sine), -1);
    EXPECT_FALSE(server.set_volume(sine, 100));
    EXPECT_FALSE(server.select(sine));
}

// A server that hangs (stopped, not gone) costs one bounded wait: the
// request fails with a reason, the connection then counts as gone so later
// calls fail at once, connecting to it fails in time too, and once it runs
// again a new connection works.
TEST_F(SecondServerTest, HungServerIsGivenUpOn) {
    second.freeze();
    EXPECT_FALSE(server.list_sources());
    EXPECT_EQ(server.error_text().rfind("the sound server does not answer", 0), 0u)
        << server.error_text();
    EXPECT_FALSE(server.connected());
    EXPECT_EQ(server.get_volume(sine), -1);
    EXPECT_FALSE(server.set_volume(sine, 100));
    EXPECT_FALSE(server.select(sine));

    SoundServer late;
    EXPECT_FALSE(late.connect());
    EXPECT_EQ(late.error_text().rfind("the sound server does not answer", 0), 0u)
        << late.error_text();

    second.thaw();
    ASSERT_TRUE(server.connect()) << server.error_text();
    EXPECT_TRUE(server.connected());
    const auto again = server.list_sources();
    ASSERT_TRUE(again);
    EXPECT_TRUE(find(*again, "sine"));
    EXPECT_GE(server.get_volume(sine), 0);
}

}  // namespace
}  // namespace vexa::sound

// How a source the server describes becomes recording-input entries,
// including sources with ports, which the test server cannot create.
#include "source_naming.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vexa::sound::detail {
namespace {

// Test names from the table's own `name` column.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& test) {
    // Test instances are named by the table's `name` column, for example
    // Sources/SourceNaming.EntriesAndDisplayNames/Monitor, so each name must be letters, digits or
    // underscores.
    return test.param.name;
}

// One expected entry: the port name is empty for a source without ports.
struct Expected {
    std::string port_name;
    std::string display_name;
};

struct NamingCase {
    const char* name;
    // PrintTo makes a failure print the case's name rather than its raw bytes. Being a friend
    // rather than a member, it does not affect aggregate initialisation.
    friend void PrintTo(const NamingCase& c, std::ostream* out) { *out << c.name; }
    SourceFacts source;
    std::vector<Expected> entries;
};

class SourceNaming : public ::testing::TestWithParam<NamingCase> {};

// Checks that each entry copies the source's name, channel count and monitor flag unchanged and
// always has kVolumeMaximum; the port name and display name come from the table.
TEST_P(SourceNaming, EntriesAndDisplayNames) {
    const NamingCase& c = GetParam();
    const std::vector<SourceEntry> entries = entries_for(c.source);
    // ASSERT stops the loop before it could index past c.entries when the counts differ.
    ASSERT_EQ(entries.size(), c.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(entries[i].server_name, c.source.name);
        EXPECT_EQ(entries[i].port_name, c.entries[i].port_name);
        EXPECT_EQ(entries[i].display_name, c.entries[i].display_name);
        EXPECT_EQ(entries[i].channels, c.source.channels);
        EXPECT_EQ(entries[i].is_monitor, c.source.is_monitor);
        EXPECT_EQ(entries[i].volume_maximum, kVolumeMaximum);
    }
}

// As the rows show, there is one entry per port, or a single entry with an empty port name. A
// display name falls back from the port description to the source description to the source name.
// Monitors wrap the chosen name in "Wave Out Mix (…)".
INSTANTIATE_TEST_SUITE_P(
    Sources, SourceNaming,
    ::testing::Values(
        NamingCase{"NoPorts",
                   {"usb.mic", "USB Microphone", 1, false, {}},
                   {{"", "USB Microphone"}}},
        NamingCase{"OneEntryPerPort",
                   {"alsa_input.pci", "Built-in Audio Analog Stereo", 2, false,
                    {{"analog-input-mic", "Microphone"}, {"analog-input-linein", "Line In"}}},
                   {{"analog-input-mic", "Microphone"}, {"analog-input-linein", "Line In"}}},
        NamingCase{"PortWithoutDescription",
                   {"alsa_input.pci", "Built-in Audio", 2, false, {{"analog-input-aux", ""}}},
                   {{"analog-input-aux", "Built-in Audio"}}},
        NamingCase{"SourceWithoutDescription", {"bare", "", 1, false, {}}, {{"", "bare"}}},
        NamingCase{"Monitor",
                   {"spk.monitor", "Monitor of Null Output", 2, true, {}},
                   {{"", "Wave Out Mix (Monitor of Null Output)"}}},
        NamingCase{"MonitorWithPort",
                   {"hdmi.monitor", "Monitor of HDMI", 2, true, {{"hdmi-out", "HDMI Output"}}},
                   {{"hdmi-out", "Wave Out Mix (HDMI Output)"}}}),
    case_name<NamingCase>);

}  // namespace
}  // namespace vexa::sound::detail

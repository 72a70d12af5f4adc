// The sound server's sources, as the recording-input list shows them: their
// names, their recording volume, which one records, and notice when they
// change. Volumes are in the server's own units: 0 is silent, 65536 is
// 100 % (no amplification); a value sets every channel of the source.
#ifndef VEXA_SOUND_SOURCES_H
#define VEXA_SOUND_SOURCES_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexa::sound {

inline constexpr int kVolumeMinimum = 0;
inline constexpr int kVolumeMaximum = 65536;  // the server's 100 %
inline constexpr int kVolumeSteps = kVolumeMaximum + 1;

// A monitor source (what other programs play) is reported with a display
// name beginning with this, so the recorder's naming table finds it.
inline constexpr const char* kMonitorNamePrefix = "Wave Out Mix";

// One recording input: a source, or one port of a source with ports.
struct SourceEntry {
    std::string server_name;   // the source's name on the server: what PulseCapture takes
    std::string port_name;     // the port's name on the server; empty for a source without ports
    std::string display_name;  // the port's description, else the source's; see kMonitorNamePrefix
    int channels = 0;
    bool is_monitor = false;
    int volume_minimum = kVolumeMinimum;
    int volume_maximum = kVolumeMaximum;
    int volume_steps = kVolumeSteps;
};

// A connection to the sound server on a main-loop thread of its own.
// Every function is called from one control thread (the window thread) and
// waits for the server's answer; none of them may be called from the change
// observer. Without a connection they do nothing and report failure.
class SoundServer {
public:
    SoundServer();
    ~SoundServer();  // disconnects
    SoundServer(SoundServer&&) noexcept;
    SoundServer& operator=(SoundServer&&) noexcept;
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Connects (never starting a server). false when no server answers;
    // error_text() then says so in a sentence for the user's message box.
    // Connecting again first drops the old connection.
    bool connect();
    void disconnect();
    bool connected() const;
    const std::string& error_text() const;

    // The sources in the server's order: each port of a source is one
    // entry, a source without ports one entry. An empty list is a server
    // without sources; nullopt is a failure (no connection, the connection
    // broke, the server refused), and error_text() then says why.
    std::optional<std::vector<SourceEntry>> list_sources();

    // The volume of the entry's source on its first channel, or -1 when the
    // source is gone or the server does not answer.
    int get_volume(const SourceEntry& entry);
    // Sets every channel of the entry's source to `value`. A value outside
    // the entry's minimum..maximum changes nothing. Returns whether the
    // server took the new volume.
    bool set_volume(const SourceEntry& entry, int value);

    // Makes the entry the recording input of this program: its port becomes
    // the source's active port (when it has one), and the entry is
    // remembered as selected_source() on success. The server's default
    // source, which every other program records from, is left as it is.
    bool select(const SourceEntry& entry);
    // The server name of the last selected source; empty when none was
    // selected, meaning the server's default source. Pass it to
    // PulseCapture: recording from the selected source is recording from
    // this name.
    const std::string& selected_source() const;

    // `observer` is called when a source appears, disappears or changes
    // (volume, mute, active port), including changes this object makes.
    // It runs on the main-loop thread with the main-loop lock held: it must
    // return quickly, must not throw, and must not call this object; post a
    // notification to the window thread instead. An empty function stops
    // the calls; after set_change_observer returns, the old observer is not
    // called again.
    void set_change_observer(std::function<void()> observer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexa::sound

#endif

// The recording inputs as the window lists them: the sound server's sources
// with the recorder's labels (source_names.h), and CInputMixer, one source's
// volume and selection as the recording input.
//
// Window thread only. Volumes are in the sound layer's units (0..65536).
#ifndef VEXA_CAPTURE_INPUT_MIXER_H
#define VEXA_CAPTURE_INPUT_MIXER_H

#include "sources.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::capture {

// One entry of the source table.
struct SourceRecord {
    std::string name;        // the label shown to the user
    int source_index = 0;    // position in the server's list
    int channels = 0;
    sound::SourceEntry entry;
};

// The source table, filled by enumerate_sources; at most 255 entries.
inline std::vector<SourceRecord> g_sources;
constexpr size_t kMaxSources = 255;

// Fills g_sources from the server. false (g_sources empty) when the server
// does not answer or cannot list its sources (its error_text() says why); a
// server without sources is success with none.
bool enumerate_sources(sound::SoundServer& server);

class CInputMixer {
public:
    using Observer = void (*)(int volume, uint32_t data);

    // Stands for g_sources[source_index] on `server`, which must outlive it.
    CInputMixer(sound::SoundServer& server, int source_index);
    virtual ~CInputMixer() = default;

    virtual bool has_volume() const;
    // Makes the source the recording input (its port active, remembered as
    // the server's selected_source(); the server's default source stays).
    // Nothing happens when the source was not found.
    virtual void select_as_recording_source();
    virtual int step_count() const;      // -1 without volume
    virtual int volume_minimum() const;  // -1 without volume
    virtual int volume_maximum() const;  // -1 without volume
    // The first channel's volume, or -1.
    virtual int get_volume();
    // Sets every channel; values outside minimum..maximum change nothing.
    virtual void set_volume(int value);
    // `observer` is called with the new volume by volume_changed(); none by
    // default.
    virtual void set_observer(Observer observer, uint32_t data);

    // The window thread calls this when the server reports a change of the
    // sources (the sound layer's change observer posts it there).
    void volume_changed();

private:
    sound::SoundServer& server_;
    bool found_ = false;
    sound::SourceEntry entry_;
    Observer observer_ = nullptr;
    uint32_t observer_data_ = 0;
};

}  // namespace vexa::capture

#endif

/*
 * Fills the source table from the sound server and lets a CInputMixer stand for one of its
 * entries. The constructor copies the entry and notes whether the server was connected. Each
 * volume query or change then goes to the server with that copy, or returns -1 or does nothing
 * when no entry was found. volume_changed() re-reads the volume and hands it to the observer.
 */
#include "input_mixer.h"

#include "source_names.h"

namespace vexa::capture {

bool enumerate_sources(sound::SoundServer& server) {
    // Cleared first, so an unconnected server or a failed listing leaves the table empty.
    g_sources.clear();
    if (!server.connected()) return false;
    const auto listed = server.list_sources();
    if (!listed) return false;
    const std::vector<sound::SourceEntry>& sources = *listed;
    // Sources past kMaxSources are left out: with 300 listed sources, entries 0..254 are kept,
    // each with its position in the server's list.
    for (size_t i = 0; i < sources.size() && i < kMaxSources; ++i) {
        SourceRecord record;
        record.name = source_label(sources[i].display_name);
        record.source_index = static_cast<int>(i);
        record.channels = sources[i].channels;
        record.entry = sources[i];
        g_sources.push_back(std::move(record));
    }
    return true;
}

CInputMixer::CInputMixer(sound::SoundServer& server, int source_index) : server_(server) {
    // An index outside the table leaves found_ false. found_ also records whether the server was
    // connected at construction and is not checked again later.
    if (source_index >= 0 && static_cast<size_t>(source_index) < g_sources.size()) {
        entry_ = g_sources[static_cast<size_t>(source_index)].entry;
        found_ = server_.connected();
    }
}

// Every source of the sound server has a volume.
bool CInputMixer::has_volume() const { return found_; }

void CInputMixer::select_as_recording_source() {
    if (found_) server_.select(entry_);
}

int CInputMixer::step_count() const { return found_ ? entry_.volume_steps : -1; }
int CInputMixer::volume_minimum() const { return found_ ? entry_.volume_minimum : -1; }
int CInputMixer::volume_maximum() const { return found_ ? entry_.volume_maximum : -1; }

int CInputMixer::get_volume() { return found_ ? server_.get_volume(entry_) : -1; }

void CInputMixer::set_volume(int value) {
    // Out-of-range values are ignored rather than clamped: with minimum 0 and maximum 65536, a
    // value of 70000 changes nothing.
    if (!found_ || value < entry_.volume_minimum || value > entry_.volume_maximum) return;
    server_.set_volume(entry_, value);
}

void CInputMixer::set_observer(Observer observer, uint32_t data) {
    observer_ = observer;
    observer_data_ = data;
}

void CInputMixer::volume_changed() {
    if (observer_ == nullptr) return;
    const int volume = get_volume();
    // A negative volume, such as the -1 returned without an entry, is not passed to the observer.
    if (volume >= 0) observer_(volume, observer_data_);
}

}  // namespace vexa::capture

/*
 * Answers questions about the PulseAudio server's sources synchronously, through a PulseLoop held
 * in Impl. Each public call takes the main-loop lock and issues one request. The request's
 * callback fills a SourceQuery, a SourceListing or a Completion, and the call reads that result
 * once finish returns. connect also subscribes to source events, and on_event passes each event to
 * the observer on the loop thread. impl_ is null only in a moved-from object, and every public
 * call checks for that first.
 */
#include "sources.h"

#include "pulse_loop.h"
#include "source_naming.h"

#include <utility>

namespace vexa::sound {

// Because the two maxima are equal, volumes pass to and from the server unscaled; set_volume casts
// the caller's value straight to pa_volume_t.
static_assert(kVolumeMaximum == PA_VOLUME_NORM, "volumes are reported in the server's units");

using detail::Completion;
using detail::LoopLock;

// error and selected are touched only by the control thread. observer is also read by on_event on
// the loop thread. The destructor disconnects in its body, before any member is destroyed.
struct SoundServer::Impl {
    ~Impl() { disconnect(); }

    bool connect();
    void disconnect() { pulse.shut_down(); }

    detail::PulseLoop pulse;
    std::string error;
    std::string selected;
    std::function<void()> observer;  // guarded by the main-loop lock

    static void on_event(pa_context*, pa_subscription_event_type_t, uint32_t, void* self);
};

namespace {

// A source-info request's answer: the callback records it and signals.
struct SourceQuery {
    // found stays false when the source does not exist or the server answers with an error,
    // because only a call with end 0 and a non-null info sets it.
    pa_threaded_mainloop* loop = nullptr;
    bool found = false;
    int volume = -1;
    uint8_t channels = 0;

    static void on_info(pa_context*, const pa_source_info* info, int end, void* self) {
        auto* query = static_cast<SourceQuery*>(self);
        if (end == 0 && info) {
            query->found = true;
            query->channels = info->volume.channels;
            // Only the first channel is reported. For example, a stereo source at 32768 and 65536
            // reads as 32768.
            query->volume =
                info->volume.channels > 0 ? static_cast<int>(info->volume.values[0]) : -1;
        }
        // The signal is sent on every call, including the end marker and errors, so the waiting
        // thread always wakes.
        pa_threaded_mainloop_signal(query->loop, 0);
    }
};

// Collects entries over repeated callbacks, one call per source, until the call with end set.
struct SourceListing {
    pa_threaded_mainloop* loop = nullptr;
    std::vector<SourceEntry> entries;
    bool refused = false;  // the server answered with an error

    static void on_info(pa_context*, const pa_source_info* info, int end, void* self) {
        auto* listing = static_cast<SourceListing*>(self);
        // A negative end means the server failed the listing. Entries gathered before it stay, but
        // list_sources discards them.
        if (end < 0) {
            listing->refused = true;
        } else if (end == 0 && info) {
            detail::SourceFacts facts;
            facts.name = info->name ? info->name : "";
            facts.description = info->description ? info->description : "";
            facts.channels = info->sample_spec.channels;
            // A source that monitors some sink carries that sink's index; any other source carries
            // PA_INVALID_INDEX.
            facts.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            for (uint32_t i = 0; i < info->n_ports; ++i) {
                const pa_source_port_info* port = info->ports[i];
                facts.ports.push_back(
                    {port->name ? port->name : "", port->description ? port->description : ""});
            }
            // One source can add several entries, one per port, so the entries keep the server's
            // source order.
            for (SourceEntry& entry : detail::entries_for(facts)) {
                listing->entries.push_back(std::move(entry));
            }
        }
        pa_threaded_mainloop_signal(listing->loop, 0);
    }
};

}  // namespace

bool SoundServer::Impl::connect() {
    switch (pulse.connect("vexarecord mixer", error)) {
    case detail::ConnectResult::kOk:
        break;
    case detail::ConnectResult::kNoServer:
    case detail::ConnectResult::kNoMemory:
        return false;
    }
    LoopLock lock(pulse.loop());
    // The callback is registered before subscribing, so no event is lost between the two. It gets
    // this Impl as its context.
    pa_context_set_subscribe_callback(pulse.context(), on_event, this);
    Completion done{pulse.loop()};
    if (!pulse.finish(pa_context_subscribe(pulse.context(), PA_SUBSCRIPTION_MASK_SOURCE,
                                           Completion::on_context_done, &done)) ||
        !done.success) {
        // unresponsive separates a hung server from one that answered with a refusal.
        error = pulse.unresponsive() ? detail::kHungServerText
                                     : "the sound server refuses change notifications (" +
                                           detail::error_text(pulse.context()) + ")";
        return false;
    }
    error.clear();
    return true;
}

void SoundServer::Impl::on_event(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->observer) {
        impl->observer();
    }
}

SoundServer::SoundServer() : impl_(std::make_unique<Impl>()) {}
SoundServer::~SoundServer() = default;
SoundServer::SoundServer(SoundServer&&) noexcept = default;
SoundServer& SoundServer::operator=(SoundServer&&) noexcept = default;

bool SoundServer::connect() {
    if (!impl_) {
        return false;
    }
    if (!impl_->connect()) {
        // A failure after the context came up, such as a refused subscription, still shuts the
        // loop down, so a failed connect leaves no partial connection.
        impl_->disconnect();
        return false;
    }
    return true;
}

void SoundServer::disconnect() {
    if (impl_) {
        impl_->disconnect();
    }
}

bool SoundServer::connected() const {
    if (!impl_ || !impl_->pulse.connected()) {
        return false;
    }
    // The context's state is read under the lock because the loop thread changes it.
    LoopLock lock(impl_->pulse.loop());
    return impl_->pulse.context_alive();
}

const std::string& SoundServer::error_text() const {
    // Static, so the returned reference stays valid even when there is no Impl.
    static const std::string moved_from = "no connection";
    return impl_ ? impl_->error : moved_from;
}

std::optional<std::vector<SourceEntry>> SoundServer::list_sources() {
    if (!impl_) {
        return std::nullopt;
    }
    if (!impl_->pulse.connected()) {
        // An earlier, more specific error, such as one from a failed connect, is kept rather than
        // overwritten.
        if (impl_->error.empty()) {
            impl_->error = "not connected to the sound server";
        }
        return std::nullopt;
    }
    detail::PulseLoop& pulse = impl_->pulse;
    LoopLock lock(pulse.loop());
    // The loop pointer lets on_info signal the waiting control thread.
    SourceListing listing{pulse.loop(), {}};
    const bool finished = pulse.finish(
        pa_context_get_source_info_list(pulse.context(), SourceListing::on_info, &listing));
    // The checks run from the most basic cause to the narrowest: a hung server, then a broken
    // connection, then a refused request.
    if (pulse.unresponsive()) {
        impl_->error = detail::kHungServerText;
        return std::nullopt;
    }
    if (!pulse.context_alive()) {
        impl_->error = "the connection to the sound server broke (" +
                       detail::error_text(pulse.context()) + ")";
        return std::nullopt;
    }
    if (!finished || listing.refused) {
        impl_->error = "the sound server did not list its sources (" +
                       detail::error_text(pulse.context()) + ")";
        return std::nullopt;
    }
    // A successful listing clears the previous error, so error_text describes only a failure that
    // is still current.
    impl_->error.clear();
    return std::move(listing.entries);
}

int SoundServer::get_volume(const SourceEntry& entry) {
    if (!impl_ || !impl_->pulse.connected()) {
        return -1;
    }
    detail::PulseLoop& pulse = impl_->pulse;
    LoopLock lock(pulse.loop());
    SourceQuery query{pulse.loop()};
    if (!pulse.finish(pa_context_get_source_info_by_name(pulse.context(), entry.server_name.c_str(),
                                                         SourceQuery::on_info, &query))) {
        return -1;
    }
    // A vanished source gives -1, not a stale volume, because found is set only by a real answer.
    return query.found ? query.volume : -1;
}

bool SoundServer::set_volume(const SourceEntry& entry, int value) {
    if (!impl_ || !impl_->pulse.connected()) {
        return false;
    }
    // The range is checked before any server call. With the defaults, 65537 or -1 are refused at
    // once.
    if (value < entry.volume_minimum || value > entry.volume_maximum) {
        return false;
    }
    detail::PulseLoop& pulse = impl_->pulse;
    LoopLock lock(pulse.loop());
    // The source's own channel count now, in case it changed since listing.
    SourceQuery query{pulse.loop()};
    // A zero channel count would give an empty channel volume, so it is refused like a missing
    // source.
    if (!pulse.finish(pa_context_get_source_info_by_name(pulse.context(), entry.server_name.c_str(),
                                                         SourceQuery::on_info, &query)) ||
        !query.found || query.channels == 0) {
        return false;
    }
    pa_cvolume volume;
    // Every channel gets the same value. For example, 2 channels at 32768 puts both at half of the
    // server's 100 %.
    pa_cvolume_set(&volume, query.channels, static_cast<pa_volume_t>(value));
    Completion done{pulse.loop()};
    // Succeeds only when the request was issued and the server confirmed it.
    return pulse.finish(pa_context_set_source_volume_by_name(pulse.context(),
                                                             entry.server_name.c_str(), &volume,
                                                             Completion::on_context_done, &done)) &&
           done.success;
}

bool SoundServer::select(const SourceEntry& entry) {
    if (!impl_ || !impl_->pulse.connected()) {
        return false;
    }
    detail::PulseLoop& pulse = impl_->pulse;
    LoopLock lock(pulse.loop());
    // An entry with a port switches the source's active port on the server, and the request must
    // be confirmed.
    if (!entry.port_name.empty()) {
        Completion done{pulse.loop()};
        if (!pulse.finish(pa_context_set_source_port_by_name(
                pulse.context(), entry.server_name.c_str(), entry.port_name.c_str(),
                Completion::on_context_done, &done)) ||
            !done.success) {
            return false;
        }
    } else {
        // No port to switch: still make sure the source exists, so that a
        // vanished source is refused here rather than at recording.
        SourceQuery query{pulse.loop()};
        if (!pulse.finish(pa_context_get_source_info_by_name(
                pulse.context(), entry.server_name.c_str(), SourceQuery::on_info, &query)) ||
            !query.found) {
            return false;
        }
    }
    // Updated only on success, so a failed select keeps the previous selection.
    impl_->selected = entry.server_name;
    return true;
}

const std::string& SoundServer::selected_source() const {
    static const std::string none;
    return impl_ ? impl_->selected : none;
}

void SoundServer::set_change_observer(std::function<void()> observer) {
    if (!impl_) {
        return;
    }
    // Without a connection the observer is stored without the lock. on_event reads it once connect
    // has subscribed.
    if (!impl_->pulse.connected()) {
        impl_->observer = std::move(observer);
        return;
    }
    // Swapped under the lock, so the loop thread never sees a half-assigned
    // function; the old one is destroyed after the lock is released.
    std::function<void()> old;
    {
        LoopLock lock(impl_->pulse.loop());
        old = std::exchange(impl_->observer, std::move(observer));
    }
}

}  // namespace vexa::sound

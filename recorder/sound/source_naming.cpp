/*
 * Builds recording-input entries from one source's server facts. entries_for yields one entry per
 * port, or a single entry when the source has no ports, and each entry comes from entry_for, which
 * chooses the display name.
 */
#include "source_naming.h"

namespace vexa::sound::detail {

namespace {

SourceEntry entry_for(const SourceFacts& source, const PortFacts* port) {
    SourceEntry entry;
    entry.server_name = source.name;
    entry.channels = source.channels;
    entry.is_monitor = source.is_monitor;
    std::string name = source.description.empty() ? source.name : source.description;
    if (port) {
        entry.port_name = port->name;
        if (!port->description.empty()) {
            name = port->description;
        }
    }
    // A monitor whose chosen name is Speakers is shown as kMonitorNamePrefix followed by "
    // (Speakers)". A non-monitor keeps the chosen name as it is.
    entry.display_name =
        source.is_monitor ? std::string(kMonitorNamePrefix) + " (" + name + ")" : std::move(name);
    return entry;
}

}  // namespace

std::vector<SourceEntry> entries_for(const SourceFacts& source) {
    std::vector<SourceEntry> entries;
    if (source.ports.empty()) {
        entries.push_back(entry_for(source, nullptr));
    }
    for (const PortFacts& port : source.ports) {
        entries.push_back(entry_for(source, &port));
    }
    return entries;
}

}  // namespace vexa::sound::detail

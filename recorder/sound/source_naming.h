// Private to the sound layer: how the server's description of a source
// becomes recording-input entries. Kept apart from the server calls so the
// naming can be checked for sources the test server cannot create (sources
// with ports).
#ifndef VEXA_SOUND_SOURCE_NAMING_H
#define VEXA_SOUND_SOURCE_NAMING_H

#include "sources.h"

#include <string>
#include <vector>

namespace vexa::sound::detail {

struct PortFacts {
    std::string name;
    std::string description;
};

// What the server says about one source.
struct SourceFacts {
    std::string name;
    std::string description;
    int channels = 0;
    bool is_monitor = false;
    std::vector<PortFacts> ports;
};

// One entry per port, or one for a source without ports. The display name
// is the port's description, else the source's description, else the
// source's name; a monitor's is kMonitorNamePrefix + " (" + that + ")".
std::vector<SourceEntry> entries_for(const SourceFacts& source);

}  // namespace vexa::sound::detail

#endif

// The description of a take: its format and when it was started, written
// beside the take file when a recording starts, so that a take left by a
// run that crashed can be offered back with its format. "~temp.inf" goes
// with "~temp.dat", "unsaved-X.inf" with a kept "unsaved-X.dat".
//
// The file is text, one "key=value" line after a first line that names the
// format; its first line, keys and value encodings persist on disk (a take
// left by one version is read by the next): change them only together with
// the version number in the first line.
//
//   vexarecord-take 1
//   rate=44100        Hz, 300..48000
//   channels=2        1 or 2
//   bits=16           8 or 16
//   mode=0            0 WAV recording, 1 audio EXE recording
//   started=1700000000  Unix seconds
#ifndef VEXA_CAPTURE_TAKE_INFO_H
#define VEXA_CAPTURE_TAKE_INFO_H

#include <cstdint>
#include <optional>
#include <string>

namespace vexa::capture {

struct TakeInfo {
    int32_t rate = 8000;     // Hz
    int32_t channels = 1;    // 1 or 2
    int32_t bits = 8;        // 8 or 16
    int32_t mode = 0;        // 0 WAV recording, 1 audio EXE recording
    int64_t started = 0;     // Unix seconds

    bool operator==(const TakeInfo&) const = default;
};

// Whether every field is one the recorder makes (the ranges above).
bool is_valid(const TakeInfo& info);

// Writes `info` to `path`: under a temporary name beside it ("<path>.new"),
// synced, then renamed over `path`, so the file is either the old one or
// the whole new one. Mode 0600; a link at `path` is replaced, never
// followed. false (errno set; EINVAL for an invalid `info`) when it cannot
// be written; nothing is then left under the temporary name.
bool write_take_info(const std::string& path, const TakeInfo& info);

// Reads a description written by write_take_info. nullopt when the file is
// missing, not a regular file (a link is not followed), larger than 4 KiB,
// of another format, lacks a key, repeats one, or holds a value that is not
// a number or out of range. Unknown keys are ignored.
std::optional<TakeInfo> read_take_info(const std::string& path);

// The description's path for a take: the take's ".dat" replaced by ".inf"
// ("~temp.dat" -> "~temp.inf"); ".inf" appended to any other name, so it is
// never the take's own path.
std::string info_path_for(const std::string& take_path);

}  // namespace vexa::capture

#endif

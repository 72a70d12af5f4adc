// The names the recorder shows for input sources: a source whose name, as
// the sound layer reports it, begins with one of these keys (case-sensitive)
// gets the Chinese label; any other keeps its own name.
//
//   "Micro" -> "话筒录音"        "Aux"  -> "辅助设备录音"
//   "Line"  -> "线路录音"        "Wave" -> "混音录音[播放器播放声音抓起]"
//
// The sound layer reports a monitor source (what other programs play) with
// a name beginning "Wave Out Mix".
#ifndef VEXA_CAPTURE_SOURCE_NAMES_H
#define VEXA_CAPTURE_SOURCE_NAMES_H

#include <string>

namespace vexa::capture {

std::string source_label(const std::string& reported_name);

}  // namespace vexa::capture

#endif

/*
 * Maps a reported source name to the recorder's label by prefix, testing the keys in order, and
 * returns other names unchanged.
 */
#include "source_names.h"

namespace vexa::capture {

std::string source_label(const std::string& reported_name) {
    auto begins = [&](const char* key) { return reported_name.rfind(key, 0) == 0; };
    if (begins("Micro")) return "话筒录音";
    if (begins("Aux")) return "辅助设备录音";
    if (begins("Line")) return "线路录音";
    if (begins("Wave")) return "混音录音[播放器播放声音抓起]";
    return reported_name;
}

}  // namespace vexa::capture

/*
 * Checks that source_label turns four known reported source names into their shown Chinese labels
 * and returns any other tested name, including a case variant and the empty string, unchanged.
 */
#include "source_names.h"

#include <gtest/gtest.h>

namespace {

TEST(SourceNames, LabelTable) {
    struct Case {
        const char* reported;
        const char* shown;
    } cases[] = {
        {"Microphone", "话筒录音"},
        {"Aux In", "辅助设备录音"},
        {"Line In", "线路录音"},
        {"Wave Out Mix (Monitor of Null Output)", "混音录音[播放器播放声音抓起]"},
        {"CD Player", "CD Player"},
        {"line in", "line in"},  // the keys are case-sensitive
        {"Mic", "Mic"},
        {"", ""},
    };
    for (const Case& k : cases) EXPECT_EQ(vexa::capture::source_label(k.reported), k.shown) << k.reported;
}

}  // namespace

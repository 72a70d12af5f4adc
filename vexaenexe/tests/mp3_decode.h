// Test helper: decodes a whole MP3 stream held in memory with libmpg123 into
// interleaved 16-bit samples, with or without gapless trimming (which needs a
// LAME tag frame at the front of the stream).
#ifndef VEXAENEXE_TESTS_MP3_DECODE_H
#define VEXAENEXE_TESTS_MP3_DECODE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct DecodedAudio {
    bool ok = false;
    std::string error;
    long rate = 0;
    int channels = 0;
    std::vector<int16_t> values;  // interleaved
    std::size_t sample_frames() const { return channels > 0 ? values.size() / channels : 0; }
};

DecodedAudio decode_mp3(std::span<const unsigned char> stream, bool gapless);

#endif

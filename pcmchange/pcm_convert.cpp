// Stateless PCM conversions: 8 <-> 16 bits, mono <-> stereo, extraction of
// one channel and mixing of two buffers. Every conversion walks its buffers
// in the direction that lets src and dst be the same buffer.
#include "mix_rules.h"
#include "sample_io.h"
#include "vexapcmchange.h"

#include <cstring>

using namespace vexa::pcm;

// Converts between unsigned 8-bit and signed 16-bit samples. It returns the byte count written to
// dst, -1 for a width other than 8 or 16 or a null pointer, and 0 for empty input.
int Cvexapcmchange::pcm_bitchange(unsigned char* src, unsigned char* dst, int bytes, int from_bits,
                                  int to_bits) {
    if ((from_bits != 8 && from_bits != 16) || (to_bits != 8 && to_bits != 16)) return -1;
    if (src == nullptr || dst == nullptr) return -1;
    if (bytes <= 0) return 0;
    if (from_bits == to_bits) {
        std::memmove(dst, src, static_cast<size_t>(bytes));
        return bytes;
    }
    if (from_bits == 8) {
        // Walks backward so that, when src and dst share a buffer, byte i is read before the bytes
        // written at 2i and 2i+1 reach it.
        for (int i = bytes - 1; i >= 0; --i) store_s16(dst + 2 * i, u8_to_s16(src[i]));
        return 2 * bytes;
    }
    // An odd trailing byte is dropped: 101 bytes give 50 samples and 50 bytes. The forward walk
    // works in place because output byte i never passes input byte 2i.
    const int n = bytes / 2;
    for (int i = 0; i < n; ++i) dst[i] = s16_to_u8(load_s16(src + 2 * i));
    return n;
}

int Cvexapcmchange::pcm_chchange(unsigned char* src, unsigned char* dst, int bytes, int from_ch,
                                 int to_ch, int bits) {
    if ((from_ch != 1 && from_ch != 2) || (to_ch != 1 && to_ch != 2)) return -1;
    if (src == nullptr || dst == nullptr) return -1;
    if (bytes <= 0) return 0;
    // Any bits value of 9 or more counts as 16-bit; anything below counts as one byte per sample.
    const bool wide = bits >= 9;
    if (from_ch == to_ch) {
        std::memmove(dst, src, static_cast<size_t>(bytes));
        return bytes;
    }
    if (from_ch == 1) {
        if (!wide) {
            // Walks backward for the same in-place reason, duplicating each mono byte into left
            // and right.
            for (int i = bytes - 1; i >= 0; --i) dst[2 * i] = dst[2 * i + 1] = src[i];
            return 2 * bytes;
        }
        const int n = bytes / 2;
        for (int i = n - 1; i >= 0; --i) {
            const int v = load_s16(src + 2 * i);
            store_s16(dst + 4 * i, v);
            store_s16(dst + 4 * i + 2, v);
        }
        // For example, 10 mono bytes are 5 samples, which give 20 stereo bytes.
        return 4 * n;
    }
    if (!wide) {
        const int pairs = bytes / 2;
        for (int i = 0; i < pairs; ++i) dst[i] = mix8(src[2 * i], src[2 * i + 1]);
        return pairs;
    }
    // An incomplete trailing frame is ignored: 10 bytes give 2 pairs and 4 bytes.
    const int pairs = bytes / 4;
    for (int i = 0; i < pairs; ++i)
        store_s16(dst + 2 * i, mix16(load_s16(src + 4 * i), load_s16(src + 4 * i + 2)));
    return 2 * pairs;
}

// Copies one channel out of an interleaved buffer and returns the bytes written, or -1 for a bad
// channel index or null pointer.
int Cvexapcmchange::pcm_getch(unsigned char* src, unsigned char* dst, int bytes, int channels,
                              int channel, int bits) {
    if (channels <= 0 || channel < 0 || channel >= channels) return -1;
    if (src == nullptr || dst == nullptr) return -1;
    if (bytes <= 0) return 0;
    if (bits <= 9) {
        const int frames = bytes / channels;
        // For example, with 3 channels, channel 1 and 10 bytes, bytes 1, 4 and 7 form 3 frames.
        for (int k = 0; k < frames; ++k) dst[k] = src[channel + k * channels];
        return frames;
    }
    const int frames = bytes / 2 / channels;
    for (int k = 0; k < frames; ++k) {
        // Each sample's two bytes are copied without decoding, so their order is kept.
        const unsigned char* p = src + 2 * (channel + k * channels);
        dst[2 * k] = p[0];
        dst[2 * k + 1] = p[1];
    }
    return 2 * frames;
}

// Mixes b into a in place; the result overwrites a, and the return value is the bytes processed.
int Cvexapcmchange::pcm_combine(unsigned char* a, unsigned char* b, int bytes, int bits) {
    if (bits != 8 && bits != 16) return -1;
    if (a == nullptr || b == nullptr) return -1;
    if (bytes <= 0) return 0;
    if (bits == 8) {
        for (int i = 0; i < bytes; ++i) a[i] = mix8(a[i], b[i]);
        return bytes;
    }
    const int n = bytes / 2;
    for (int i = 0; i < n; ++i) store_s16(a + 2 * i, mix16(load_s16(a + 2 * i), load_s16(b + 2 * i)));
    return 2 * n;
}

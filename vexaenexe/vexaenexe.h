/* vexaenexe: the MP3 encoder library of the audio EXE writer, over LAME. It
 * owns one process-wide MPEG audio Layer III encoder and hands its output
 * back as whole frames only.
 *
 * Conventions for every call:
 *   - PCM is signed 16-bit, native byte order, interleaved by channel
 *     (left first). A "value" is one 16-bit sample of one channel, so a
 *     stereo block of N values holds N / 2 sample frames.
 *   - Rates are in Hz, bitrates in kbit/s, buffer sizes in bytes.
 *   - Every `out` buffer must hold VEXAENEXE_MAX_OUTPUT bytes; a call never
 *     writes more, and what it writes is whole MP3 frames (the first byte of
 *     a non-empty output is the 0xFF frame sync). The frames are exactly the
 *     bytes LAME produced, only regrouped at frame boundaries.
 *   - Returns: 0 or a byte count on success, a negative VEXAENEXE_ERR_* code
 *     on failure.
 *
 * Sequence: one wave_enmp3init_* call; any number of wave_enmp3code calls;
 * wave_enmp3end repeated until it returns 0 (without it the last frames of
 * the take are never produced); then, optionally, wave_enmp3_vbrheader.
 *
 * Threading: there is one encoder per process and the library takes no
 * locks. Make all calls from one thread at a time (the recorder makes them
 * from its file-writer thread).
 *
 * The recorder loads this library with dlopen and looks the entry points up
 * by these exact names; the typedefs below are the types it casts them to.
 */
#ifndef VEXAENEXE_H
#define VEXAENEXE_H

#include <stdint.h>

#if defined(VEXAENEXE_BUILDING)
#define VEXAENEXE_API __attribute__((visibility("default")))
#else
#define VEXAENEXE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Largest byte count any call writes to `out`. */
#define VEXAENEXE_MAX_OUTPUT 4096

#define VEXAENEXE_ERR_ARGUMENT (-1)  /* null pointer, negative count, value out of range */
#define VEXAENEXE_ERR_NOT_OPEN (-2)  /* no encoder open, or its input has already ended */
#define VEXAENEXE_ERR_ENCODER  (-3)  /* LAME failed, or would not encode the settings as asked */
#define VEXAENEXE_ERR_MEMORY   (-4)  /* out of memory */

/* Opens the encoder (closing an earlier one first, even when this call
 * fails).
 *   frame_values: set to the values one MP3 frame takes, all channels counted:
 *                 1152 x channels at 32000, 44100 and 48000 Hz (MPEG-1),
 *                 576 x channels at 8000..24000 Hz (MPEG-2 and 2.5).
 *   reserved:     set to 0.
 *   sample_rate:  one of 8000, 11025, 12000, 16000, 22050, 24000, 32000,
 *                 44100, 48000; the stream has the same rate (no resampling).
 *   channels:     1 or 2.
 *   mode:         0 = LAME's default (joint stereo for 2 channels, mono for
 *                 1); 1 = plain left/right stereo; 2 = joint stereo (both need
 *                 2 channels); 3 = mono (2 channels are mixed down).
 *   bitrate_kbps:
 *     _new  constant bitrate; must be one of the bitrates of the rate's MPEG
 *           version (32..320 for MPEG-1, 8..160 for MPEG-2 and 2.5).
 *     _abr  average bitrate, 8..320 (MPEG-2/2.5: 8..160).
 *     _vbr  variable bitrate, 8..320: chooses the VBR quality level (LAME's
 *           -V 0..9) whose typical 44.1 kHz stereo average is nearest: 245 V0,
 *           225 V1, 190 V2, 175 V3, 165 V4, 130 V5, 115 V6, 100 V7, 85 V8,
 *           65 V9 (so 96 -> V7, 128 -> V5, 256 -> V0).
 * Returns 0, or a negative code. */
VEXAENEXE_API int32_t wave_enmp3init_new(int32_t* frame_values, int32_t* reserved,
                                         int32_t sample_rate, int32_t bitrate_kbps,
                                         int32_t channels, int32_t mode);
VEXAENEXE_API int32_t wave_enmp3init_abr(int32_t* frame_values, int32_t* reserved,
                                         int32_t sample_rate, int32_t bitrate_kbps,
                                         int32_t channels, int32_t mode);
VEXAENEXE_API int32_t wave_enmp3init_vbr(int32_t* frame_values, int32_t* reserved,
                                         int32_t sample_rate, int32_t bitrate_kbps,
                                         int32_t channels, int32_t mode);

/* Encodes `value_count` values (any count, whole frames or not; in stereo a
 * lone last value waits for its partner in the next call) and writes up to
 * VEXAENEXE_MAX_OUTPUT bytes of whole frames to `out`. What is not ready, or
 * does not fit, is kept for later calls; a call with value_count 0 (samples
 * may then be null) only hands out kept frames. Returns the byte count, 0
 * when no whole frame is ready, or a negative code. */
VEXAENEXE_API int32_t wave_enmp3code(const int16_t* samples, int32_t value_count,
                                     unsigned char* out);

/* Ends the input: the first call encodes everything kept (a lone stereo
 * value with a silent partner) and flushes LAME. Each call writes up to
 * VEXAENEXE_MAX_OUTPUT bytes of the remaining whole frames; call it until it
 * returns 0, which closes the encoder. Returns a negative code when no
 * encoder is open. */
VEXAENEXE_API int32_t wave_enmp3end(unsigned char* out);

/* After wave_enmp3end returned 0, and until the next init: copies the
 * Xing/Info tag frame LAME made for the whole stream (frame count, byte
 * count, seek table, encoder delay and padding) to `out`, for a caller that
 * puts it in front of the audio frames. The stream itself never contains
 * it. Returns its length; 0 when there is none (LAME makes none for frames
 * too small to hold it) or the stream has not ended; VEXAENEXE_ERR_ARGUMENT
 * when `out` is null or `size` smaller than the tag. */
VEXAENEXE_API int32_t wave_enmp3_vbrheader(unsigned char* out, int32_t size);

typedef int32_t (*wave_enmp3init_fn)(int32_t* frame_values, int32_t* reserved,
                                     int32_t sample_rate, int32_t bitrate_kbps,
                                     int32_t channels, int32_t mode);
typedef int32_t (*wave_enmp3code_fn)(const int16_t* samples, int32_t value_count,
                                     unsigned char* out);
typedef int32_t (*wave_enmp3end_fn)(unsigned char* out);
typedef int32_t (*wave_enmp3_vbrheader_fn)(unsigned char* out, int32_t size);

#ifdef __cplusplus
}
#endif

#endif

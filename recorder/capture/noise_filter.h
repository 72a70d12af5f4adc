// The noise filter during recording: the library's low-pass at g_lowPassCut
// and high-pass at g_highPassCut (resonance 0.8) on every captured buffer
// while g_filterOn is set. g_pcm is the program's one library object.
#ifndef VEXA_CAPTURE_NOISE_FILTER_H
#define VEXA_CAPTURE_NOISE_FILTER_H

#include "vexapcmchange.h"

namespace vexa::capture {

// The library object of the process. Its filters are set up by the window
// thread before capture starts and run on the sound thread afterwards.
extern Cvexapcmchange g_pcm;

// Designs both filters from the session (rate, channels, cut-offs) and
// restarts them from silence. Called when a capture session opens, before
// the device starts, so the set-up is complete before the first buffer is
// filtered.
void setup_noise_filter();

// Low-pass, then high-pass, in place, on a buffer of the session format.
// Runs on the sound thread; allocates nothing.
void filter_buffer(unsigned char* data, int bytes);

}  // namespace vexa::capture

#endif

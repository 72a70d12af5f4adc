/* libvexaplay: hands out the player stub, the program at the front of every
 * audio EXE file, built into this library. The recorder copies the stub in
 * pieces of at most VEXAPLAY_PIECE_BYTES bytes (piece 1..VEXAPLAY_PIECES,
 * laid end to end they are the whole stub), then appends the header and the
 * audio. Sizes are bytes. The functions keep no state and may be called
 * from any thread. */
#ifndef VEXAPLAY_H
#define VEXAPLAY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXAPLAY_API __attribute__((visibility("default")))

/* The stub always fits in this many pieces of this many bytes; the build
 * fails otherwise. */
#define VEXAPLAY_PIECES 7
#define VEXAPLAY_PIECE_BYTES 82020

/* Copies piece `piece` (1..VEXAPLAY_PIECES), bytes
 * [(piece-1)*VEXAPLAY_PIECE_BYTES, min(piece*VEXAPLAY_PIECE_BYTES, S)) of the
 * stub of S bytes, into `buffer`, which must hold VEXAPLAY_PIECE_BYTES.
 * Returns the count copied: 0 for a piece past the end of the stub, a piece
 * number outside 1..VEXAPLAY_PIECES or a null buffer. */
VEXAPLAY_API int32_t vexa_getexedata(int32_t piece, unsigned char* buffer);

/* Copies the whole stub (S bytes) into `buffer` when `size` >= S and
 * returns S; otherwise copies nothing and returns -S (also for a null
 * buffer), so a caller can ask for the size with (NULL, 0). */
VEXAPLAY_API int32_t vexa_writeexedata(unsigned char* buffer, int32_t size);

/* Writes the stub alone to `path` as an executable file (mode 0755): a
 * player that says it carries no recording. Written to a temporary name
 * beside `path` and renamed, so `path` is never left half-written. Returns
 * 0 on success, -1 on failure (null path included). */
VEXAPLAY_API int32_t vexa_writeexefile(const char* path);

#ifdef __cplusplus
}
#endif

#endif

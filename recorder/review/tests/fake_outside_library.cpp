// A stand-in for the encoder or player-stub library with a chosen set of
// entry points, for testing the binding: each FAKE_* macro defined adds
// that entry point. The entry points do nothing useful.
#include <cstdint>

extern "C" {
#ifdef FAKE_INIT_NEW
__attribute__((visibility("default"))) int32_t wave_enmp3init_new(int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t) { return 0; }
#endif
#ifdef FAKE_INIT_ABR
__attribute__((visibility("default"))) int32_t wave_enmp3init_abr(int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t) { return 0; }
#endif
#ifdef FAKE_INIT_VBR
__attribute__((visibility("default"))) int32_t wave_enmp3init_vbr(int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t) { return 0; }
#endif
#ifdef FAKE_CODE
__attribute__((visibility("default"))) int32_t wave_enmp3code(const int16_t*, int32_t, unsigned char*) { return 0; }
#endif
#ifdef FAKE_END
__attribute__((visibility("default"))) int32_t wave_enmp3end(unsigned char*) { return 0; }
#endif
#ifdef FAKE_VBR_HEADER
__attribute__((visibility("default"))) int32_t wave_enmp3_vbrheader(unsigned char*, int32_t) { return 0; }
#endif
#ifdef FAKE_WRITE_DATA
__attribute__((visibility("default"))) int32_t vexa_writeexedata(unsigned char*, int32_t) { return 0; }
#endif
#ifdef FAKE_WRITE_FILE
__attribute__((visibility("default"))) int32_t vexa_writeexefile(const char*) { return 0; }
#endif
#ifdef FAKE_GET_PIECE
__attribute__((visibility("default"))) int32_t vexa_getexedata(int32_t piece, unsigned char* buffer) {
    buffer[0] = static_cast<unsigned char>(piece);
    return 1;
}
#endif
}

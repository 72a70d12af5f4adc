// The checksum of an audio EXE file's stub and of its audio bytes:
// CRC-32/MPEG-2 (polynomial 0x04C11DB7, most significant bit first,
// register starting at 0xFFFFFFFF, no reflection, no final XOR). Streaming:
// feeding the bytes in any pieces gives the value of one pass.
#ifndef VEXA_REVIEW_EXE_CRC_H
#define VEXA_REVIEW_EXE_CRC_H

#include <cstddef>
#include <cstdint>

namespace vexa::exe {

// Persist in saved audio EXE files (the stored checksums depend on them):
// never change.
inline constexpr uint32_t kCrcPolynomial = 0x04C11DB7u;
inline constexpr uint32_t kCrcInitial = 0xFFFFFFFFu;

class Crc32Mpeg2 {
public:
    // Back to the initial register, 0xFFFFFFFF.
    void reset() { register_ = kCrcInitial; }

    // Feeds n bytes and returns the register. n <= 0 (or a null pointer)
    // feeds nothing and returns the register unchanged. Runs eight bytes a
    // step from precomputed tables; any alignment.
    uint32_t update(const uint8_t* bytes, ptrdiff_t n);

    uint32_t value() const { return register_; }

private:
    uint32_t register_ = kCrcInitial;
};

}  // namespace vexa::exe

#endif

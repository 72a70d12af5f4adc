#include "exe_crc.h"

#include <array>

namespace vexa::exe {
namespace {

// tables[0][b]: the register change for the byte b at the top of the
// register; tables[k][b]: the same followed by k zero bytes, so eight bytes
// can be folded in at once (slicing-by-8).
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = b << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ kCrcPolynomial : r << 1;
        t[0][b] = r;
    }
    for (size_t k = 1; k < t.size(); ++k)
        for (uint32_t b = 0; b < 256; ++b)
            t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
    return t;
}

constexpr Tables kTables = make_tables();

inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

uint32_t Crc32Mpeg2::update(const uint8_t* bytes, ptrdiff_t n) {
    if (bytes == nullptr || n <= 0)
        return register_;
    const auto& t = kTables;
    uint32_t r = register_;
    const uint8_t* p = bytes;
    ptrdiff_t left = n;
    while (left >= 8) {
        const uint32_t hi = r ^ load_be32(p);
        const uint32_t lo = load_be32(p + 4);
        r = t[7][hi >> 24] ^ t[6][(hi >> 16) & 0xFF] ^ t[5][(hi >> 8) & 0xFF] ^ t[4][hi & 0xFF] ^
            t[3][lo >> 24] ^ t[2][(lo >> 16) & 0xFF] ^ t[1][(lo >> 8) & 0xFF] ^ t[0][lo & 0xFF];
        p += 8;
        left -= 8;
    }
    while (left-- > 0)
        r = (r << 8) ^ t[0][(r >> 24) ^ *p++];
    register_ = r;
    return r;
}

}  // namespace vexa::exe

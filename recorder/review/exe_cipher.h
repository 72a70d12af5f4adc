// The cipher over the 320-byte header of an audio EXE file: single DES in
// ECB mode, each 8-byte block on its own (the block's first byte is its most
// significant), applied in three independent passes with three fixed keys.
// The key schedule is built on every call; nothing here keeps state.
#ifndef VEXA_REVIEW_EXE_CIPHER_H
#define VEXA_REVIEW_EXE_CIPHER_H

#include <array>
#include <cstdint>

namespace vexa::exe {

using DesKey = std::array<uint8_t, 8>;

// The three header keys, in the order encipher_header applies them. Parity
// bits are ignored. Persist in saved audio EXE files: never change.
inline constexpr DesKey kHeaderKey1{'T', 'q', '8', '=', 'x', 'L', '2', '%'};
inline constexpr DesKey kHeaderKey2{'m', '4', '#', 'V', 'r', '7', '!', 'k'};
inline constexpr DesKey kHeaderKey3{'B', '1', '$', 'n', '+', 'P', 'y', '3'};

inline constexpr int kDesBlockSize = 8;

// Enciphers (or deciphers) `block_count` 8-byte blocks of `buffer` in place
// with DES under `key`. Returns 0 and touches nothing when `buffer` or `key`
// is null or `block_count` < 1; otherwise returns 1. Weak keys are used as
// they are (DES under a weak key is still DES), never refused.
int encipher_blocks(const uint8_t key[8], uint8_t* buffer, int block_count);
int decipher_blocks(const uint8_t key[8], uint8_t* buffer, int block_count);

// True when the DES library accepts `key` without calling it weak; the
// three header keys must be (the tests assert it).
bool is_strong_key(const uint8_t key[8]);

// All 40 blocks of a 320-byte header: enciphered with key 1, then the result
// with key 2, then with key 3. decipher_header undoes it (key 3, 2, 1).
void encipher_header(uint8_t* header320);
void decipher_header(uint8_t* header320);

}  // namespace vexa::exe

#endif

#include "exe_cipher.h"

#include <nettle/des.h>

#include <cstring>

namespace vexa::exe {
namespace {

constexpr int kHeaderBlocks = 320 / kDesBlockSize;

// The schedule of `key` with its parity bits set as DES wants them; the
// parity bits carry no key material, so this changes no result. nettle
// builds the schedule for weak keys too and merely reports them, so the
// return value is deliberately not a reason to skip the data.
des_ctx schedule(const uint8_t key[8]) {
    uint8_t fixed[DES_KEY_SIZE];
    des_fix_parity(DES_KEY_SIZE, fixed, key);
    des_ctx ctx;
    (void)des_set_key(&ctx, fixed);
    return ctx;
}

template <typename Direction>
int run_blocks(const uint8_t key[8], uint8_t* buffer, int block_count, Direction direction) {
    if (key == nullptr || buffer == nullptr || block_count < 1)
        return 0;
    const des_ctx ctx = schedule(key);
    const size_t bytes = static_cast<size_t>(block_count) * DES_BLOCK_SIZE;
    direction(&ctx, bytes, buffer, buffer);
    return 1;
}

}  // namespace

int encipher_blocks(const uint8_t key[8], uint8_t* buffer, int block_count) {
    return run_blocks(key, buffer, block_count, des_encrypt);
}

int decipher_blocks(const uint8_t key[8], uint8_t* buffer, int block_count) {
    return run_blocks(key, buffer, block_count, des_decrypt);
}

bool is_strong_key(const uint8_t key[8]) {
    uint8_t fixed[DES_KEY_SIZE];
    des_fix_parity(DES_KEY_SIZE, fixed, key);
    des_ctx ctx;
    return des_set_key(&ctx, fixed) == 1;
}

void encipher_header(uint8_t* header320) {
    encipher_blocks(kHeaderKey1.data(), header320, kHeaderBlocks);
    encipher_blocks(kHeaderKey2.data(), header320, kHeaderBlocks);
    encipher_blocks(kHeaderKey3.data(), header320, kHeaderBlocks);
}

void decipher_header(uint8_t* header320) {
    decipher_blocks(kHeaderKey3.data(), header320, kHeaderBlocks);
    decipher_blocks(kHeaderKey2.data(), header320, kHeaderBlocks);
    decipher_blocks(kHeaderKey1.data(), header320, kHeaderBlocks);
}

}  // namespace vexa::exe

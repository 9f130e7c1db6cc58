/*
 * Computes a SHA-256 digest over bytes that arrive in pieces of any size. The context carries
 * everything between calls: the running state, the block being filled and the total byte count.
 * Begin must come first, then the adds, then one end, which sends its padding through the same add
 * and so leaves the context spent until another begin.
 */
#include "sha256.h"

#include <string.h>

static const uint32_t linux_sha256_rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// bits must be 1 to 31, since a shift by 32 is undefined; the callers pass constants from 2 to 25.
static uint32_t linux_rotate_right(uint32_t value, int bits) {
  return (value >> bits) | (value << (32 - bits));
}

static void linux_sha256_block(uint32_t state[8], const uint8_t block[64]) {
  uint32_t schedule[64];
  for (int i = 0; i < 16; i++) {
    // Words are read big-endian on any host. The casts come before the shifts because a byte would
    // otherwise promote to a signed int.
    schedule[i] = (static_cast<uint32_t>(block[i * 4]) << 24) |
                  (static_cast<uint32_t>(block[i * 4 + 1]) << 16) |
                  (static_cast<uint32_t>(block[i * 4 + 2]) << 8) |
                  static_cast<uint32_t>(block[i * 4 + 3]);
  }
  for (int i = 16; i < 64; i++) {
    uint32_t low = linux_rotate_right(schedule[i - 15], 7) ^
                   linux_rotate_right(schedule[i - 15], 18) ^ (schedule[i - 15] >> 3);
    uint32_t high = linux_rotate_right(schedule[i - 2], 17) ^
                    linux_rotate_right(schedule[i - 2], 19) ^ (schedule[i - 2] >> 10);
    schedule[i] = schedule[i - 16] + low + schedule[i - 7] + high;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; i++) {
    uint32_t sum1 = linux_rotate_right(e, 6) ^ linux_rotate_right(e, 11) ^ linux_rotate_right(e, 25);
    uint32_t choice = (e & f) ^ (~e & g);
    uint32_t first = h + sum1 + choice + linux_sha256_rounds[i] + schedule[i];
    uint32_t sum0 = linux_rotate_right(a, 2) ^ linux_rotate_right(a, 13) ^ linux_rotate_right(a, 22);
    uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    uint32_t second = sum0 + majority;
    // The registers move from h down to a, so each is copied before it is overwritten, and e uses
    // d before d changes.
    h = g;
    g = f;
    f = e;
    e = d + first;
    d = c;
    c = b;
    b = a;
    a = first + second;
  }
  // Adding to the old state, modulo 2^32, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void linux_sha256_begin(linux_sha256_context* context) {
  static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(context->state, initial, sizeof(initial));
  context->filled = 0;
  context->total = 0;
}

// Between calls filled stays below 64, so each pass takes at least one byte. With 60 bytes held,
// adding 10 takes 4, compresses the block, then keeps 6.
void linux_sha256_add(linux_sha256_context* context, const uint8_t* data, size_t bytes) {
  context->total += bytes;
  while (bytes > 0) {
    size_t take = 64 - context->filled;
    if (take > bytes) take = bytes;
    memcpy(context->block + context->filled, data, take);
    context->filled += take;
    data += take;
    bytes -= take;
    if (context->filled == 64) {
      linux_sha256_block(context->state, context->block);
      context->filled = 0;
    }
  }
}

void linux_sha256_end(linux_sha256_context* context, uint8_t digest[LINUX_SHA256_BYTES]) {
  // The 0x80 marker and the message length in bits close the message in one
  // or two final blocks.
  uint64_t bits = context->total * 8;
  static const uint8_t marker = 0x80;
  static const uint8_t zeros[64] = {0};
  // bits is already computed, as these adds raise total too.
  linux_sha256_add(context, &marker, 1);
  // Zeros run up to offset 56, leaving 8 bytes for the length. A 3-byte message has filled 4 and
  // pad 52; a 56-byte one has filled 57 and pad 63, spilling into a second block.
  size_t pad = context->filled <= 56 ? 56 - context->filled : 120 - context->filled;
  linux_sha256_add(context, zeros, pad);
  uint8_t length[8];
  for (int i = 0; i < 8; i++) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // This completes the block, so the state is final before it is read below.
  linux_sha256_add(context, length, 8);
  for (int i = 0; i < 8; i++) {
    digest[i * 4] = static_cast<uint8_t>(context->state[i] >> 24);
    digest[i * 4 + 1] = static_cast<uint8_t>(context->state[i] >> 16);
    digest[i * 4 + 2] = static_cast<uint8_t>(context->state[i] >> 8);
    digest[i * 4 + 3] = static_cast<uint8_t>(context->state[i]);
  }
}

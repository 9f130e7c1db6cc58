// SHA-256 (FIPS 180-4), which the layer uses to turn a job name of any length
// into a socket name of fixed length that no other name shares.
#ifndef CORVANE_POSIX_SHA256_H
#define CORVANE_POSIX_SHA256_H

#include <stddef.h>
#include <stdint.h>

constexpr size_t POSIX_SHA256_BYTES = 32;

// A digest is taken over pieces: begin, add each piece, end.
struct posix_sha256_context {
  uint32_t state[8];
  uint8_t block[64];
  size_t filled;
  uint64_t total;
};

void posix_sha256_begin(posix_sha256_context* context);
void posix_sha256_add(posix_sha256_context* context, const uint8_t* data, size_t bytes);
void posix_sha256_end(posix_sha256_context* context, uint8_t digest[POSIX_SHA256_BYTES]);

#endif

// SHA-256 (FIPS 180-4), which turns a job name of any length into a socket
// file name of fixed length that no other name shares.
#ifndef CORVANE_SYS_LINUX_SHA256_H
#define CORVANE_SYS_LINUX_SHA256_H

#include <stddef.h>
#include <stdint.h>

constexpr size_t LINUX_SHA256_BYTES = 32;

// A digest is taken over pieces: begin, add each piece, end.
struct linux_sha256_context {
  uint32_t state[8];
  uint8_t block[64];
  size_t filled;
  uint64_t total;
};

void linux_sha256_begin(linux_sha256_context* context);
void linux_sha256_add(linux_sha256_context* context, const uint8_t* data, size_t bytes);
void linux_sha256_end(linux_sha256_context* context, uint8_t digest[LINUX_SHA256_BYTES]);

#endif

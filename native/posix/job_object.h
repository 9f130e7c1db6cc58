// Named jobs of the layer. A job is a listening AF_UNIX SOCK_SEQPACKET socket
// bound to a name in the abstract namespace, which the kernel drops with the
// socket's last descriptor, as Windows drops a named object with its last
// handle. The routines here are the pure ones: how a job name and a user
// become that socket name.
#ifndef CORVANE_POSIX_JOB_OBJECT_H
#define CORVANE_POSIX_JOB_OBJECT_H

#include <stddef.h>
#include <stdint.h>

// The room of sockaddr_un's sun_path: a NUL byte, then at most 107 bytes of an
// abstract name.
constexpr size_t POSIX_JOB_ADDRESS_BYTES = 108;

constexpr size_t POSIX_SHA256_BYTES = 32;

// Writes the abstract socket name of the job called name (UTF-8, name_bytes
// long) for the user uid into path, which has POSIX_JOB_ADDRESS_BYTES of room,
// and returns how many bytes of path it used, the leading NUL included. A name
// that fits is used as it stands; a longer one is replaced by its SHA-256, so
// that two long names never share a job by sharing a prefix.
size_t posix_job_address(const char* name, size_t name_bytes, uint32_t uid, char* path);

void posix_sha256(const uint8_t* data, size_t bytes, uint8_t digest[POSIX_SHA256_BYTES]);

#endif

// A job's name as users write it, "Local\" and "Global\" included, and the
// digest of its exact UTF-16 units that names the job's socket file.
#ifndef CORVANE_SYS_LINUX_JOB_NAME_H
#define CORVANE_SYS_LINUX_JOB_NAME_H

#include <stddef.h>

#include "../../sys.h"
#include "sha256.h"

enum linux_job_namespace {
  // "x" and "Local\x": the caller's session.
  LINUX_JOB_NAMESPACE_LOCAL = 1,
  // "Global\x": the namespace that Windows shares between sessions.
  LINUX_JOB_NAMESPACE_GLOBAL = 2
};

// The file name of a job's socket: its digest in hexadecimal.
constexpr size_t LINUX_JOB_KEY_CHARS = 2 * LINUX_SHA256_BYTES;

// Reads "Local\" and "Global\" selectors, which may repeat ("Global\" stays
// chosen once named); gives the namespace and where the job's own name starts.
// Refused: a backslash after anything else (SYS_ENOENT), an empty component
// (SYS_EIO, EINVAL), a selector named alone (SYS_EIO, EPROTOTYPE).
sys_error linux_job_name_parse(sys_text name, linux_job_namespace* space, size_t* start);

// The lower-case hexadecimal SHA-256 of the namespace byte followed by the
// units, little-endian; key has LINUX_JOB_KEY_CHARS + 1 bytes of room.
void linux_job_key(linux_job_namespace space, const char16_t* units, size_t count, char* key);

// linux_job_name_parse, then linux_job_key of the job's own name.
sys_error linux_job_name_key(sys_text name, char* key);

#endif

// The identity of an open object from one fstat, with the time conversion
// exposed for its unit test.
#ifndef CORVANE_SYS_LINUX_IDENTITY_H
#define CORVANE_SYS_LINUX_IDENTITY_H

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include "../sys.h"

// Nanoseconds since 1970 in whole 100 ns, modulo 2^64, for a Linux time.
uint64_t linux_identity_mtime(struct timespec time);

// The kernel's own 32-bit encoding of a device number (new_encode_dev).
uint64_t linux_identity_dev(uint32_t major_number, uint32_t minor_number);

// The kind of an object of the given mode.
sys_entry_kind linux_kind_of(mode_t mode);

#endif

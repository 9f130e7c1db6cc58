// The identity of an open file-system handle, read once per decision.
#ifndef CORVANE_FS_IDENTITY_H
#define CORVANE_FS_IDENTITY_H

#include <stddef.h>
#include <stdint.h>

#include "../sys/sys.h"

constexpr size_t FORMAT_U64_BYTES = 32;

// Reads the identity of an open handle. A link (on Windows any reparse point)
// is never taken for what it points to: its identity is refused as an error
// with the code "EIO".
sys_error take_snapshot(sys_file* file, sys_identity* snapshot);

// The decimal text of value, written into the caller's FORMAT_U64_BYTES buffer.
char* format_u64(uint64_t value, char* buffer);

// True when after shows the same object, unchanged, with exactly one link.
bool snapshot_unchanged(const sys_identity* before, const sys_identity* after);

#endif

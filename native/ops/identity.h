// The identity of an open file-system handle, read once per decision.
#ifndef CORVANE_OPS_IDENTITY_H
#define CORVANE_OPS_IDENTITY_H

#include <stddef.h>
#include <stdint.h>

#include "../sys/sys.h"
#include "outcome.h"

constexpr size_t FORMAT_U64_BYTES = 32;

// Reads the identity of an open handle. A link (on Windows any reparse point)
// is never taken for what it points to: its identity is refused as an error
// with the code "EIO".
sys_error take_snapshot(sys_file* file, sys_identity* snapshot);

// stat: the identity of an open handle, a link refused.
op_outcome ops_stat(sys_file* file, sys_identity* snapshot);

// The decimal text of value, written into the caller's FORMAT_U64_BYTES buffer.
char* format_u64(uint64_t value, char* buffer);

// The same digits written backwards so that they end just before end, with
// no NUL, for text built in place; returns where they start. At most 20.
char* format_u64_before(uint64_t value, char* end);

// True when after shows the same object, unchanged, with exactly one link.
bool snapshot_unchanged(const sys_identity* before, const sys_identity* after);

// The longest decimal text of a 64-bit value: no longer text can match one.
constexpr size_t IDENTITY_DIGITS = 20;

// One property of the caller's identity object, read once: its text when
// that is at most IDENTITY_DIGITS units (longer never matches), or why it
// could not be read, which is the call's outcome if the comparison comes to
// this property.
struct identity_field {
  outcome_id failure;
  bool too_long;
  uint32_t count;
  char16_t units[IDENTITY_DIGITS];
};

enum identity_property : int32_t {
  IDENTITY_DEV = 0,
  IDENTITY_INO = 1,
  IDENTITY_SIZE = 2,
  IDENTITY_MTIME = 3,
  IDENTITY_PROPERTIES = 4,
};

// The caller's identity object. Queued, the JavaScript thread reads it whole
// before the rule runs (a directory's "dev" and "ino" only, as nothing else
// of it is compared). Right away, read is set instead, and each property is
// read only when the comparison comes to it, as the synchronous form always
// has: read gives false when reading threw, and that exception is the call's
// error.
struct caller_identity {
  bool is_object;
  identity_field fields[IDENTITY_PROPERTIES];
  bool (*read)(void* context, identity_property property, identity_field* field);
  void* context;
};

// The one comparison of a caller's identity with a live one: OUTCOME_OK when
// it names the live object (a directory by dev and ino; anything else also by
// size and mtime, with exactly one link), OUTCOME_ENTRY_CHANGED when it does
// not, or the failure of the first property the comparison needed and could
// not read. The text is compared unit for unit with the decimal rendering,
// never parsed, so "01", "+1" or " 1" never match.
outcome_id identity_compare(const caller_identity* identity, const sys_identity* live,
                            bool is_directory);

// The same for an entry removed as itself, whatever its link count: dev and
// ino, and for a regular file also size and mtime.
outcome_id identity_compare_as_itself(const caller_identity* identity, const sys_identity* live);

#endif

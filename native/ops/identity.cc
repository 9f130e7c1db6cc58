#include "identity.h"

char* format_u64_before(uint64_t value, char* end) {
  // The text of "%llu" without the formatted-output machinery, which a stat
  // would run six times: digits from the least significant, backwards.
  char* at = end;
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return at;
}

char* format_u64(uint64_t value, char* buffer) {
  char digits[FORMAT_U64_BYTES];
  char* end = digits + sizeof(digits);
  const char* start = format_u64_before(value, end);
  size_t count = static_cast<size_t>(end - start);
  for (size_t at = 0; at < count; at++) buffer[at] = start[at];
  buffer[count] = '\0';
  return buffer;
}

sys_error take_snapshot(sys_file* file, sys_identity* snapshot) {
  sys_error error = sys_identify(file, snapshot);
  if (sys_failed(error)) return error;
  // Every link is refused, whatever it points to: the object is not known to
  // be anything this module may act on.
  if (snapshot->kind == SYS_ENTRY_LINK) return sys_error{SYS_EIO, 0};
  return SYS_SUCCESS;
}

op_outcome ops_stat(sys_file* file, sys_identity* snapshot) {
  sys_error error = take_snapshot(file, snapshot);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_INSPECT, error);
  return OP_SUCCEEDED;
}

bool snapshot_unchanged(const sys_identity* before, const sys_identity* after) {
  return after->dev == before->dev && after->ino == before->ino && after->size == before->size &&
         after->mtime == before->mtime && after->nlink == 1;
}

// OUTCOME_OK when the property is the decimal text of value.
static outcome_id property_compare(const caller_identity* identity, identity_property property,
                                   uint64_t value) {
  identity_field read_now;
  const identity_field* field = &identity->fields[property];
  if (identity->read != NULL) {
    if (!identity->read(identity->context, property, &read_now)) {
      return OUTCOME_EXCEPTION_PENDING;
    }
    field = &read_now;
  }
  if (field->failure != OUTCOME_OK) return field->failure;
  if (field->too_long) return OUTCOME_ENTRY_CHANGED;
  char rendered[FORMAT_U64_BYTES];
  const char* digits = format_u64(value, rendered);
  size_t at = 0;
  while (at < field->count && digits[at] != '\0' &&
         field->units[at] == static_cast<char16_t>(digits[at])) {
    at++;
  }
  return at == field->count && digits[at] == '\0' ? OUTCOME_OK : OUTCOME_ENTRY_CHANGED;
}

// A directory's size, time and link count change with its contents and say
// nothing about its identity. The properties are taken in a fixed order, and
// the first that differs decides, so a later one that could not be read does
// not matter then.
outcome_id identity_compare_as_itself(const caller_identity* identity, const sys_identity* live) {
  if (!identity->is_object) return OUTCOME_ENTRY_CHANGED;
  outcome_id outcome = property_compare(identity, IDENTITY_DEV, live->dev);
  if (outcome == OUTCOME_OK) outcome = property_compare(identity, IDENTITY_INO, live->ino);
  if (outcome != OUTCOME_OK || live->kind != SYS_ENTRY_FILE) return outcome;
  outcome = property_compare(identity, IDENTITY_SIZE, live->size);
  if (outcome == OUTCOME_OK) outcome = property_compare(identity, IDENTITY_MTIME, live->mtime);
  return outcome;
}

outcome_id identity_compare(const caller_identity* identity, const sys_identity* live,
                            bool is_directory) {
  if (!identity->is_object) return OUTCOME_ENTRY_CHANGED;
  outcome_id outcome = property_compare(identity, IDENTITY_DEV, live->dev);
  if (outcome == OUTCOME_OK) outcome = property_compare(identity, IDENTITY_INO, live->ino);
  if (outcome != OUTCOME_OK || is_directory) return outcome;
  if (live->nlink != 1) return OUTCOME_ENTRY_CHANGED;
  outcome = property_compare(identity, IDENTITY_SIZE, live->size);
  if (outcome == OUTCOME_OK) outcome = property_compare(identity, IDENTITY_MTIME, live->mtime);
  return outcome;
}

// Publication and moves, guarded as a removal is: the entry replaced or moved
// is first opened as itself relative to its directory and compared with the
// caller's identity, and the system's step is confirmed against that held
// handle (sys_publish_over, sys_rename).
#include "publish.h"

#include "component.h"

// What a failed publication or move came to, where the system's step gave it.
static op_outcome naming_failure(outcome_id id, sys_error error) {
  switch (error.code) {
    case SYS_EXISTS:
      return op_outcome_of(OUTCOME_ENTRY_EXISTS);
    case SYS_CHANGED:
      return op_outcome_of(OUTCOME_ENTRY_CHANGED);
    case SYS_CROSS_DEVICE:
      return op_outcome_of(OUTCOME_CROSSES_VOLUMES);
    case SYS_MOUNT:
      return op_outcome_of(OUTCOME_ENTRY_IS_MOUNT);
    case SYS_INTO_ITSELF:
      return op_outcome_of(OUTCOME_INTO_ITSELF);
    default:
      return op_system_failure(id, error);
  }
}

// Opens name of dir as itself, a link included and never what it points to,
// to be replaced or moved, and compares it with identity; *entry is the
// caller's on success.
static op_outcome open_compared(sys_file* dir, const sys_name* name,
                                const caller_identity* identity, bool directory_allowed,
                                sys_file** entry) {
  sys_file* opened = NULL;
  sys_identity live;
  *entry = NULL;
  sys_error error = sys_open_child(dir, name, false, SYS_CHILD_REMOVE, &opened);
  if (error.code == SYS_MOUNT) return op_outcome_of(OUTCOME_ENTRY_IS_MOUNT);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_OPEN_CHILD, error);
  error = sys_identify(opened, &live);
  op_outcome outcome = OP_SUCCEEDED;
  bool is_directory = live.kind == SYS_ENTRY_DIRECTORY;
  if (sys_failed(error)) {
    outcome = op_system_failure(OUTCOME_CANNOT_OPEN_CHILD, error);
  } else if (live.kind == SYS_ENTRY_OTHER || (is_directory && !directory_allowed)) {
    outcome = op_outcome_of(OUTCOME_UNSUPPORTED_CHILD);
  } else if (!identity->is_object) {
    // Without an object there is nothing to compare, which is a mismatch.
    outcome = op_outcome_of(OUTCOME_ENTRY_CHANGED);
  } else {
    outcome = op_outcome_of(identity_compare(identity, &live, is_directory));
  }
  if (op_failed(outcome)) {
    sys_close_file(opened);
    return outcome;
  }
  *entry = opened;
  return OP_SUCCEEDED;
}

op_outcome ops_publish(sys_file* file, sys_file* dir, const sys_name* name,
                       const caller_identity* identity) {
  sys_file* target = NULL;
  if (!validate_component(name->text)) return op_outcome_of(OUTCOME_INVALID_COMPONENT);
  if (identity == NULL) {
    sys_error error = sys_publish_new(file, dir, name);
    return sys_failed(error) ? naming_failure(OUTCOME_PUBLISH_FAILED, error) : OP_SUCCEEDED;
  }
  op_outcome outcome = open_compared(dir, name, identity, false, &target);
  if (op_failed(outcome)) return outcome;
  sys_error error = sys_publish_over(file, dir, name, target);
  if (sys_failed(error)) outcome = naming_failure(OUTCOME_PUBLISH_FAILED, error);
  sys_close_file(target);
  return outcome;
}

op_outcome ops_rename(sys_file* dir, const sys_name* name, sys_file* to_dir,
                      const sys_name* to_name, const caller_identity* identity) {
  sys_file* entry = NULL;
  if (!validate_component(name->text) || !validate_component(to_name->text)) {
    return op_outcome_of(OUTCOME_INVALID_COMPONENT);
  }
  op_outcome outcome = open_compared(dir, name, identity, true, &entry);
  if (op_failed(outcome)) return outcome;
  sys_error error = sys_rename(entry, to_dir, to_name);
  if (sys_failed(error)) outcome = naming_failure(OUTCOME_RENAME_FAILED, error);
  sys_close_file(entry);
  return outcome;
}

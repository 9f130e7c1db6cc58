// The rules of opening: the final component of a root and every child are
// opened as themselves, and what is not a directory or file of the kind asked
// for is closed again and refused.
#include "open.h"

#include "component.h"
#include "identity.h"

static bool expectation_accepts(entry_expectation expectation, sys_entry_kind kind) {
  if (expectation == ENTRY_EXPECT_DIRECTORY) return kind == SYS_ENTRY_DIRECTORY;
  if (expectation == ENTRY_EXPECT_FILE) return kind == SYS_ENTRY_FILE;
  return kind == SYS_ENTRY_DIRECTORY || kind == SYS_ENTRY_FILE;
}

op_outcome ops_open_root(const sys_name* path, sys_file** file) {
  sys_file* opened = NULL;
  sys_entry_kind kind = SYS_ENTRY_OTHER;
  *file = NULL;
  sys_error error = sys_open_root(path, &opened);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_OPEN_DIRECTORY, error);
  // The final component was opened as itself, so a link there is seen here,
  // in the kind the open itself learned where it learned one.
  if (sys_failed(sys_opened_kind(opened, &kind)) || kind != SYS_ENTRY_DIRECTORY) {
    sys_close_file(opened);
    return op_outcome_of(OUTCOME_UNSAFE_DIRECTORY);
  }
  *file = opened;
  return OP_SUCCEEDED;
}

op_outcome ops_open_child(sys_file* dir, const sys_name* name, entry_expectation expectation,
                          sys_child_access access, sys_file** file) {
  sys_file* opened = NULL;
  sys_entry_kind kind = SYS_ENTRY_OTHER;
  *file = NULL;
  if (!validate_component(name->text)) return op_outcome_of(OUTCOME_INVALID_COMPONENT);
  sys_error error =
      sys_open_child(dir, name, expectation == ENTRY_EXPECT_DIRECTORY, access, &opened);
  // The root of another mount is refused as a link is.
  if (error.code == SYS_MOUNT) return op_outcome_of(OUTCOME_UNSUPPORTED_CHILD);
  // A second name of an entry (a Windows short name) would let a caller's
  // own rules about names be passed by: it is no component of that entry.
  if (error.code == SYS_ALIAS) return op_outcome_of(OUTCOME_INVALID_COMPONENT);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_OPEN_CHILD, error);
  // A look at the opened object that fails says nothing of its kind: the
  // open did not complete, with that look's error.
  error = sys_opened_kind(opened, &kind);
  if (sys_failed(error)) {
    sys_close_file(opened);
    return op_system_failure(OUTCOME_CANNOT_OPEN_CHILD, error);
  }
  if (!expectation_accepts(expectation, kind)) {
    sys_close_file(opened);
    return op_outcome_of(OUTCOME_UNSUPPORTED_CHILD);
  }
  *file = opened;
  return OP_SUCCEEDED;
}

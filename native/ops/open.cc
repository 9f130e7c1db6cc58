// The rules of opening: the final component of a root and every child are
// opened as themselves, and what is not a directory or file of the kind asked
// for is closed again and refused.
#include "open.h"

#include "component.h"
#include "identity.h"

static bool expectation_accepts(entry_expectation expectation, const sys_identity* snapshot) {
  if (expectation == ENTRY_EXPECT_DIRECTORY) return snapshot->kind == SYS_ENTRY_DIRECTORY;
  if (expectation == ENTRY_EXPECT_FILE) return snapshot->kind == SYS_ENTRY_FILE;
  return snapshot->kind == SYS_ENTRY_DIRECTORY || snapshot->kind == SYS_ENTRY_FILE;
}

op_outcome ops_open_root(const sys_name* path, sys_file** file) {
  sys_file* opened = NULL;
  sys_identity snapshot;
  *file = NULL;
  sys_error error = sys_open_root(path, &opened);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_OPEN_DIRECTORY, error);
  // The final component was opened as itself, so a link there is seen here.
  if (sys_failed(take_snapshot(opened, &snapshot)) || snapshot.kind != SYS_ENTRY_DIRECTORY) {
    sys_close_file(opened);
    return op_outcome_of(OUTCOME_UNSAFE_DIRECTORY);
  }
  *file = opened;
  return OP_SUCCEEDED;
}

op_outcome ops_open_child(sys_file* dir, const sys_name* name, entry_expectation expectation,
                          sys_child_access access, sys_file** file) {
  sys_file* opened = NULL;
  sys_identity snapshot;
  *file = NULL;
  if (!validate_component(name->text)) return op_outcome_of(OUTCOME_INVALID_COMPONENT);
  sys_error error =
      sys_open_child(dir, name, expectation == ENTRY_EXPECT_DIRECTORY, access, &opened);
  // The root of another mount is refused as a link is.
  if (error.code == SYS_MOUNT) return op_outcome_of(OUTCOME_UNSUPPORTED_CHILD);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_OPEN_CHILD, error);
  // A look at the opened object that fails says nothing of its kind: the
  // open did not complete, with that look's error.
  error = sys_identify(opened, &snapshot);
  if (sys_failed(error)) {
    sys_close_file(opened);
    return op_system_failure(OUTCOME_CANNOT_OPEN_CHILD, error);
  }
  if (!expectation_accepts(expectation, &snapshot)) {
    sys_close_file(opened);
    return op_outcome_of(OUTCOME_UNSUPPORTED_CHILD);
  }
  *file = opened;
  return OP_SUCCEEDED;
}

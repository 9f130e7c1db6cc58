#include "remove.h"

#include "open.h"

op_outcome ops_remove(sys_file* dir, const sys_name* name, bool is_directory,
                      const caller_identity* identity) {
  sys_file* child = NULL;
  sys_identity live;
  sys_error error = SYS_SUCCESS;
  op_outcome outcome = ops_open_child(
      dir, name, is_directory ? ENTRY_EXPECT_DIRECTORY : ENTRY_EXPECT_FILE, SYS_CHILD_DELETE, &child);
  if (op_failed(outcome)) return outcome;

  // Without an object there are no properties to compare, which is a mismatch
  // like any property that differs.
  if (!identity->is_object || sys_failed(take_snapshot(child, &live))) {
    outcome = op_outcome_of(OUTCOME_ENTRY_CHANGED);
    goto done;
  }
  outcome = op_outcome_of(identity_compare(identity, &live, is_directory));
  if (op_failed(outcome)) goto done;

  error = sys_delete(child);
  if (error.code == SYS_CHANGED) {
    // The name no longer led to the compared object when the deletion came.
    outcome = op_outcome_of(OUTCOME_ENTRY_CHANGED);
  } else if (sys_failed(error)) {
    outcome = op_system_failure(OUTCOME_DELETION_FAILED, error);
  }

done:
  sys_close_file(child);
  return outcome;
}

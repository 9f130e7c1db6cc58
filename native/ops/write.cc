// Making entries and writing them: each creation is one system step that
// fails on any existing name, and a write asks again until every byte is in.
#include "write.h"

#include "component.h"

static op_outcome creation_failure(outcome_id id, sys_error error) {
  if (error.code == SYS_EXISTS) return op_outcome_of(OUTCOME_ENTRY_EXISTS);
  return op_system_failure(id, error);
}

op_outcome ops_create_directory(sys_file* dir, const sys_name* name, sys_file** made) {
  *made = NULL;
  if (!validate_component(name->text)) return op_outcome_of(OUTCOME_INVALID_COMPONENT);
  sys_error error = sys_create_directory(dir, name, made);
  if (sys_failed(error)) return creation_failure(OUTCOME_CANNOT_CREATE_ENTRY, error);
  return OP_SUCCEEDED;
}

op_outcome ops_create_file(sys_file* dir, const sys_name* name, sys_file** made) {
  *made = NULL;
  if (!validate_component(name->text)) return op_outcome_of(OUTCOME_INVALID_COMPONENT);
  sys_error error = sys_create_file(dir, name, made);
  if (sys_failed(error)) return creation_failure(OUTCOME_CANNOT_CREATE_ENTRY, error);
  return OP_SUCCEEDED;
}

op_outcome ops_create_temporary(sys_file* dir, sys_file** made) {
  *made = NULL;
  sys_error error = sys_create_temporary(dir, made);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_CREATE_TEMPORARY, error);
  return OP_SUCCEEDED;
}

op_outcome ops_write(sys_file* file, uint64_t offset, const unsigned char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    size_t put = 0;
    sys_error error = sys_write_at(file, offset + done, bytes + done, count - done, &put);
    // A request that takes nothing and reports nothing would be asked again
    // forever; nothing but a full disk makes a system do that.
    if (!sys_failed(error) && put == 0) error = sys_error{SYS_NO_SPACE, 0};
    if (sys_failed(error)) return op_system_failure(OUTCOME_WRITE_FAILED, error);
    done += put;
  }
  return OP_SUCCEEDED;
}

op_outcome ops_sync(sys_file* file) {
  sys_error error = sys_sync(file);
  if (sys_failed(error)) return op_system_failure(OUTCOME_SYNC_FAILED, error);
  return OP_SUCCEEDED;
}

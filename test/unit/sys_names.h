// The opens of sys.h for a test's text: the name prepared as string reading
// prepares it, and released after the open.
#ifndef CORVANE_TEST_UNIT_SYS_NAMES_H
#define CORVANE_TEST_UNIT_SYS_NAMES_H

#include "sys/sys.h"

inline sys_error open_root_text(sys_text text, sys_file** file) {
  sys_name name;
  sys_code prepared = sys_name_prepare(text, &name);
  if (prepared != SYS_OK) return sys_error{prepared, 0};
  sys_error error = sys_open_root(&name, file);
  sys_name_release(&name);
  return error;
}

inline sys_error open_child_text(sys_file* dir, sys_text text, bool as_directory,
                                 sys_child_access access, sys_file** file) {
  sys_name name;
  sys_code prepared = sys_name_prepare(text, &name);
  if (prepared != SYS_OK) return sys_error{prepared, 0};
  sys_error error = sys_open_child(dir, &name, as_directory, access, file);
  sys_name_release(&name);
  return error;
}

#endif

// Opening a root by path and one component relative to an open directory,
// never following or accepting a link.
#ifndef CORVANE_OPS_OPEN_H
#define CORVANE_OPS_OPEN_H

#include "../sys/sys.h"
#include "outcome.h"

enum entry_expectation {
  ENTRY_EXPECT_ANY = -1,
  ENTRY_EXPECT_FILE = 0,
  ENTRY_EXPECT_DIRECTORY = 1,
};

// Opens path as a root directory; *file is the caller's on success, and
// nothing is left open otherwise.
op_outcome ops_open_root(const sys_name* path, sys_file** file);

// Opens name, one component, relative to dir without following links, and
// accepts it only if it is of the expected kind; *file as above.
op_outcome ops_open_child(sys_file* dir, const sys_name* name, entry_expectation expectation,
                          sys_child_access access, sys_file** file);

#endif

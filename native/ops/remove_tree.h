// Removing a directory and everything below it, only while the directory is
// the object that was compared, and never beyond it.
#ifndef CORVANE_OPS_REMOVE_TREE_H
#define CORVANE_OPS_REMOVE_TREE_H

#include <stddef.h>

#include "../sys/sys.h"
#include "identity.h"
#include "outcome.h"

// Where the walk stopped: the components below the tree's directory, each
// followed by U+0000; none for the directory itself. named is false when the
// call failed before the walk began (the open or the comparison).
struct tree_path {
  bool named;
  char16_t* units;
  size_t count;
};

// The directory name of dir goes with all it holds, bottom-up, each entry as
// itself (a link, never its target; one name of a file with several), every
// deletion relative to a held handle of its parent and never into another
// mount. On failure *failed_at names the entry that stopped it; the caller
// releases it on every path.
op_outcome ops_remove_tree(sys_file* dir, const sys_name* name, const caller_identity* identity,
                           tree_path* failed_at);

void ops_tree_path_release(tree_path* path);

#endif

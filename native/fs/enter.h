// The package's walk enters directories through this promise-only call: each
// child directory opened as openChild(dir, name, true) opens it, and
// the first batch of its listing made as listBatch(handle, true) makes it,
// for several children in one trip to the thread pool. It is no function of
// the interface: the package's promises.walk alone calls it.
#ifndef CORVANE_FS_ENTER_H
#define CORVANE_FS_ENTER_H

#include "../support/call.h"

// enterDirectories(dirs, names): an array with, for each dirs[i], names[i] in
// order, the packed listing of the child's first batch with its handle after
// it (index 6), or the Error its opening or listing failed with.
extern const op_binding ENTER_DIRECTORIES_OP;

#endif

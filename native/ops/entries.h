// The names in an open directory, as the system gives them, in its order,
// without "." and "..".
#ifndef CORVANE_OPS_ENTRIES_H
#define CORVANE_OPS_ENTRIES_H

#include "../sys/sys.h"
#include "outcome.h"

// Where the names go, one at a time; add returns false when it could not keep
// one for want of memory.
struct name_sink {
  bool (*add)(void* context, sys_text name);
  void* context;
};

op_outcome ops_entries(sys_file* dir, const name_sink* sink);

#endif

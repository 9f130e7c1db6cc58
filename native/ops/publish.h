// The rules of naming a temporary file and of moving an entry, each only
// while the entry replaced or moved is the one the caller compared.
#ifndef CORVANE_OPS_PUBLISH_H
#define CORVANE_OPS_PUBLISH_H

#include "../sys/sys.h"
#include "identity.h"
#include "outcome.h"

// Gives the temporary file the name name in dir: with identity NULL only
// where nothing has the name, else only in place of the entry identity
// describes (never a directory).
op_outcome ops_publish(sys_file* file, sys_file* dir, const sys_name* name,
                       const caller_identity* identity);

// Moves the entry identity describes (a file, a directory, or a link as
// itself) from name of dir to to_name of to_dir, never over anything.
op_outcome ops_rename(sys_file* dir, const sys_name* name, sys_file* to_dir,
                      const sys_name* to_name, const caller_identity* identity);

#endif

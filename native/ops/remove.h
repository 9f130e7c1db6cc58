// Deleting one named entry only while it is the object that was compared.
#ifndef CORVANE_OPS_REMOVE_H
#define CORVANE_OPS_REMOVE_H

#include "../sys/sys.h"
#include "identity.h"
#include "outcome.h"

// The entry name of dir is reopened with delete access, compared with the
// caller's identity, and deleted through that very handle, so what is deleted
// is what was compared, whatever other processes rename meanwhile.
op_outcome ops_remove(sys_file* dir, const sys_name* name, bool is_directory,
                      const caller_identity* identity);

#endif

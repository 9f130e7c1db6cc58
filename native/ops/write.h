// The rules of making entries inside a held directory and of writing the
// files made so.
#ifndef CORVANE_OPS_WRITE_H
#define CORVANE_OPS_WRITE_H

#include <stddef.h>
#include <stdint.h>

#include "../sys/sys.h"
#include "outcome.h"

// Makes name, one component, a new directory or a new empty file of dir;
// *made is the caller's on success. OUTCOME_ENTRY_EXISTS when anything has
// the name, a link or dangling link too.
op_outcome ops_create_directory(sys_file* dir, const sys_name* name, sys_file** made);
op_outcome ops_create_file(sys_file* dir, const sys_name* name, sys_file** made);

// A new file of dir with no name, or one of the system's own.
op_outcome ops_create_temporary(sys_file* dir, sys_file** made);

// Writes every byte at offset, asking again for what the system did not take.
op_outcome ops_write(sys_file* file, uint64_t offset, const unsigned char* bytes, size_t count);

op_outcome ops_sync(sys_file* file);

#endif

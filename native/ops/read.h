// Bounded reads of a whole regular file or of one chunk of it, between two
// identity snapshots.
#ifndef CORVANE_OPS_READ_H
#define CORVANE_OPS_READ_H

#include <stddef.h>
#include <stdint.h>

#include "../sys/sys.h"
#include "outcome.h"

// Where the bytes go: allocate gives room for count bytes in *bytes (count
// may be 0, and *bytes then anything), or false for want of memory. It is
// asked once, after the first snapshot, so the room is never larger than the
// file was.
struct byte_sink {
  bool (*allocate)(void* context, size_t count, unsigned char** bytes);
  void* context;
};

// The whole file, when it is at most limit bytes (at most MAX_READ_BYTES).
op_outcome ops_read(sys_file* file, uint64_t limit, const byte_sink* sink);

// At most length bytes (at most MAX_CHUNK_BYTES) from offset, which may be
// the size of the file.
op_outcome ops_read_chunk(sys_file* file, uint64_t offset, uint64_t length,
                          const byte_sink* sink);

#endif

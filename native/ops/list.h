// list(dir): every entry's name, kind and identity from one listing, without
// opening the entries, gathered in the packed form that the package's
// JavaScript turns into entry objects (docs/trees.md).
#ifndef CORVANE_OPS_LIST_H
#define CORVANE_OPS_LIST_H

#include <stddef.h>
#include <stdint.h>

#include "../sys/sys.h"
#include "outcome.h"

// The kind in the low three bits of a packed entry's flag byte. These values
// are the listing's own, read by trees.js, whatever the platform vocabulary
// numbers its kinds.
constexpr unsigned LIST_KIND_DIRECTORY = 1;
constexpr unsigned LIST_KIND_FILE = 2;
constexpr unsigned LIST_KIND_LINK = 3;
constexpr unsigned LIST_KIND_OTHER = 4;

// The bits of the flag byte beside the kind.
constexpr unsigned LIST_FLAG_MOUNT = 8;
constexpr unsigned LIST_FLAG_NLINK = 16;

// Bytes that grow as entries come: in room the caller lends first (bytes and
// capacity set, owned false), on the heap once that is full.
struct grow_buffer {
  char* bytes;
  size_t used;
  size_t capacity;
  bool owned;
};

// The packed listing: the names as UTF-16 units, each followed by U+0000; the
// decimal fields, each followed by a space; one flag byte per entry; and the
// listed directory's own dev and ino.
struct list_result {
  grow_buffer names;
  grow_buffer numbers;
  grow_buffer flags;
  uint32_t count;
  sys_identity self;
  // A batched listing has not reached the directory's end.
  bool more;
};

// Fills result, which starts zeroed but for room its buffers may be lent;
// release it on every path.
op_outcome ops_list(sys_file* dir, list_result* result);

// listBatch(dir, fromStart): one batch of the same listing, from the
// beginning or from where the handle's previous batch ended, with no limit
// but the batch's own (a bounded number of requests of the system).
op_outcome ops_list_batch(sys_file* dir, bool from_start, list_result* result);
void ops_list_release(list_result* result);

#endif

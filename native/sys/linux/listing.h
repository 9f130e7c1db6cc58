// The listing's walk over getdents64 records, shared by the listing of names
// and the listing with identities.
#ifndef CORVANE_SYS_LINUX_LISTING_H
#define CORVANE_SYS_LINUX_LISTING_H

#include "../sys.h"

// One record as the kernel gave it: its NUL-terminated bytes and their text,
// "." and ".." included, and its d_type (DT_UNKNOWN where the file system does
// not say); returning false stops the listing.
typedef bool (*linux_record_visitor)(void* context, const char* bytes, sys_text name,
                                     unsigned char type);

// Lists dir from its beginning, whatever an earlier listing left behind.
sys_error linux_list_records(sys_file* dir, linux_record_visitor visit, void* context);

// Lists one batch of dir's records (a bounded number of getdents64 reads),
// from the beginning when from_start, else from where the descriptor's last
// batch ended; *more is false once the end was reached.
sys_error linux_list_record_batch(sys_file* dir, bool from_start, linux_record_visitor visit,
                                  void* context, bool* more);

#endif

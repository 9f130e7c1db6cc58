// The listing's walk over getdents64 records, shared by the listing of names
// and the listing with identities.
#ifndef CORVANE_SYS_LINUX_LISTING_H
#define CORVANE_SYS_LINUX_LISTING_H

#include "../sys.h"

// One record as the kernel gave it: its NUL-terminated bytes and their text,
// "." and ".." included; returning false stops the listing.
typedef bool (*linux_record_visitor)(void* context, const char* bytes, sys_text name);

// Lists dir from its beginning, whatever an earlier listing left behind.
sys_error linux_list_records(sys_file* dir, linux_record_visitor visit, void* context);

#endif

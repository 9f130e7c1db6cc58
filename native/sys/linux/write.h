// What the writing files of the Linux side share: the errors of calls that
// make names or take room.
#ifndef CORVANE_SYS_LINUX_WRITE_H
#define CORVANE_SYS_LINUX_WRITE_H

#include "../sys.h"

// The error of a call that can run out of room: a full file system or quota
// is SYS_NO_SPACE, anything else as the table says.
sys_error linux_write_error(int error_number);

#endif

// The one table of the Linux side: errno to corvane's error value, and the
// small helpers every Linux file uses to keep an errno intact on clean-up.
#ifndef CORVANE_SYS_LINUX_ERRORS_H
#define CORVANE_SYS_LINUX_ERRORS_H

#include "../sys.h"

// The error value for errno value error_number, which it carries as is.
sys_error linux_error(int error_number);

// An error of the given code that no single errno stands for.
sys_error linux_error_of(sys_code code, int error_number);

// Closes a descriptor (nothing for -1) and keeps errno as it was, for clean-up
// paths that must not disturb the error being reported.
void linux_close_quietly(int fd);

#endif

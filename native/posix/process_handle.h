// Process handles of the layer: a posix_handle of type POSIX_HANDLE_PROCESS
// whose fd is a pidfd of the process, so that the handle keeps naming the same
// process even after its PID has been given to another one.
#ifndef CORVANE_POSIX_PROCESS_HANDLE_H
#define CORVANE_POSIX_PROCESS_HANDLE_H

#include <sys/types.h>

#include "handle.h"

struct posix_process_state {
  pid_t pid;
};

// The process a HANDLE stands for: GetCurrentProcess's pseudo-handle or a
// handle from OpenProcess. Gives its PID and its pidfd (-1 for the current
// process, which is alive while it asks, or where the kernel has no pidfds);
// false with ERROR_INVALID_HANDLE for anything else.
bool posix_process_of(HANDLE process, pid_t* pid, int* pidfd);

#endif

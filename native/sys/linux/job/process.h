// A process being asked about: its PID and a pidfd of it, so that a question
// about it is never answered for another process that got its PID later.
#ifndef CORVANE_SYS_LINUX_PROCESS_H
#define CORVANE_SYS_LINUX_PROCESS_H

#include <sys/types.h>

#include "../../sys.h"

struct sys_process {
  pid_t pid;
  // -1 on a kernel without pidfds, where the PID alone names the process.
  int pidfd;
};

#endif

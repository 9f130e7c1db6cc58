#include "process.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../errors.h"
#include "job_state.h"

sys_error sys_process_open(uint32_t pid, sys_process** process) {
  *process = NULL;
  sys_process* opened = static_cast<sys_process*>(calloc(1, sizeof(sys_process)));
  sys_error error = SYS_SUCCESS;
  if (opened == NULL) return linux_job_error(ENOMEM);
  opened->pid = static_cast<pid_t>(pid);
  opened->pidfd = -1;
  // PID 0 and a PID beyond pid_t name no process; given to kill() they would
  // name a process group.
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) {
    error = linux_error_of(SYS_EIO, ESRCH);
    goto fail;
  }
  // pidfds are always close-on-exec.
  opened->pidfd = static_cast<int>(syscall(SYS_pidfd_open, opened->pid, 0));
  if (opened->pidfd < 0) {
    // ESRCH: no such process. EINVAL: the ID is a thread's, not a process's.
    // Neither is a process to ask about, which is no failure of the system.
    if (errno == ESRCH || errno == EINVAL) {
      error = linux_error_of(SYS_EIO, errno);
      goto fail;
    }
    // ENOSYS before Linux 5.3; EPERM from a container's filter that does
    // not know the call, which pidfd_open itself never answers.
    if (errno != ENOSYS && errno != EPERM) {
      error = linux_job_error(errno);
      goto fail;
    }
    // A kernel without pidfds: the PID alone names the process.
    if (kill(opened->pid, 0) != 0 && errno == ESRCH) {
      error = linux_error_of(SYS_EIO, ESRCH);
      goto fail;
    }
  }
  *process = opened;
  return SYS_SUCCESS;

fail:
  sys_process_close(opened);
  return error;
}

void sys_process_close(sys_process* process) {
  if (process == NULL) return;
  linux_close_quietly(process->pidfd);
  free(process);
}

#include "process_handle.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "status.h"

static void posix_process_release(posix_handle* handle) {
  free(handle->state);
  handle->state = NULL;
}

HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id) {
  // A pidfd grants nothing beyond what the process's PID already allows, so
  // the access asked for needs no check; the handle is never inherited.
  (void)access;
  (void)inherit;
  // Windows refuses the idle process (0) and any PID that names no process
  // with ERROR_INVALID_PARAMETER; a PID beyond pid_t names none here either.
  if (process_id == 0 || process_id > static_cast<DWORD>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  pid_t pid = static_cast<pid_t>(process_id);
  // pidfds are always close-on-exec.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int error = errno;
    // ESRCH: no such process. EINVAL: the ID is a thread's, not a process's,
    // which Windows also refuses as a PID.
    if (error == ESRCH || error == EINVAL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return NULL;
    }
    if (error != ENOSYS) {
      posix_set_last_error_from_errno(error);
      return NULL;
    }
    // A kernel without pidfds: the handle names the process by its PID alone.
    if (kill(pid, 0) != 0 && errno == ESRCH) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return NULL;
    }
  }
  posix_handle* handle = posix_handle_new(POSIX_HANDLE_PROCESS, pidfd,
                                          sizeof(posix_process_state), posix_process_release);
  if (handle == NULL) return NULL;
  static_cast<posix_process_state*>(handle->state)->pid = pid;
  return handle;
}

HANDLE GetCurrentProcess(void) {
  // Windows' pseudo-handle of the current process has the value of
  // INVALID_HANDLE_VALUE; CloseHandle accepts it and closes nothing.
  return INVALID_HANDLE_VALUE;
}

bool posix_process_of(HANDLE process, pid_t* pid, int* pidfd) {
  if (process == INVALID_HANDLE_VALUE) {
    *pid = getpid();
    *pidfd = -1;
    return true;
  }
  posix_handle* object = posix_handle_of(process, POSIX_HANDLE_PROCESS);
  if (object == NULL) return false;
  *pid = static_cast<posix_process_state*>(object->state)->pid;
  *pidfd = object->fd;
  return true;
}

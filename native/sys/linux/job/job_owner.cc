// The owner's side of a job: a listening AF_UNIX socket bound in the user's
// job directory under the digest of the job's name. It learns its members
// lazily (job_members.h), and they die with it, whenever and however it closes.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "job_dir.h"
#include "job_state.h"
#include "process.h"

enum job_probe_result { JOB_PROBE_LIVE, JOB_PROBE_STALE, JOB_PROBE_OTHER, JOB_PROBE_FAILED };

// What holds a socket file that is in the way of a bind: a live job, a file
// that nothing listens on any more (its owner died), or a socket of another
// kind. JOB_PROBE_FAILED with errno set when that cannot be told.
static int job_probe(const sockaddr_un* address, socklen_t length) {
  int probe = linux_job_socket();
  if (probe < 0) return JOB_PROBE_FAILED;
  int result = JOB_PROBE_LIVE;
  // The probe stays in a live owner's queue until it notices the hang-up and
  // forgets it, as it forgets any connection closed before joining.
  if (connect(probe, reinterpret_cast<const sockaddr*>(address), length) != 0) {
    if (errno == ECONNREFUSED) {
      result = JOB_PROBE_STALE;
    } else if (errno == EPROTOTYPE) {
      result = JOB_PROBE_OTHER;
    } else if (errno != EAGAIN) {
      // EAGAIN: the backlog is full, so someone listens.
      result = JOB_PROBE_FAILED;
    }
  }
  linux_close_quietly(probe);
  return result;
}

// How long a create waits for the directory's lock: about a second.
constexpr int JOB_LOCK_ATTEMPTS = 1000;
constexpr long JOB_LOCK_PAUSE_NANOSECONDS = 1000000;

// Binds and starts the owner's listener under its name, under the directory's
// lock, which keeps two creators from both taking a stale file for theirs.
// SYS_EXISTS for a name held by a live job; a failure leaves no file behind.
static sys_error job_bind(sys_job* job) {
  sockaddr_un address;
  socklen_t length = 0;
  linux_job_socket_address(job->directory, job->key, &address, &length);
  sys_error error = SYS_SUCCESS;
  struct stat status;
  // A lock of its own open file description, so that closing it unlocks.
  int lock = openat(job->directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0) return linux_job_error(errno);
  // The lock is held for a few system calls only. A process of the same user
  // that stops while holding it must not hang every later create, so it is
  // waited for a bounded time, and then the create fails.
  for (int attempt = 1; flock(lock, LOCK_EX | LOCK_NB) != 0; attempt++) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || attempt >= JOB_LOCK_ATTEMPTS) {
      error = linux_job_error(errno);
      goto done;
    }
    struct timespec pause = {0, JOB_LOCK_PAUSE_NANOSECONDS};
    nanosleep(&pause, NULL);
  }
  if (bind(job->fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno != EADDRINUSE) {
      error = linux_job_error(errno);
      goto done;
    }
    int probe = job_probe(&address, length);
    if (probe == JOB_PROBE_FAILED) {
      error = linux_job_error(errno);
      goto done;
    }
    if (probe == JOB_PROBE_LIVE) {
      error = linux_error_of(SYS_EXISTS, EADDRINUSE);
      goto done;
    }
    if (probe == JOB_PROBE_OTHER) {
      // A socket of another kind holds the name: no job, and not ours to take.
      error = linux_error_of(SYS_EIO, EPROTOTYPE);
      goto done;
    }
    // The owner of a stale file died without removing it; under the lock no
    // other creator can have replaced it since the probe.
    if ((unlinkat(job->directory, job->key, 0) != 0 && errno != ENOENT) ||
        bind(job->fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      error = linux_job_error(errno);
      goto done;
    }
  }
  // The socket file is known by its identity from here on. The directory
  // keeps other users out; its mode keeps a umask from locking the user out.
  if (fstatat(job->directory, job->key, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      fchmodat(job->directory, job->key, 0600, 0) != 0 || listen(job->fd, SOMAXCONN) != 0) {
    error = linux_job_error(errno);
    unlinkat(job->directory, job->key, 0);
    goto done;
  }
  job->bound = true;
  job->file_device = status.st_dev;
  job->file_inode = status.st_ino;
done:
  linux_close_quietly(lock);
  return error;
}

sys_error sys_job_create(sys_text name, sys_job** job) {
  *job = NULL;
  sys_error error = SYS_SUCCESS;
  sys_job* made = static_cast<sys_job*>(calloc(1, sizeof(sys_job)));
  if (made == NULL) return linux_job_error(ENOMEM);
  made->role = LINUX_JOB_OWNER;
  made->fd = -1;
  made->directory = -1;
  // An empty name makes an unnamed job: no process can open it, so it needs
  // no socket at all.
  if (name.count > 0) {
    error = linux_job_name_key(name, made->key);
    if (sys_failed(error)) goto fail;
    error = linux_job_directory_open(&made->directory);
    if (sys_failed(error)) goto fail;
    made->fd = linux_job_socket();
    if (made->fd < 0) {
      error = linux_job_error(errno);
      goto fail;
    }
    // A name that a live job holds is never adopted: that job's members are
    // not this caller's to take over, nor its queue to put strangers in.
    error = job_bind(made);
    if (sys_failed(error)) goto fail;
  }
  *job = made;
  return SYS_SUCCESS;

fail:
  sys_close_job(made);
  return error;
}

sys_error sys_job_set_kill_on_close(sys_job* job) {
  // Every member armed its socket to die with the owner's end, so a job here
  // is kill-on-close from its creation, and can be nothing else.
  (void)job;
  return SYS_SUCCESS;
}

sys_error sys_job_count(sys_job* job, uint32_t* active) {
  *active = 0;
  sys_error error = linux_members_update(&job->members, job->fd);
  if (sys_failed(error)) return error;
  return linux_members_count_processes(&job->members, active);
}

sys_error sys_job_contains(sys_job* job, sys_process* process, bool* member) {
  *member = false;
  sys_error error = linux_members_update(&job->members, job->fd);
  if (sys_failed(error)) return error;
  pid_t group = getpgid(process->pid);
  // A process that has ended and been reaped belongs to no group any more.
  if (group < 0) return errno == ESRCH ? SYS_SUCCESS : linux_job_error(errno);
  // The group read by PID is the process's own only if the process has not
  // been reaped since, which would have let its PID go to another.
  // Where the call is refused (ENOSYS, or EPERM from a filter or for a
  // process not ours to signal) the PID stands alone, as without pidfds.
  if (process->pidfd >= 0 && syscall(SYS_pidfd_send_signal, process->pidfd, 0, NULL, 0) != 0 &&
      errno != EPERM && errno != ENOSYS) {
    return errno == ESRCH ? SYS_SUCCESS : linux_job_error(errno);
  }
  return linux_members_have_group(&job->members, group, member);
}

sys_error sys_job_terminate(sys_job* job) {
  // Every member that has joined by now is to end, so the pending ones are
  // settled first; if that fails, nothing is signalled.
  sys_error error = linux_members_update(&job->members, job->fd);
  if (sys_failed(error)) return error;
  return linux_members_kill(&job->members);
}

void sys_close_job(sys_job* job) {
  if (job == NULL) return;
  // Closing the accepted connections, and then the listener, is what makes
  // the kernel kill every member group.
  linux_members_release(&job->members);
  // The name goes with the owner. The listener still listens here, so no
  // creator can have taken the file for a stale one and replaced it; the
  // identity check keeps a file that was replaced by other means.
  if (job->bound) {
    struct stat status;
    if (fstatat(job->directory, job->key, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_dev == job->file_device && status.st_ino == job->file_inode) {
      unlinkat(job->directory, job->key, 0);
    }
  }
  linux_close_quietly(job->directory);
  linux_close_quietly(job->fd);
  free(job);
}

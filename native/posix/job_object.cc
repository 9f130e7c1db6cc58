// Job objects over Linux, without privileges and without threads.
//
// The job is a listening AF_UNIX SOCK_SEQPACKET socket bound in the user's
// job directory (job_name.h) under a digest of the job name; the handle from
// CreateJobObjectW owns it. A process joins by connecting to it, moving
// itself into a process group of its own, and arming its end of the
// connection so that the kernel sends SIGKILL to that whole group when the
// other end goes away: F_SETOWN(-pgid), F_SETSIG(SIGKILL) and O_ASYNC. It then
// parks a copy of its end in the owner's receive queue with SCM_RIGHTS, so the
// armed socket lives as long as the owner's end does, even after every member
// has closed it or exited. When the owner closes the listener and the
// connections it accepted, or dies in any way, SIGKILL included, the kernel
// hangs up every member's socket and kills every member group. Nobody ever
// reads a member's socket: a reader blocked on it would suppress the signal.
//
// The owner learns its members lazily, whenever it is asked something
// (job_members.h).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <sys/un.h>
#include <unistd.h>

#include "handle.h"
#include "job_members.h"
#include "job_name.h"
#include "process_handle.h"
#include "status.h"

// Windows reports an information buffer of the wrong size with this error.
constexpr DWORD POSIX_ERROR_BAD_LENGTH = 24;

enum posix_job_role {
  // Made by CreateJobObjectW: fd is the listener (-1 for an unnamed job, which
  // no process can reach) and the members are known.
  POSIX_JOB_OWNER = 1,
  // Made by OpenJobObjectW: fd is a connection to the owner, which
  // AssignProcessToJobObject spends to place the calling process.
  POSIX_JOB_OPENED = 2,
  // Made by CreateJobObjectW for a name that is taken: it stands for a job
  // held elsewhere and can only be closed, which its caller does at once.
  POSIX_JOB_EXISTING = 3
};

struct posix_job_state {
  int role;
  // For an opened handle: the calling process has been placed through it.
  bool assigned;
  posix_job_members members;
  // For the owner of a named job: the job directory, and the socket file this
  // handle bound there, known by its identity so that only that file is ever
  // removed.
  int directory;
  bool bound;
  dev_t file_device;
  ino_t file_inode;
  char key[POSIX_JOB_KEY_CHARS + 1];
};

static void posix_job_release(posix_handle* handle) {
  posix_job_state* state = static_cast<posix_job_state*>(handle->state);
  if (state == NULL) return;
  // Closing the accepted connections (and then the listener, which CloseHandle
  // closes after this) is what makes the kernel kill every member group.
  posix_members_release(&state->members);
  // The name goes with the handle, as a Windows name goes with the object's
  // last handle. The listener still listens here, so no creator can have
  // taken the file for a stale one and replaced it; the identity check keeps
  // a file that was replaced by other means.
  if (state->bound) {
    struct stat status;
    if (fstatat(state->directory, state->key, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_dev == state->file_device && status.st_ino == state->file_inode) {
      unlinkat(state->directory, state->key, 0);
    }
  }
  posix_close_quietly(state->directory);
  handle->state = NULL;
  free(state);
}

static posix_handle* posix_job_handle_new(int role, int fd) {
  posix_handle* handle =
      posix_handle_new(POSIX_HANDLE_JOB, fd, sizeof(posix_job_state), posix_job_release);
  if (handle == NULL) return NULL;
  posix_job_state* state = static_cast<posix_job_state*>(handle->state);
  state->role = role;
  state->directory = -1;
  return handle;
}

// The job handle of a role; NULL with the last error set otherwise. Only the
// owner knows the members, so only its handle can answer questions about them.
static posix_job_state* posix_job_of(HANDLE job, int role, posix_handle** object) {
  *object = posix_handle_of(job, POSIX_HANDLE_JOB);
  if (*object == NULL) return NULL;
  posix_job_state* state = static_cast<posix_job_state*>((*object)->state);
  if (state->role != role) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return NULL;
  }
  return state;
}

// The Windows error that errno stands for, for failures that are reported
// after some clean-up.
static DWORD posix_job_error_from_errno(int error_number) {
  return RtlNtStatusToDosError(posix_status_from_errno(error_number));
}

static int posix_job_socket(void) {
  return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

enum posix_probe_result { POSIX_PROBE_LIVE, POSIX_PROBE_STALE, POSIX_PROBE_OTHER, POSIX_PROBE_FAILED };

// What holds a socket file that is in the way of a bind: a live job, a file
// that nothing listens on any more (its owner died), or a socket of another
// kind. POSIX_PROBE_FAILED with errno set when that cannot be told.
static int posix_job_probe(const sockaddr_un* address, socklen_t length) {
  int probe = posix_job_socket();
  if (probe < 0) return POSIX_PROBE_FAILED;
  int result = POSIX_PROBE_LIVE;
  // The probe stays in a live owner's queue until it notices the hang-up and
  // forgets it, as it forgets any connection closed before joining.
  if (connect(probe, reinterpret_cast<const sockaddr*>(address), length) != 0) {
    if (errno == ECONNREFUSED) {
      result = POSIX_PROBE_STALE;
    } else if (errno == EPROTOTYPE) {
      result = POSIX_PROBE_OTHER;
    } else if (errno != EAGAIN) {
      // EAGAIN: the backlog is full, so someone listens.
      result = POSIX_PROBE_FAILED;
    }
  }
  posix_close_quietly(probe);
  return result;
}

// How long a create waits for the directory's lock: about a second.
constexpr int JOB_LOCK_ATTEMPTS = 1000;
constexpr long JOB_LOCK_PAUSE_NANOSECONDS = 1000000;

// Binds and starts the owner's listener under its name, under the directory's
// lock, which keeps two creators from both taking a stale file for theirs.
// Returns ERROR_SUCCESS, ERROR_ALREADY_EXISTS for a name held by a live job,
// or the error that stopped it; a failure leaves no socket file behind.
static DWORD posix_job_bind(int listener, posix_job_state* state) {
  sockaddr_un address;
  socklen_t length = 0;
  posix_job_socket_address(state->directory, state->key, &address, &length);
  DWORD failure = ERROR_SUCCESS;
  int error = 0;
  struct stat status;
  // A lock of its own open file description, so that closing it unlocks.
  int lock = openat(state->directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0) return posix_job_error_from_errno(errno);
  // The lock is held for a few system calls only. A process of the same user
  // that stops while holding it must not hang every later create, so it is
  // waited for a bounded time, and then the create fails.
  for (int attempt = 1; flock(lock, LOCK_EX | LOCK_NB) != 0; attempt++) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || attempt >= JOB_LOCK_ATTEMPTS) {
      error = errno;
      goto done;
    }
    struct timespec pause = {0, JOB_LOCK_PAUSE_NANOSECONDS};
    nanosleep(&pause, NULL);
  }
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno != EADDRINUSE) {
      error = errno;
      goto done;
    }
    int probe = posix_job_probe(&address, length);
    if (probe == POSIX_PROBE_FAILED) {
      error = errno;
      goto done;
    }
    if (probe == POSIX_PROBE_LIVE) {
      failure = ERROR_ALREADY_EXISTS;
      goto done;
    }
    if (probe == POSIX_PROBE_OTHER) {
      // As a Windows name can belong to an object of another type.
      failure = ERROR_INVALID_HANDLE;
      goto done;
    }
    // The owner of a stale file died without removing it; under the lock no
    // other creator can have replaced it since the probe.
    if ((unlinkat(state->directory, state->key, 0) != 0 && errno != ENOENT) ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      error = errno;
      goto done;
    }
  }
  // The socket file is known by its identity from here on. The directory
  // keeps other users out; its mode keeps a umask from locking the user out.
  if (fstatat(state->directory, state->key, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      fchmodat(state->directory, state->key, 0600, 0) != 0 || listen(listener, SOMAXCONN) != 0) {
    error = errno;
    unlinkat(state->directory, state->key, 0);
    goto done;
  }
  state->bound = true;
  state->file_device = status.st_dev;
  state->file_inode = status.st_ino;
done:
  posix_close_quietly(lock);
  if (error != 0) return posix_job_error_from_errno(error);
  return failure;
}

HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES security, LPCWSTR name) {
  // The layer's handles are never inherited, whatever security asks.
  (void)security;
  // As on Windows, a job without a name, or with an empty one, is unnamed: no
  // process can open it, so it needs no socket at all.
  if (name == NULL || name[0] == 0) {
    posix_handle* unnamed = posix_job_handle_new(POSIX_JOB_OWNER, -1);
    if (unnamed == NULL) return NULL;
    SetLastError(ERROR_SUCCESS);
    return unnamed;
  }
  char key[POSIX_JOB_KEY_CHARS + 1];
  if (!posix_job_name_key(name, key)) return NULL;
  int directory = posix_job_directory_open();
  if (directory < 0) return NULL;
  int fd = posix_job_socket();
  if (fd < 0) {
    posix_set_last_error_from_errno(errno);
    posix_close_quietly(directory);
    return NULL;
  }
  posix_handle* handle = posix_job_handle_new(POSIX_JOB_OWNER, fd);
  if (handle == NULL) {
    posix_close_quietly(directory);
    return NULL;
  }
  posix_job_state* state = static_cast<posix_job_state*>(handle->state);
  state->directory = directory;
  memcpy(state->key, key, sizeof(key));
  DWORD failure = posix_job_bind(fd, state);
  if (failure == ERROR_ALREADY_EXISTS) {
    // Windows gives a handle to the existing job together with
    // ERROR_ALREADY_EXISTS. Joining that job would put a stranger in its
    // owner's queue, so the handle stands for it without touching it.
    posix_close_quietly(handle->fd);
    handle->fd = -1;
    posix_close_quietly(state->directory);
    state->directory = -1;
    state->role = POSIX_JOB_EXISTING;
  } else if (failure != ERROR_SUCCESS) {
    CloseHandle(handle);
    SetLastError(failure);
    return NULL;
  }
  // A new job clears the last error, which is how the caller tells it from an
  // existing one.
  SetLastError(failure);
  return handle;
}

HANDLE OpenJobObjectW(DWORD access, BOOL inherit, LPCWSTR name) {
  // An opened handle can place the calling process and nothing else, which
  // is all that the access a joining process asks for covers; it is never
  // inherited.
  (void)access;
  (void)inherit;
  if (name == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  // Windows resolves an empty name to the directory of named objects, which
  // is no job.
  if (name[0] == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return NULL;
  }
  char key[POSIX_JOB_KEY_CHARS + 1];
  if (!posix_job_name_key(name, key)) return NULL;
  int directory = posix_job_directory_open();
  if (directory < 0) return NULL;
  sockaddr_un address;
  socklen_t length = 0;
  posix_job_socket_address(directory, key, &address, &length);
  DWORD failure = ERROR_SUCCESS;
  ucred owner;
  socklen_t size = sizeof(owner);
  int fd = posix_job_socket();
  if (fd < 0) {
    failure = posix_job_error_from_errno(errno);
  } else if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) {
      // No socket under the name, or one whose owner died: no job has it.
      failure = ERROR_FILE_NOT_FOUND;
    } else if (errno == EPROTOTYPE) {
      // The name belongs to a socket of another kind, as a Windows name can
      // belong to an object of another type.
      failure = ERROR_INVALID_HANDLE;
    } else {
      failure = posix_job_error_from_errno(errno);
    }
  } else if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &owner, &size) != 0) {
    failure = posix_job_error_from_errno(errno);
  } else if (owner.uid != geteuid()) {
    // Only root can have bound a socket in the user's directory besides the
    // user. Such a job is refused: it could signal nothing of ours, and its
    // owner could not be trusted to keep it.
    failure = ERROR_ACCESS_DENIED;
  }
  posix_close_quietly(directory);
  if (failure != ERROR_SUCCESS) {
    posix_close_quietly(fd);
    SetLastError(failure);
    return NULL;
  }
  return posix_job_handle_new(POSIX_JOB_OPENED, fd);
}

BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS information_class, LPVOID information,
                             DWORD information_length) {
  posix_handle* object = NULL;
  if (posix_job_of(job, POSIX_JOB_OWNER, &object) == NULL) return FALSE;
  if (information_class != JobObjectExtendedLimitInformation || information == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (information_length != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
    SetLastError(POSIX_ERROR_BAD_LENGTH);
    return FALSE;
  }
  // A job of this layer is kill-on-close from its creation and can hold no
  // other limit, so kill-on-close alone is the one setting it accepts.
  const JOBOBJECT_EXTENDED_LIMIT_INFORMATION* limits =
      static_cast<const JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(information);
  if (limits->BasicLimitInformation.LimitFlags != JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return TRUE;
}

BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS information_class,
                               LPVOID information, DWORD information_length,
                               LPDWORD return_length) {
  posix_handle* object = NULL;
  posix_job_state* state = posix_job_of(job, POSIX_JOB_OWNER, &object);
  if (state == NULL) return FALSE;
  if (information_class != JobObjectBasicAccountingInformation || information == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (information_length < sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION)) {
    SetLastError(POSIX_ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (!posix_members_update(&state->members, object->fd)) return FALSE;
  DWORD active = 0;
  if (!posix_members_count_processes(&state->members, &active)) return FALSE;
  // Only the live processes can be known here, not times, page faults or the
  // processes that have ended, so the total is the active count.
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION* accounting =
      static_cast<JOBOBJECT_BASIC_ACCOUNTING_INFORMATION*>(information);
  memset(accounting, 0, sizeof(*accounting));
  accounting->ActiveProcesses = active;
  accounting->TotalProcesses = active;
  if (return_length != NULL) *return_length = sizeof(*accounting);
  return TRUE;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
  posix_handle* object = NULL;
  posix_job_state* state = posix_job_of(job, POSIX_JOB_OPENED, &object);
  if (state == NULL) return FALSE;
  pid_t pid = 0;
  int pidfd = -1;
  if (!posix_process_of(process, &pid, &pidfd)) return FALSE;
  pid_t self = getpid();
  // Only the calling process can move itself into a group of its own and arm
  // its socket; another process cannot be placed from outside.
  if (pid != self) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (state->assigned) return TRUE;

  int fd = object->fd;
  int error = 0;
  DWORD failure = ERROR_SUCCESS;
  pid_t old_group = getpgid(0);
  bool moved = false;
  int flags = fcntl(fd, F_GETFL);
  char payload = 'j';
  iovec data = {&payload, 1};
  union {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(int))];
  } control;
  msghdr message;
  cmsghdr* rights = NULL;
  pollfd owner = {fd, POLLIN | POLLRDHUP, 0};
  ssize_t sent = 0;

  if (old_group < 0 || flags < 0) {
    error = errno;
    goto fail;
  }
  // The kill reaches a process group, so the member leads its own: the
  // tool's group, which it started in, must never be the target.
  if (old_group != self) {
    if (setpgid(0, 0) != 0) {
      error = errno;
      goto fail;
    }
    moved = true;
  }
  if (getpgid(0) != self) {
    failure = ERROR_ACCESS_DENIED;
    goto fail;
  }
  // Armed before the owner is checked, so that no moment is left in which the
  // owner could go without the kernel killing the group.
  if (fcntl(fd, F_SETOWN, -self) != 0 || fcntl(fd, F_SETSIG, SIGKILL) != 0 ||
      fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
    error = errno;
    goto fail;
  }
  if (poll(&owner, 1, 0) < 0) {
    error = errno;
    goto fail;
  }
  if (owner.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) {
    // The owner has gone, and the job with it: joining now would leave the
    // process running outside any job.
    failure = ERROR_BROKEN_PIPE;
    goto fail;
  }
  // The socket travels in its own message into the owner's queue, which no
  // one reads, and so lives as long as the owner's end of the connection.
  memset(&control, 0, sizeof(control));
  memset(&message, 0, sizeof(message));
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof(control.bytes);
  rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(rights), &fd, sizeof(int));
  sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent != 1) {
    error = sent < 0 ? errno : EIO;
    goto fail;
  }
  state->assigned = true;
  return TRUE;

fail:
  // A failed join leaves the process outside the job. Its socket goes at
  // once, so nothing armed is left that the owner's end could fire, even
  // where disarming it would fail too; no copy of it was parked. The process
  // returns to its old group where the kernel lets it.
  posix_close_quietly(fd);
  object->fd = -1;
  if (moved) setpgid(0, old_group);
  if (failure != ERROR_SUCCESS) {
    SetLastError(failure);
  } else {
    posix_set_last_error_from_errno(error);
  }
  return FALSE;
}


BOOL IsProcessInJob(HANDLE process, HANDLE job, PBOOL result) {
  pid_t pid = 0;
  int pidfd = -1;
  if (!posix_process_of(process, &pid, &pidfd)) return FALSE;
  posix_handle* object = NULL;
  posix_job_state* state = posix_job_of(job, POSIX_JOB_OWNER, &object);
  if (state == NULL) return FALSE;
  if (result == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!posix_members_update(&state->members, object->fd)) return FALSE;
  pid_t group = getpgid(pid);
  if (group < 0) {
    // A process that has ended and been reaped belongs to no group any more.
    if (errno != ESRCH) {
      posix_set_last_error_from_errno(errno);
      return FALSE;
    }
    *result = FALSE;
    return TRUE;
  }
  // The group read by PID is the handle's process's only if that process has
  // not been reaped since, which would have let its PID go to another.
  if (pidfd >= 0 && syscall(SYS_pidfd_send_signal, pidfd, 0, NULL, 0) != 0 && errno != EPERM) {
    if (errno != ESRCH) {
      posix_set_last_error_from_errno(errno);
      return FALSE;
    }
    *result = FALSE;
    return TRUE;
  }
  bool found = false;
  if (!posix_members_have_group(&state->members, group, &found)) return FALSE;
  *result = found ? TRUE : FALSE;
  return TRUE;
}

BOOL TerminateJobObject(HANDLE job, UINT exit_code) {
  // Members end by SIGKILL, which carries no exit code.
  (void)exit_code;
  posix_handle* object = NULL;
  posix_job_state* state = posix_job_of(job, POSIX_JOB_OWNER, &object);
  if (state == NULL) return FALSE;
  // Every member that has joined by now is to end, so the pending ones are
  // settled first; if that fails, nothing is signalled and the call fails.
  if (!posix_members_update(&state->members, object->fd)) return FALSE;
  return posix_members_kill(&state->members) ? TRUE : FALSE;
}

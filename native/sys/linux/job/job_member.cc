// The member's side of a job, what a backend runs: it connects to the owner,
// leads a process group of its own, arms its end so that the kernel kills that
// group when the owner's end goes, and parks the armed end with the owner.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "job_dir.h"
#include "job_state.h"

sys_error sys_job_open(sys_text name, sys_job** job) {
  *job = NULL;
  sys_error error = SYS_SUCCESS;
  int directory = -1;
  sockaddr_un address;
  socklen_t length = 0;
  ucred owner;
  socklen_t size = sizeof(owner);
  sys_job* opened = static_cast<sys_job*>(calloc(1, sizeof(sys_job)));
  if (opened == NULL) return linux_job_error(ENOMEM);
  opened->role = LINUX_JOB_OPENED;
  opened->fd = -1;
  opened->directory = -1;
  // An unnamed job cannot be opened, and an empty name names no other.
  if (name.count == 0) {
    error = linux_error_of(SYS_EIO, EINVAL);
    goto fail;
  }
  error = linux_job_name_key(name, opened->key);
  if (sys_failed(error)) goto fail;
  error = linux_job_directory_open(&directory);
  if (sys_failed(error)) goto fail;
  linux_job_socket_address(directory, opened->key, &address, &length);
  opened->fd = linux_job_socket();
  if (opened->fd < 0) {
    error = linux_job_error(errno);
    goto fail;
  }
  if (connect(opened->fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) {
      // No socket under the name, or one whose owner died: no job has it.
      error = linux_error_of(SYS_ENOENT, errno);
    } else if (errno == EPROTOTYPE) {
      // A socket of another kind holds the name, which is no job.
      error = linux_error_of(SYS_EIO, EPROTOTYPE);
    } else {
      error = linux_job_error(errno);
    }
    goto fail;
  }
  if (getsockopt(opened->fd, SOL_SOCKET, SO_PEERCRED, &owner, &size) != 0) {
    error = linux_job_error(errno);
    goto fail;
  }
  // Only root can have bound a socket in the user's directory besides the
  // user. Such a job is refused: it could signal nothing of ours, and its
  // owner could not be trusted to keep it.
  if (owner.uid != geteuid()) {
    error = linux_error_of(SYS_EACCES, EACCES);
    goto fail;
  }
  linux_close_quietly(directory);
  *job = opened;
  return SYS_SUCCESS;

fail:
  linux_close_quietly(directory);
  sys_close_job(opened);
  return error;
}

// Sends the socket in a message of its own into the owner's queue, which no
// one reads, so that it lives as long as the owner's end of the connection.
static ssize_t job_park(int fd) {
  char payload = 'j';
  iovec data = {&payload, 1};
  union {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(int))];
  } control;
  msghdr message;
  memset(&control, 0, sizeof(control));
  memset(&message, 0, sizeof(message));
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof(control.bytes);
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(rights), &fd, sizeof(int));
  return sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

sys_error sys_job_join(sys_job* job) {
  if (job->joined) return SYS_SUCCESS;
  int fd = job->fd;
  sys_error error = SYS_SUCCESS;
  pid_t self = getpid();
  pid_t old_group = getpgid(0);
  bool moved = false;
  int flags = fcntl(fd, F_GETFL);
  pollfd owner = {fd, POLLIN | POLLRDHUP, 0};
  ssize_t sent = 0;

  if (old_group < 0 || flags < 0) {
    error = linux_job_error(errno);
    goto fail;
  }
  // The kill reaches a process group, so the member leads its own: the
  // caller's group, which it started in, must never be the target.
  if (old_group != self) {
    if (setpgid(0, 0) != 0) {
      error = linux_job_error(errno);
      goto fail;
    }
    moved = true;
  }
  if (getpgid(0) != self) {
    error = linux_error_of(SYS_EACCES, EPERM);
    goto fail;
  }
  // Armed before the owner is checked, so that no moment is left in which the
  // owner could go without the kernel killing the group.
  if (fcntl(fd, F_SETOWN, -self) != 0 || fcntl(fd, F_SETSIG, SIGKILL) != 0 ||
      fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
    error = linux_job_error(errno);
    goto fail;
  }
  if (poll(&owner, 1, 0) < 0) {
    error = linux_job_error(errno);
    goto fail;
  }
  if (owner.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) {
    // The owner has gone, and the job with it: joining now would leave the
    // process running outside any job.
    error = linux_error_of(SYS_EIO, EPIPE);
    goto fail;
  }
  sent = job_park(fd);
  if (sent != 1) {
    error = linux_job_error(sent < 0 ? errno : EIO);
    goto fail;
  }
  job->joined = true;
  return SYS_SUCCESS;

fail:
  // A failed join leaves the process outside the job. Its socket goes at
  // once, so nothing armed is left that the owner's end could fire, even
  // where disarming it would fail too; no copy of it was parked. The process
  // returns to its old group where the kernel lets it.
  linux_close_quietly(fd);
  job->fd = -1;
  if (moved) setpgid(0, old_group);
  return error;
}

// What a job handle holds on Linux, for the owner's file and the member's;
// the socket every job call makes; and the job calls' errno table, which
// reports a shortage of memory as EIO, as these calls always have.
#ifndef CORVANE_SYS_LINUX_JOB_STATE_H
#define CORVANE_SYS_LINUX_JOB_STATE_H

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "../../sys.h"
#include "../errors.h"
#include "job_members.h"
#include "job_name.h"

enum linux_job_role {
  // From sys_job_create: fd is the listener (-1 for an unnamed job, which no
  // process can reach) and the members are known.
  LINUX_JOB_OWNER = 1,
  // From sys_job_open: fd is a connection to the owner, which sys_job_join
  // spends to place the calling process.
  LINUX_JOB_OPENED = 2
};

struct sys_job {
  int role;
  int fd;
  // For an opened job: the calling process has been placed through it.
  bool joined;
  linux_job_members members;
  // For the owner of a named job: the job directory, and the socket file it
  // bound there, known by its identity so that only that file is removed.
  int directory;
  bool bound;
  dev_t file_device;
  ino_t file_inode;
  char key[LINUX_JOB_KEY_CHARS + 1];
};

// A failed allocation, the module's or the kernel's, is one the caller may
// retry, so it keeps its own code like everywhere else.
inline sys_error linux_job_error(int error_number) { return linux_error(error_number); }

// Never blocking: the owner accepts without waiting and a member's connect
// never waits for a full backlog.
inline int linux_job_socket(void) {
  return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

#endif

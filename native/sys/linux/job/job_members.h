// The owner's bookkeeping of a job's members: the connections it accepted,
// the process group each stands for, the live processes in those groups. A
// connection is closed only when nothing can die of it; a failure leaves
// every connection open, to be settled by the next call.
#ifndef CORVANE_SYS_LINUX_JOB_MEMBERS_H
#define CORVANE_SYS_LINUX_JOB_MEMBERS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "../../sys.h"

enum linux_member_stage {
  // Accepted; whose connection it is has not been asked yet.
  LINUX_MEMBER_ACCEPTED = 0,
  // A process of the user, between opening the job and parking its socket.
  LINUX_MEMBER_JOINING = 1,
  // It has parked its armed socket, which it does only after arming it for
  // its own group: a member.
  LINUX_MEMBER_JOINED = 2
};

struct linux_job_member {
  int connection;
  // A pidfd of the process that connected, which leads the member's group,
  // or -1 where the kernel gives none.
  int pidfd;
  pid_t group;
  int stage;
};

struct linux_job_members {
  linux_job_member* list;
  size_t count;
  size_t capacity;
};

// Accepts every connection pending on listener (-1: a job no one can reach)
// without blocking and settles the stage of each; what was learnt is kept.
sys_error linux_members_update(linux_job_members* members, int listener);

// Whether group is the group of a live member.
sys_error linux_members_have_group(const linux_job_members* members, pid_t group, bool* found);

// The processes in /proc, zombies left out, whose group is a member group.
sys_error linux_members_count_processes(const linux_job_members* members, uint32_t* count);

// SIGKILL to every member group; the first failure is reported after every
// other group has been signalled.
sys_error linux_members_kill(const linux_job_members* members);

// Closes every connection and pidfd, which makes the kernel kill every
// member group, and frees the list.
void linux_members_release(linux_job_members* members);

#endif

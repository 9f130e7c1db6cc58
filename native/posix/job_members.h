// The owner's bookkeeping of a job's members: the connections it has accepted
// on the job's socket, the process group each stands for, and the count of
// live processes in those groups.
//
// A member's connection is its life: the member armed its end so that the
// kernel kills its whole group when the owner's end closes. So the
// bookkeeping closes a connection only when it knows that nothing can die of
// it: the peer is another user's, it hung up before it joined, or its group
// has no process left. Whatever fails on the way (a system call, an
// allocation, the descriptor limit) is reported and leaves every connection
// open, to be settled by the next call.
#ifndef CORVANE_POSIX_JOB_MEMBERS_H
#define CORVANE_POSIX_JOB_MEMBERS_H

#include <stddef.h>
#include <sys/types.h>

#include "win32_api.h"

enum posix_member_stage {
  // Accepted; whose connection it is has not been asked yet.
  POSIX_MEMBER_ACCEPTED = 0,
  // A process of the user, between OpenJobObjectW and the end of
  // AssignProcessToJobObject.
  POSIX_MEMBER_JOINING = 1,
  // It has parked its armed socket, which it does only after arming it for
  // its own group: a member.
  POSIX_MEMBER_JOINED = 2
};

struct posix_job_member {
  int connection;
  // A pidfd of the process that connected, which leads the member's group,
  // or -1 where the kernel gives none.
  int pidfd;
  pid_t group;
  int stage;
};

struct posix_job_members {
  posix_job_member* list;
  size_t count;
  size_t capacity;
};

// Accepts every connection pending on listener (-1 for a job that no one can
// reach) without blocking and settles the stage of each member. False with
// the last error set when any step fails; what was learnt is kept.
bool posix_members_update(posix_job_members* members, int listener);

// Whether group is the group of a live member; false with the last error set
// when that cannot be told.
bool posix_members_have_group(const posix_job_members* members, pid_t group, bool* found);

// The processes in /proc, zombies left out, whose group is a live member
// group; false with the last error set when they cannot be counted.
bool posix_members_count_processes(const posix_job_members* members, DWORD* count);

// SIGKILL to every member group; false with the last error set for the first
// group that could not be signalled, after the others have been.
bool posix_members_kill(const posix_job_members* members);

// Closes every connection and pidfd, which makes the kernel kill every
// member group, and frees the list.
void posix_members_release(posix_job_members* members);

#endif

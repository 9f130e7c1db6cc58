#include "job_members.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "job_state.h"

// Kernel interfaces newer than this system's C headers, by their ABI values.
#ifdef SO_PEERPIDFD
constexpr int LINUX_SO_PEERPIDFD = SO_PEERPIDFD;
#else
constexpr int LINUX_SO_PEERPIDFD = 77;
#endif
#ifdef PIDFD_SIGNAL_PROCESS_GROUP
constexpr unsigned LINUX_PIDFD_SIGNAL_PROCESS_GROUP = PIDFD_SIGNAL_PROCESS_GROUP;
#else
constexpr unsigned LINUX_PIDFD_SIGNAL_PROCESS_GROUP = 1u << 2;
#endif

static long linux_pidfd_send_signal(int pidfd, int signal_number, unsigned flags) {
  return syscall(SYS_pidfd_send_signal, pidfd, signal_number, NULL, flags);
}

enum linux_group_state { LINUX_GROUP_GONE = 0, LINUX_GROUP_LIVE = 1, LINUX_GROUP_UNKNOWN = 2 };

// Whether the member's group still has a process (zombies included), with
// errno set when that cannot be told. The pidfd names the group exactly; the
// group number alone could have been given to a new group after the old one
// died, a risk taken only where the kernel gives no pidfd or cannot signal a
// group through one.
static int linux_member_group_state(const linux_job_member* member) {
  if (member->pidfd >= 0) {
    if (linux_pidfd_send_signal(member->pidfd, 0, LINUX_PIDFD_SIGNAL_PROCESS_GROUP) == 0) {
      return LINUX_GROUP_LIVE;
    }
    if (errno == ESRCH) return LINUX_GROUP_GONE;
    // EINVAL: no group signals through a pidfd; ENOSYS or EPERM: a kernel or
    // a container filter without the call, or (EPERM) a group that lives
    // but may not be signalled, which kill() below tells alike.
    if (errno != EINVAL && errno != ENOSYS && errno != EPERM) return LINUX_GROUP_UNKNOWN;
  }
  if (kill(-member->group, 0) == 0 || errno == EPERM) return LINUX_GROUP_LIVE;
  return errno == ESRCH ? LINUX_GROUP_GONE : LINUX_GROUP_UNKNOWN;
}

// Drops a connection that nothing can die of.
static void linux_members_forget(linux_job_members* members, size_t index) {
  linux_close_quietly(members->list[index].connection);
  linux_close_quietly(members->list[index].pidfd);
  members->list[index] = members->list[members->count - 1];
  members->count--;
}

// Room for one more member, made before a connection is accepted, so that no
// accepted connection ever has to be closed for want of it.
static sys_error linux_members_reserve(linux_job_members* members) {
  if (members->count < members->capacity) return SYS_SUCCESS;
  size_t capacity = members->capacity == 0 ? 4 : members->capacity * 2;
  linux_job_member* grown =
      static_cast<linux_job_member*>(realloc(members->list, capacity * sizeof(linux_job_member)));
  if (grown == NULL) return linux_job_error(ENOMEM);
  members->list = grown;
  members->capacity = capacity;
  return SYS_SUCCESS;
}

// Learns whose connection an accepted one is. Returns false with errno set
// when the kernel cannot say; sets *stranger for a peer that is not a member.
static bool linux_member_identify(linux_job_member* member, bool* stranger) {
  *stranger = false;
  ucred peer;
  socklen_t size = sizeof(peer);
  if (getsockopt(member->connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  // Only the user's own processes reach the job's directory, but root reaches
  // every directory: a peer of another user is never a member, and no group
  // of its choosing is ever signalled; nor is a peer whose PID cannot be told.
  if (peer.uid != geteuid() || peer.pid <= 1) {
    *stranger = true;
    return true;
  }
  int pidfd = -1;
  size = sizeof(pidfd);
  if (getsockopt(member->connection, SOL_SOCKET, LINUX_SO_PEERPIDFD, &pidfd, &size) != 0) {
    // A kernel older than SO_PEERPIDFD gives no pidfd, and one older than
    // 6.16 none for a peer that has exited (whose group may live on); any
    // other failure leaves the member to be identified by a later call.
    if (errno != ENOPROTOOPT && errno != EINVAL && errno != ESRCH) return false;
    pidfd = -1;
  }
  member->pidfd = pidfd;
  // A member leads its own group, so the group is numbered by its PID.
  member->group = peer.pid;
  member->stage = LINUX_MEMBER_JOINING;
  return true;
}

sys_error linux_members_update(linux_job_members* members, int listener) {
  if (listener < 0) return SYS_SUCCESS;
  for (;;) {
    sys_error reserved = linux_members_reserve(members);
    if (sys_failed(reserved)) return reserved;
    int connection = accept4(listener, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return linux_job_error(errno);
    }
    linux_job_member* member = &members->list[members->count++];
    member->connection = connection;
    member->pidfd = -1;
    member->group = 0;
    member->stage = LINUX_MEMBER_ACCEPTED;
  }
  size_t index = 0;
  while (index < members->count) {
    linux_job_member* member = &members->list[index];
    if (member->stage == LINUX_MEMBER_ACCEPTED) {
      bool stranger = false;
      if (!linux_member_identify(member, &stranger)) return linux_job_error(errno);
      if (stranger) {
        linux_members_forget(members, index);
        continue;
      }
    }
    if (member->stage == LINUX_MEMBER_JOINING) {
      pollfd ready = {member->connection, POLLIN | POLLRDHUP, 0};
      int polled = poll(&ready, 1, 0);
      if (polled < 0) return linux_job_error(errno);
      if (polled > 0 && (ready.revents & POLLIN)) {
        member->stage = LINUX_MEMBER_JOINED;
      } else if (polled > 0 && (ready.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
        // It went away without joining; its socket was never parked, so
        // nothing is armed against this connection.
        linux_members_forget(members, index);
        continue;
      }
    } else if (member->stage == LINUX_MEMBER_JOINED) {
      int state = linux_member_group_state(member);
      if (state == LINUX_GROUP_UNKNOWN) return linux_job_error(errno);
      if (state == LINUX_GROUP_GONE) {
        // A group that has no process left can never gain one again, and the
        // kernel signals a group by its identity, not its number, so closing
        // the connection can kill nothing.
        linux_members_forget(members, index);
        continue;
      }
    }
    index++;
  }
  return SYS_SUCCESS;
}

sys_error linux_members_have_group(const linux_job_members* members, pid_t group, bool* found) {
  *found = false;
  for (size_t i = 0; i < members->count; i++) {
    const linux_job_member* member = &members->list[i];
    if (member->stage != LINUX_MEMBER_JOINED || member->group != group) continue;
    int state = linux_member_group_state(member);
    if (state == LINUX_GROUP_UNKNOWN) return linux_job_error(errno);
    if (state == LINUX_GROUP_LIVE) {
      *found = true;
      return SYS_SUCCESS;
    }
  }
  return SYS_SUCCESS;
}

// Whether group is the number of a joined member's group. The caller has just
// settled the members, so every joined one had a live group a moment ago.
static bool linux_members_include(const linux_job_members* members, pid_t group) {
  for (size_t i = 0; i < members->count; i++) {
    if (members->list[i].stage == LINUX_MEMBER_JOINED && members->list[i].group == group) return true;
  }
  return false;
}

// The state and process group of /proc/<pid>, read from its stat file.
// Returns 1 when read, 0 when the process ended since the listing, and -1 with
// errno set when it cannot be read.
static int linux_read_process_group(int proc_fd, const char* pid, char* state, pid_t* group) {
  char path[300];
  snprintf(path, sizeof(path), "%s/stat", pid);
  int fd = openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ESRCH ? 0 : -1;
  char text[512];
  ssize_t got = read(fd, text, sizeof(text) - 1);
  int error = errno;
  linux_close_quietly(fd);
  if (got < 0) {
    if (error == ESRCH) return 0;
    errno = error;
    return -1;
  }
  // A process reaped while its file was open reads as empty.
  if (got == 0) return 0;
  text[got] = '\0';
  // The command name in parentheses may hold any character, ")" included,
  // so the fields are read after the last ")".
  const char* fields = strrchr(text, ')');
  int parent = 0;
  int number = 0;
  if (fields == NULL || sscanf(fields + 1, " %c %d %d", state, &parent, &number) != 3) {
    errno = EIO;
    return -1;
  }
  *group = static_cast<pid_t>(number);
  return 1;
}

sys_error linux_members_count_processes(const linux_job_members* members, uint32_t* count) {
  *count = 0;
  bool any = false;
  for (size_t i = 0; i < members->count; i++) {
    if (members->list[i].stage == LINUX_MEMBER_JOINED) any = true;
  }
  if (!any) return SYS_SUCCESS;
  DIR* processes = opendir("/proc");
  // No /proc is no missing process: EIO, not ENOENT.
  if (processes == NULL) {
    return errno == ENOENT ? linux_error_of(SYS_EIO, ENOENT) : linux_job_error(errno);
  }
  int proc_fd = dirfd(processes);
  // Something else mounted over /proc lists no process at all, which must
  // not read as a count of none.
  struct stat self;
  if (fstatat(proc_fd, "self", &self, 0) != 0) {
    int error_number = errno;
    closedir(processes);
    return linux_error_of(SYS_EIO, error_number);
  }
  uint32_t found = 0;
  int error = 0;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(processes);
    if (entry == NULL) {
      // The end of the listing leaves errno alone; a failure sets it.
      error = errno;
      break;
    }
    const char* digit = entry->d_name;
    while (*digit >= '0' && *digit <= '9') digit++;
    if (digit == entry->d_name || *digit != '\0') continue;
    char state = 0;
    pid_t group = 0;
    int outcome = linux_read_process_group(proc_fd, entry->d_name, &state, &group);
    if (outcome < 0) {
      error = errno;
      break;
    }
    // A zombie keeps its group but has ended.
    if (outcome == 0 || state == 'Z' || state == 'X') continue;
    if (linux_members_include(members, group)) found++;
  }
  closedir(processes);
  if (error != 0) return linux_job_error(error);
  *count = found;
  return SYS_SUCCESS;
}

sys_error linux_members_kill(const linux_job_members* members) {
  int first_error = 0;
  for (size_t i = 0; i < members->count; i++) {
    const linux_job_member* member = &members->list[i];
    if (member->stage != LINUX_MEMBER_JOINED) continue;
    if (member->pidfd >= 0) {
      if (linux_pidfd_send_signal(member->pidfd, SIGKILL, LINUX_PIDFD_SIGNAL_PROCESS_GROUP) == 0 ||
          errno == ESRCH) {
        continue;
      }
      // EINVAL: a kernel that cannot signal a group through a pidfd; ENOSYS
      // or EPERM: one (or a container filter) without the call, where a
      // real denial is given by kill() again. The group number is used.
      if (errno != EINVAL && errno != ENOSYS && errno != EPERM) {
        if (first_error == 0) first_error = errno;
        continue;
      }
    }
    if (kill(-member->group, SIGKILL) != 0 && errno != ESRCH && first_error == 0) {
      first_error = errno;
    }
  }
  return linux_job_error(first_error);
}

void linux_members_release(linux_job_members* members) {
  for (size_t i = 0; i < members->count; i++) {
    linux_close_quietly(members->list[i].connection);
    linux_close_quietly(members->list[i].pidfd);
  }
  free(members->list);
  members->list = NULL;
  members->count = 0;
  members->capacity = 0;
}

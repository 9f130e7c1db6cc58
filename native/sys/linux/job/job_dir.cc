#include "job_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../errors.h"
#include "job_state.h"

static_assert(sizeof(static_cast<sockaddr_un*>(nullptr)->sun_path) == 108,
              "a socket path has the room of sun_path");

enum job_base_rule {
  // The base must be the user's own and closed to everyone else.
  JOB_BASE_PRIVATE = 1,
  // The base must be root's and writable by root alone.
  JOB_BASE_ROOT = 2,
  // Any base: the directory inside carries the whole check.
  JOB_BASE_SHARED = 3
};

// Opens the job directory inside base, making it when absent. *skip says that
// this base cannot serve and the next one is to be tried.
static sys_error job_directory_in(const char* base, int rule, bool* skip, int* directory) {
  *skip = false;
  *directory = -1;
  char name[32];
  snprintf(name, sizeof(name), "corvane-jobs-%u", static_cast<unsigned>(geteuid()));
  int base_fd = -1;
  int fd = -1;
  sys_error error = SYS_SUCCESS;
  struct stat status;
  base_fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
      *skip = true;
    } else {
      error = linux_job_error(errno);
    }
    goto done;
  }
  if (rule != JOB_BASE_SHARED) {
    if (fstat(base_fd, &status) != 0) {
      error = linux_job_error(errno);
      goto done;
    }
    bool usable = rule == JOB_BASE_PRIVATE
                      ? status.st_uid == geteuid() && (status.st_mode & 077) == 0
                      : status.st_uid == 0 && (status.st_mode & 022) == 0;
    if (!usable) {
      *skip = true;
      goto done;
    }
  }
  for (;;) {
    fd = openat(base_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) break;
    if (errno != ENOENT) {
      // A symbolic link or any other object under the name was not made here.
      error = errno == ELOOP || errno == ENOTDIR ? linux_error_of(SYS_EACCES, errno)
                                                 : linux_job_error(errno);
      goto done;
    }
    if (mkdirat(base_fd, name, 0700) == 0 || errno == EEXIST) continue;
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      *skip = true;
    } else {
      error = linux_job_error(errno);
    }
    goto done;
  }
  // A directory that another user made first, or that others may enter, is
  // refused, never used or repaired.
  if (fstat(fd, &status) != 0) {
    error = linux_job_error(errno);
  } else if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
    error = linux_error_of(SYS_EACCES, EACCES);
  }
done:
  if (sys_failed(error) || *skip) {
    linux_close_quietly(fd);
  } else {
    *directory = fd;
  }
  linux_close_quietly(base_fd);
  return error;
}

// The sockets are reached through the directory's /proc/self/fd link, so a
// system without /proc (or with something else mounted there) has no way to
// them. That is told apart from a missing job: EIO, not ENOENT.
static sys_error reachable_through_proc(int directory) {
  char link[64];
  struct stat own;
  struct stat linked;
  snprintf(link, sizeof(link), "/proc/self/fd/%d", directory);
  if (fstat(directory, &own) != 0) return linux_job_error(errno);
  // fstatat, not stat: the glibc floor routes it to the kernel (stat itself
  // is a symbol of glibc 2.33).
  if (fstatat(AT_FDCWD, link, &linked, 0) != 0) return linux_error_of(SYS_EIO, errno);
  if (own.st_dev != linked.st_dev || own.st_ino != linked.st_ino) return linux_error_of(SYS_EIO, 0);
  return SYS_SUCCESS;
}

static sys_error job_directory_find(int* directory) {
  char user_runtime[32];
  snprintf(user_runtime, sizeof(user_runtime), "/run/user/%u", static_cast<unsigned>(geteuid()));
  const char* variable = getenv("XDG_RUNTIME_DIR");
  if (variable != NULL && variable[0] != '/') variable = NULL;
  const struct {
    const char* base;
    int rule;
  } bases[] = {
      {variable, JOB_BASE_PRIVATE},
      {user_runtime, JOB_BASE_PRIVATE},
      {"/run", JOB_BASE_ROOT},
      {"/tmp", JOB_BASE_SHARED},
  };
  for (const auto& candidate : bases) {
    if (candidate.base == NULL) continue;
    bool skip = false;
    sys_error error = job_directory_in(candidate.base, candidate.rule, &skip, directory);
    if (!skip) return error;
  }
  // /tmp is there on every system; a system without it has no place for jobs.
  *directory = -1;
  return linux_error_of(SYS_ENOENT, ENOENT);
}

sys_error linux_job_directory_open(int* directory) {
  sys_error error = job_directory_find(directory);
  if (sys_failed(error)) return error;
  error = reachable_through_proc(*directory);
  if (sys_failed(error)) {
    linux_close_quietly(*directory);
    *directory = -1;
  }
  return error;
}

void linux_job_socket_address(int directory, const char* key, sockaddr_un* address,
                              socklen_t* length) {
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  int used = snprintf(address->sun_path, sizeof(address->sun_path), "/proc/self/fd/%d/%s",
                      directory, key);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(used) + 1);
}

// The private directory of a deletion and the steps around it: its names, its
// making and removal, the move back of an entry that turned out to be another
// object, and the test of who else may rename entries of a parent.
#include "private_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include "errors.h"
#include "file.h"

// Write and search for the owner only: the owner can move an entry in and
// unlink it by its name, but cannot list or watch the directory.
constexpr mode_t LINUX_PRIVATE_MODE = 0300;

// A call the kernel or a filter refuses as unknown: older container runtimes
// answer EPERM for calls they do not know.
static bool call_refused(int error_number) {
  return error_number == ENOSYS || error_number == EPERM;
}

bool linux_same_object(const struct stat* left, const struct stat* right) {
  return left->st_dev == right->st_dev && left->st_ino == right->st_ino &&
         (left->st_mode & S_IFMT) == (right->st_mode & S_IFMT);
}

static bool same_time(const struct timespec* left, const struct timespec* right) {
  return left->tv_sec == right->tv_sec && left->tv_nsec == right->tv_nsec;
}

bool linux_private_unchanged(const struct stat* before, const struct stat* now, uid_t euid) {
  return linux_same_object(before, now) && now->st_uid == euid &&
         (now->st_mode & 07777) == LINUX_PRIVATE_MODE && same_time(&before->st_ctim, &now->st_ctim) &&
         same_time(&before->st_mtim, &now->st_mtim);
}

int linux_rename_fresh(int from_fd, const char* from_name, int to_fd, const char* to_name) {
  if (renameat2(from_fd, from_name, to_fd, to_name, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL (a file system without the flag) is no refusal of the call, and
  // the deletion is not tried another way then.
  if (!call_refused(errno)) return -1;
  return renameat(from_fd, from_name, to_fd, to_name);
}

// getrandom came with Linux 3.17; before it, and under a filter that does not
// know it, the kernel's same pool is read from /dev/urandom.
static bool random_bits(void* bits, size_t size) {
  if (getrandom(bits, size, 0) == static_cast<ssize_t>(size)) return true;
  if (!call_refused(errno)) return false;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ssize_t got = read(fd, bits, size);
  int error_number = errno;
  close(fd);
  errno = got < 0 ? error_number : EIO;
  return got == static_cast<ssize_t>(size);
}

bool linux_random_names(char* outer, char* inner) {
  unsigned long long bits[2];
  if (!random_bits(bits, sizeof(bits))) return false;
  snprintf(outer, LINUX_PRIVATE_NAME_BYTES, ".corvane-delete-%016llx", bits[0]);
  snprintf(inner, LINUX_PRIVATE_NAME_BYTES, "%016llx", bits[1]);
  return true;
}

bool linux_temporary_name(char* name) {
  unsigned long long bits = 0;
  if (!random_bits(&bits, sizeof(bits))) return false;
  snprintf(name, LINUX_PRIVATE_NAME_BYTES, ".corvane-tmp-%016llx", bits);
  return true;
}

sys_error linux_unlink_error(int error_number) {
  if (error_number == ENOTEMPTY || error_number == EEXIST) {
    return linux_error_of(SYS_EIO, error_number);
  }
  return linux_error(error_number);
}

// A private directory left behind is litter in the user's directory, so each
// failed step is tried once more; the first error is the one reported.
sys_error linux_remove_own_directory(int parent_fd, int fd, const char* name) {
  sys_error error = SYS_SUCCESS;
  for (int attempt = 0; attempt < 2; attempt++) {
    struct stat own;
    struct stat named;
    if (fstat(fd, &own) != 0 || fstatat(parent_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!sys_failed(error)) error = linux_error(errno);
      continue;
    }
    if (!linux_same_object(&own, &named)) return linux_error_of(SYS_CHANGED, 0);
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) == 0) return SYS_SUCCESS;
    int error_number = errno;
    if (!sys_failed(error)) error = linux_unlink_error(error_number);
    // What is inside stays inside, safe; trying again cannot change that.
    if (error_number == ENOTEMPTY || error_number == EEXIST) break;
  }
  return error;
}

// Without renameat2 a file goes back by a second link, which cannot replace
// anything, and the first one's unlink; a directory has no such way.
static bool move_back_by_link(int from_fd, const char* from_name, int parent_fd, const char* name) {
  struct stat status;
  if (fstatat(from_fd, from_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode)) {
    return false;
  }
  if (linkat(from_fd, from_name, parent_fd, name, 0) != 0) return false;
  unlinkat(from_fd, from_name, 0);
  return true;
}

bool linux_move_back(int from_fd, const char* from_name, int parent_fd, const char* name) {
  int saved = errno;
  bool moved = false;
  for (int attempt = 0; attempt < 2 && !moved; attempt++) {
    if (renameat2(from_fd, from_name, parent_fd, name, RENAME_NOREPLACE) == 0) {
      moved = true;
    } else if (call_refused(errno)) {
      moved = move_back_by_link(from_fd, from_name, parent_fd, name);
      break;
    } else if (errno == EEXIST || errno == ENOENT) {
      break;
    }
  }
  errno = saved;
  return moved;
}

sys_error linux_make_private_directory(int parent_fd, char* name, char* inner, int* private_fd,
                                       struct stat* status, bool* no_room) {
  *private_fd = -1;
  *no_room = false;
  for (int attempt = 0; attempt < LINUX_PRIVATE_NAME_ATTEMPTS; attempt++) {
    if (!linux_random_names(name, inner)) return linux_error(errno);
    if (mkdirat(parent_fd, name, LINUX_PRIVATE_MODE) != 0) {
      if (errno == EEXIST) continue;
      *no_room = errno == ENOSPC || errno == EDQUOT;
      return linux_error(errno);
    }
    // A path descriptor, since the directory cannot be opened for reading.
    int fd = openat(parent_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      sys_error error = linux_error(errno);
      // Without a descriptor there is nothing to check the name against, but
      // rmdir can only ever remove an empty directory.
      unlinkat(parent_fd, name, AT_REMOVEDIR);
      return error;
    }
    sys_error error = SYS_SUCCESS;
    if (fstat(fd, status) != 0) {
      error = linux_error(errno);
    } else if (status->st_uid != geteuid() || (status->st_mode & 07777) != LINUX_PRIVATE_MODE) {
      // Another user's directory taken in its place, or a umask that took
      // away the owner's own write or search permission.
      error = linux_error_of(SYS_EACCES, EACCES);
    }
    if (sys_failed(error)) {
      linux_remove_own_directory(parent_fd, fd, name);
      linux_close_quietly(fd);
      return error;
    }
    *private_fd = fd;
    return SYS_SUCCESS;
  }
  return linux_error_of(SYS_EIO, EEXIST);
}

// Another owner, or write permission for group or others (even with the
// sticky bit, since the entry may belong to someone else). POSIX ACLs need no
// reading of their own: a named user or group gets write access only through
// the ACL mask, and the mask is what the group bits show.
bool linux_others_may_write(int parent_fd) {
  struct stat status;
  if (fstat(parent_fd, &status) != 0) return true;
  return status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Inner names of a kept directory are a per-directory random start counted
// up: only this process's deletions ever use the directory, one at a time,
// and each checks it empty first, so a name is never met twice; nobody else
// can enter it to learn one.
static void next_inner_name(linux_kept_directory* kept, char* inner) {
  snprintf(inner, LINUX_PRIVATE_NAME_BYTES, "%016llx", kept->serial++);
}

sys_error linux_kept_directory_ready(sys_file* parent, uid_t euid, char* inner, int* private_fd,
                                     bool* no_room) {
  *no_room = false;
  *private_fd = -1;
  // Apart from the record, so that the record of a handle nothing is deleted
  // through stays small.
  if (parent->kept == NULL) {
    parent->kept = static_cast<linux_kept_directory*>(calloc(1, sizeof(linux_kept_directory)));
    if (parent->kept == NULL) return linux_error(ENOMEM);
    parent->kept->fd = -1;
  }
  linux_kept_directory* kept = parent->kept;
  if (kept->fd >= 0) {
    struct stat now;
    // Its times move with every rename in or out, a chmod, a chown, and its
    // removal (which also leaves it no link): unchanged since the last
    // deletion emptied it means still empty and still as made.
    if (fstat(kept->fd, &now) == 0 && now.st_nlink > 0 &&
        linux_private_unchanged(&kept->status, &now, euid)) {
      next_inner_name(kept, inner);
      *private_fd = kept->fd;
      return SYS_SUCCESS;
    }
    linux_drop_kept_directory(parent);
  }
  char first_inner[LINUX_PRIVATE_NAME_BYTES];
  sys_error error = linux_make_private_directory(parent->fd, kept->name, first_inner, &kept->fd,
                                                 &kept->status, no_room);
  if (sys_failed(error)) return error;
  kept->serial = strtoull(first_inner, NULL, 16);
  next_inner_name(kept, inner);
  *private_fd = kept->fd;
  return SYS_SUCCESS;
}

void linux_kept_directory_release(sys_file* parent, bool empty) {
  linux_kept_directory* kept = parent->kept;
  if (!empty) {
    // The entry could not go back: it stays inside, and so does the
    // directory, as a directory of a single deletion would (README).
    linux_close_quietly(kept->fd);
    kept->fd = -1;
  } else if (fstat(kept->fd, &kept->status) != 0) {
    linux_drop_kept_directory(parent);
  }
  __atomic_clear(&parent->kept_busy, __ATOMIC_RELEASE);
}

void linux_drop_kept_directory(sys_file* parent) {
  linux_kept_directory* kept = parent->kept;
  linux_remove_own_directory(parent->fd, kept->fd, kept->name);
  linux_close_quietly(kept->fd);
  kept->fd = -1;
}

// Giving a temporary file its name, and moving an entry. Linux has no rename
// by descriptor, so each step goes by name and is then checked against the
// held descriptors: a publication over an entry exchanges the two names and
// deletes the old entry with the confirmation of a removal (delete.cc); a
// move is confirmed by finding the held object under its new name.
// docs/writing.md has the why and what a process of the same user can do.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"
#include "file.h"
#include "private_dir.h"
#include "write.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

static sys_error changed(int error_number) { return linux_error_of(SYS_CHANGED, error_number); }

// A call the kernel or a filter refuses as unknown (before Linux 3.15, or an
// older container runtime's EPERM), or a file system that does not know the
// flag asked for (EINVAL).
static bool flag_refused(int error_number) {
  return error_number == ENOSYS || error_number == EPERM || error_number == EINVAL;
}

// The failure of a rename or link that names a new entry.
static sys_error naming_error(int error_number) {
  if (error_number == EEXIST || error_number == ENOTEMPTY) {
    return linux_error_of(SYS_EXISTS, error_number);
  }
  if (error_number == EXDEV) return linux_error_of(SYS_CROSS_DEVICE, error_number);
  return linux_write_error(error_number);
}

// True when name in dir_fd is, right now, the object behind fd.
static bool names_object(int dir_fd, const char* name, int fd) {
  struct stat named;
  struct stat held;
  return fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         linux_same_object(&named, &held);
}

// Gives a file without a name (O_TMPFILE) the name name; a link never
// replaces anything. /proc reaches the very object; without /proc, the
// descriptor itself is linked, which the kernel allows to privileged
// processes only (before Linux 6.10, to every owner after).
static int link_unnamed(int fd, int dir_fd, const char* name) {
  char proc_path[64];
  snprintf(proc_path, sizeof(proc_path), "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, proc_path, dir_fd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return linkat(fd, "", dir_fd, name, AT_EMPTY_PATH);
}

// Moves from_name to to_name, never over anything: RENAME_NOREPLACE, or where
// that is refused, a second link (which cannot replace) and the first one's
// unlink, for what is no directory. 0, or -1 with errno set.
static int move_without_replacing(int from_fd, const char* from_name, int to_fd,
                                  const char* to_name, bool is_directory) {
  if (renameat2(from_fd, from_name, to_fd, to_name, RENAME_NOREPLACE) == 0) return 0;
  if (!flag_refused(errno)) return -1;
  // A directory has no second link and plain renameat could replace an empty
  // directory at to_name, so it is refused rather than moved by a rename
  // that might replace.
  if (is_directory) {
    errno = ENOSYS;
    return -1;
  }
  if (linkat(from_fd, from_name, to_fd, to_name, 0) != 0) return -1;
  unlinkat(from_fd, from_name, 0);
  return 0;
}

sys_error sys_publish_new(sys_file* file, sys_file* dir, const sys_name* name) {
  const char* bytes = name->encoded;
  sys_error error = SYS_SUCCESS;
  if (file->name == NULL) {
    if (link_unnamed(file->fd, dir->fd, bytes) != 0) error = naming_error(errno);
  } else if (move_without_replacing(file->parent_fd, file->name, dir->fd, bytes, false) != 0) {
    error = errno == ENOENT ? changed(ENOENT) : naming_error(errno);
  } else if (!names_object(dir->fd, bytes, file->fd)) {
    // Another object was renamed to the temporary name meanwhile (only a
    // process of the same user can): it stands under the name now, which is
    // reported, never passed off as the file.
    error = changed(0);
  } else {
    linux_file_forget_name(file);
  }
  return error;
}

// Gives the new file a random name in dir, beside the entry it is to replace,
// so that one exchange can swap the two.
static sys_error stage_beside(sys_file* file, int dir_fd, char* staged) {
  for (int attempt = 0; attempt < LINUX_PRIVATE_NAME_ATTEMPTS; attempt++) {
    if (!linux_temporary_name(staged)) return linux_error(errno);
    int result = file->name == NULL ? link_unnamed(file->fd, dir_fd, staged)
                                    : move_without_replacing(file->parent_fd, file->name, dir_fd,
                                                             staged, false);
    if (result == 0) {
      linux_file_forget_name(file);
      return SYS_SUCCESS;
    }
    if (errno != EEXIST) return naming_error(errno);
  }
  return linux_error_of(SYS_EIO, EEXIST);
}

// Where no exchange can be made: the compared entry is deleted first, with a
// removal's confirmation, and the new file then takes the free name without
// replacing anything. Readers can find the name missing in between.
static sys_error publish_in_two_steps(sys_file* file, int dir_fd, const char* staged,
                                      const char* name, sys_file* target) {
  sys_error error = linux_delete_entry(target->fd, target->parent, dir_fd, name);
  if (sys_failed(error)) return error;
  if (move_without_replacing(dir_fd, staged, dir_fd, name, false) != 0) {
    // The old entry is gone as asked, but something took the free name first.
    return errno == EEXIST ? changed(EEXIST) : naming_error(errno);
  }
  return names_object(dir_fd, name, file->fd) ? SYS_SUCCESS : changed(0);
}

sys_error sys_publish_over(sys_file* file, sys_file* dir, const sys_name* name,
                           sys_file* target) {
  const char* bytes = name->encoded;
  char staged[LINUX_PRIVATE_NAME_BYTES];
  sys_error error = stage_beside(file, dir->fd, staged);
  if (sys_failed(error)) goto done;
  if (renameat2(dir->fd, staged, dir->fd, bytes, RENAME_EXCHANGE) != 0) {
    int error_number = errno;
    if (flag_refused(error_number)) {
      error = publish_in_two_steps(file, dir->fd, staged, bytes, target);
      if (!sys_failed(error)) goto done;
    } else {
      error = error_number == ENOENT ? changed(ENOENT) : naming_error(error_number);
    }
    // The new file is not published: its staged name goes, by the same
    // confirmation, and only while it still names the file.
    linux_delete_entry(file->fd, dir, dir->fd, staged);
    goto done;
  }
  // The name now leads to the new file and the staged name to what the name
  // held; that is deleted only if it is the compared entry, which a removal's
  // confirmation makes sure of.
  error = linux_delete_entry(target->fd, dir, dir->fd, staged);
  if (sys_failed(error)) {
    // Another object stood under the name, or the old one could not be
    // deleted: the exchange is undone, so the name leads to what it held,
    // and the new file's staged name goes.
    int saved = errno;
    if (renameat2(dir->fd, staged, dir->fd, bytes, RENAME_EXCHANGE) == 0) {
      linux_delete_entry(file->fd, dir, dir->fd, staged);
    }
    errno = saved;
  }
done:
  return error;
}

// True when the directory behind to_fd is the one described by self, or lies
// below it: the walk up by ".." ends at the root, whose ".." is itself.
static bool below_itself(int to_fd, const struct stat* self) {
  int fd = fcntl(to_fd, F_DUPFD_CLOEXEC, 0);
  bool below = false;
  for (int depth = 0; fd >= 0 && depth < 4096; depth++) {
    struct stat here;
    if (fstat(fd, &here) != 0) break;
    if (linux_same_object(&here, self)) {
      below = true;
      break;
    }
    int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat parent;
    bool at_root = up < 0 || fstat(up, &parent) != 0 || linux_same_object(&parent, &here);
    linux_close_quietly(fd);
    fd = at_root ? -1 : up;
    if (at_root) linux_close_quietly(up);
  }
  linux_close_quietly(fd);
  return below;
}

sys_error sys_rename(sys_file* entry, sys_file* to_dir, const sys_name* to_name) {
  const char* bytes = to_name->encoded;
  struct stat self;
  sys_error error = SYS_SUCCESS;
  // Only a handle opened for removal knows where its entry lives.
  if (entry->parent_fd < 0 || entry->name == NULL) return linux_error_of(SYS_EACCES, EBADF);
  if (fstat(entry->fd, &self) != 0) return linux_error(errno);
  bool is_directory = S_ISDIR(self.st_mode);
  if (is_directory && below_itself(to_dir->fd, &self)) {
    error = linux_error_of(SYS_INTO_ITSELF, EINVAL);
  } else if (move_without_replacing(entry->parent_fd, entry->name, to_dir->fd, bytes,
                                    is_directory) != 0) {
    int error_number = errno;
    if (error_number == ENOENT) {
      error = changed(ENOENT);
    } else if (error_number == EINVAL && is_directory) {
      error = linux_error_of(SYS_INTO_ITSELF, EINVAL);
    } else {
      error = naming_error(error_number);
    }
  } else if (!names_object(to_dir->fd, bytes, entry->fd)) {
    // The name led to another object by the time of the move (a racer renamed
    // it there): it goes back, never over anything, and nothing is reported
    // moved.
    linux_move_back(to_dir->fd, bytes, entry->parent_fd, entry->name);
    error = changed(0);
  }
  return error;
}

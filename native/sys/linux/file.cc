// The record of an open object, and the one way a descriptor for I/O is made
// from the descriptor that pins it.
#include "file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "errors.h"
#include "private_dir.h"

sys_error linux_file_new(int fd, mode_t type, bool readable, sys_file* parent, const char* name,
                         bool with_delete, bool for_reading, sys_file** file) {
  *file = NULL;
  sys_file* made = static_cast<sys_file*>(calloc(1, sizeof(sys_file)));
  if (made == NULL) {
    linux_close_quietly(fd);
    return linux_error(ENOMEM);
  }
  made->fd = fd;
  made->io_fd = readable ? fd : -1;
  made->type = type;
  made->parent_fd = -1;
  made->reopen_fd = -1;
  if (!with_delete && for_reading) {
    made->reopen_fd = fcntl(parent->fd, F_DUPFD_CLOEXEC, 0);
    if (made->reopen_fd < 0) {
      sys_error error = linux_error(errno);
      sys_close_file(made);
      return error;
    }
    made->name = strdup(name);
    if (made->name == NULL) {
      sys_close_file(made);
      return linux_error(ENOMEM);
    }
  }
  if (with_delete) {
    // Borrowed, not duplicated: a handle opened for deletion lives only
    // within the call that deletes through it, while its parent is held.
    made->parent = parent;
    made->parent_fd = parent->fd;
    made->name = strdup(name);
    if (made->name == NULL) {
      sys_close_file(made);
      return linux_error(ENOMEM);
    }
  }
  *file = made;
  return SYS_SUCCESS;
}

void linux_file_forget_name(sys_file* file) {
  if (file->owns_parent_fd) linux_close_quietly(file->parent_fd);
  file->owns_parent_fd = false;
  file->parent_fd = -1;
  free(file->name);
  file->name = NULL;
}

void linux_file_note_status(sys_file* file, const struct stat* status) {
  file->type = status->st_mode & S_IFMT;
  file->status_seen = true;
  file->dev = status->st_dev;
  file->ino = status->st_ino;
  file->uid = status->st_uid;
  file->mode = status->st_mode;
  file->nlink = status->st_nlink;
}

sys_error linux_file_type(sys_file* file, mode_t* type) {
  if (file->type == 0) {
    struct stat status;
    if (fstat(file->fd, &status) != 0) return linux_error(errno);
    linux_file_note_status(file, &status);
  }
  *type = file->type;
  return SYS_SUCCESS;
}

// The pinned object's status, to compare a reopened descriptor with.
static bool same_regular_file(int path_fd, int fd) {
  struct stat first;
  struct stat second;
  return fstat(path_fd, &first) == 0 && fstat(fd, &second) == 0 &&
         second.st_dev == first.st_dev && second.st_ino == first.st_ino && S_ISREG(second.st_mode);
}

// Without /proc, the name the file was opened by, relative to a descriptor of
// the directory it was opened in, reopened only while it still leads to the
// pinned object (looked at before the open, so that nothing else is opened in
// the usual case, and after it, which decides). O_NONBLOCK keeps a FIFO that a
// racer renamed in between from stopping the call; O_NOFOLLOW a link.
static sys_error reopen_by_name(sys_file* file, int* io_fd) {
  struct stat pinned;
  struct stat named;
  int parent_fd = file->reopen_fd >= 0 ? file->reopen_fd : file->parent_fd;
  if (parent_fd < 0 || file->name == NULL) return linux_error(EOPNOTSUPP);
  if (fstat(file->fd, &pinned) != 0) return linux_error(errno);
  if (fstatat(parent_fd, file->name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != pinned.st_dev || named.st_ino != pinned.st_ino) {
    return linux_error(ESTALE);
  }
  int fd = openat(parent_fd, file->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return linux_error(errno == ENOENT ? ESTALE : errno);
  if (!same_regular_file(file->fd, fd)) {
    linux_close_quietly(fd);
    return linux_error(ESTALE);
  }
  *io_fd = fd;
  return SYS_SUCCESS;
}

// /proc reopens the very object behind an O_PATH descriptor, wherever it has
// been renamed: a reopen by name could meet whatever was renamed there
// meanwhile. The identity check guards against a /proc that is not the
// kernel's. Where /proc is not mounted, the file is reopened by its name.
static sys_error reopen_regular_file(sys_file* file, int* io_fd) {
  char proc_path[64];
  snprintf(proc_path, sizeof(proc_path), "/proc/self/fd/%d", file->fd);
  int fd = open(proc_path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return reopen_by_name(file, io_fd);
    return linux_error(errno);
  }
  if (!same_regular_file(file->fd, fd)) {
    linux_close_quietly(fd);
    return linux_error(ESTALE);
  }
  *io_fd = fd;
  return SYS_SUCCESS;
}

sys_error linux_file_io_fd(sys_file* file, int* io_fd) {
  *io_fd = -1;
  if (file->io_fd >= 0) {
    *io_fd = file->io_fd;
    return SYS_SUCCESS;
  }
  mode_t type = 0;
  sys_error error = linux_file_type(file, &type);
  if (sys_failed(error)) return error;
  int fd = -1;
  if (type == S_IFDIR) {
    // "." never leaves the directory it is resolved in, so this is the same
    // directory, opened for listing.
    fd = openat(file->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return linux_error(errno);
  } else if (type == S_IFREG) {
    error = reopen_regular_file(file, &fd);
    if (sys_failed(error)) return error;
  } else {
    return linux_error(ENOTDIR);
  }
  file->io_fd = fd;
  *io_fd = fd;
  return SYS_SUCCESS;
}

void sys_close_file(sys_file* file) {
  if (file == NULL) return;
  // Nothing a close reports can be acted on: Linux releases the descriptor
  // whatever it says, so errno is kept for whoever reports an earlier error.
  if (file->io_fd != file->fd) linux_close_quietly(file->io_fd);
  // Deletions through this handle may have kept a private directory in it.
  if (file->kept != NULL) {
    if (file->kept->fd >= 0) linux_drop_kept_directory(file);
    free(file->kept);
  }
  linux_close_quietly(file->fd);
  if (file->owns_parent_fd) linux_close_quietly(file->parent_fd);
  linux_close_quietly(file->reopen_fd);
  free(file->name);
  free(file);
}

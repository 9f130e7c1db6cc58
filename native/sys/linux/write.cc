// Making new entries relative to a held directory and writing them: each is
// made with a call that fails on any existing name, a link or dangling link
// included, and is opened as itself, so nothing is ever written through a
// link. A temporary file has no name at all where the file system has
// O_TMPFILE, and a random "." name made with O_EXCL elsewhere.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"
#include "file.h"
#include "private_dir.h"
#include "write.h"

// From the kernel's uapi, for headers older than Linux 3.11.
#ifndef O_TMPFILE
#define O_TMPFILE (020000000 | O_DIRECTORY)
#endif

// The permissions asked for, less the process's umask, as fs gives them.
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr mode_t NEW_DIRECTORY_MODE = 0777;

sys_error linux_write_error(int error_number) {
  if (error_number == ENOSPC || error_number == EDQUOT) {
    return linux_error_of(SYS_NO_SPACE, error_number);
  }
  return linux_error(error_number);
}

// The failure of a call that makes a name: a name that is taken (by anything,
// a dangling link too) is a refusal of its own.
static sys_error create_error(int error_number) {
  if (error_number == EEXIST) return linux_error_of(SYS_EXISTS, error_number);
  return linux_write_error(error_number);
}

// A new entry that the call could not hand over is taken away again, only
// while its name still leads to the object made (a file) or, for a directory,
// by rmdir, which only ever removes an empty one.
static void undo_create(int dir_fd, const char* name, const struct stat* made) {
  int saved = errno;
  struct stat named;
  if (made == NULL) {
    unlinkat(dir_fd, name, AT_REMOVEDIR);
  } else if (fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
             linux_same_object(made, &named)) {
    unlinkat(dir_fd, name, 0);
  }
  errno = saved;
}

sys_error sys_create_directory(sys_file* dir, const sys_name* name, sys_file** file) {
  const char* bytes = name->encoded;
  sys_file* made = NULL;
  struct stat status;
  sys_error error = SYS_SUCCESS;
  *file = NULL;
  if (mkdirat(dir->fd, bytes, NEW_DIRECTORY_MODE) != 0) {
    error = create_error(errno);
    goto done;
  }
  {
    // mkdirat gives no descriptor, so the name is opened again, as itself:
    // whatever took its place meanwhile must be a directory of this user,
    // not a link.
    int fd = openat(dir->fd, bytes, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int error_number = errno;
      if (error_number == ENOTDIR || error_number == ELOOP) {
        error = linux_error_of(SYS_EXISTS, error_number);
      } else {
        error = linux_error(error_number);
        undo_create(dir->fd, bytes, NULL);
      }
      goto done;
    }
    error = linux_file_new(fd, S_IFDIR, true, NULL, NULL, false, false, &made);
    if (sys_failed(error)) {
      undo_create(dir->fd, bytes, NULL);
      goto done;
    }
  }
  // No mount check: no directory that mkdirat just made is the root of a
  // mount, and a mount point cannot be renamed into its place (EBUSY); only
  // root could mount over it meanwhile, and root is no boundary here.
  if (fstat(made->fd, &status) != 0) {
    error = linux_error(errno);
    undo_create(dir->fd, bytes, NULL);
  } else if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
    error = linux_error_of(SYS_EXISTS, EEXIST);
  } else {
    linux_file_note_status(made, &status);
  }
  if (sys_failed(error)) {
    sys_close_file(made);
    goto done;
  }
  *file = made;
done:
  return error;
}

sys_error sys_create_file(sys_file* dir, const sys_name* name, sys_file** file) {
  const char* bytes = name->encoded;
  struct stat status;
  sys_error error = SYS_SUCCESS;
  *file = NULL;
  // O_EXCL fails on any existing name, a link included, without following
  // it; O_NOFOLLOW is said once more for readers of the call.
  int fd = openat(dir->fd, bytes, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                  NEW_FILE_MODE);
  if (fd < 0) {
    error = create_error(errno);
  } else if (fstat(fd, &status) != 0) {
    // Nothing to compare the name with: the file was made by O_EXCL an
    // instant ago, empty, and goes by its name.
    error = linux_error(errno);
    linux_close_quietly(fd);
    unlinkat(dir->fd, bytes, 0);
  } else {
    error = linux_file_new(fd, S_IFREG, true, NULL, NULL, false, false, file);
    if (sys_failed(error)) undo_create(dir->fd, bytes, &status);
  }
  return error;
}

// File systems without O_TMPFILE refuse it with EOPNOTSUPP (or EISDIR, on a
// kernel before 3.11 that reads the flag as O_DIRECTORY alone); a filter
// may refuse the flag with EINVAL.
static bool unnamed_unsupported(int error_number) {
  return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL ||
         error_number == ENOSYS;
}

// The fallback: a random name beginning with ".", made with O_EXCL, so that
// it never opens anything that was there. The file record keeps the name and
// its directory, since the name is what a publication moves and a close
// removes.
static sys_error create_named_temporary(sys_file* dir, sys_file** file) {
  char name[LINUX_PRIVATE_NAME_BYTES];
  for (int attempt = 0; attempt < LINUX_PRIVATE_NAME_ATTEMPTS; attempt++) {
    if (!linux_temporary_name(name)) return linux_error(errno);
    int fd = openat(dir->fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                    NEW_FILE_MODE);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return linux_write_error(errno);
    }
    sys_file* made = NULL;
    sys_error error = linux_file_new(fd, S_IFREG, true, NULL, NULL, false, false, &made);
    if (!sys_failed(error)) {
      made->parent_fd = fcntl(dir->fd, F_DUPFD_CLOEXEC, 0);
      made->owns_parent_fd = made->parent_fd >= 0;
      made->name = made->parent_fd >= 0 ? strdup(name) : NULL;
      if (made->parent_fd < 0 || made->name == NULL) {
        error = linux_error(made->parent_fd < 0 ? errno : ENOMEM);
        sys_close_file(made);
        made = NULL;
      }
    }
    // Without a record nothing would ever remove the name, so it goes at
    // once; the file was made an instant ago and nobody else has its name.
    if (sys_failed(error)) unlinkat(dir->fd, name, 0);
    *file = made;
    return error;
  }
  return linux_error_of(SYS_EIO, EEXIST);
}

sys_error sys_create_temporary(sys_file* dir, sys_file** file) {
  *file = NULL;
  int fd = openat(dir->fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, NEW_FILE_MODE);
  if (fd >= 0) return linux_file_new(fd, S_IFREG, true, NULL, NULL, false, false, file);
  if (!unnamed_unsupported(errno)) return linux_write_error(errno);
  return create_named_temporary(dir, file);
}

sys_error sys_discard_temporary(sys_file* file) {
  // An unnamed file goes with its last descriptor.
  if (file->parent_fd < 0 || file->name == NULL) return SYS_SUCCESS;
  sys_error error = linux_delete_entry(file->fd, NULL, file->parent_fd, file->name);
  linux_file_forget_name(file);
  return error;
}

sys_error sys_write_at(sys_file* file, uint64_t offset, const unsigned char* bytes, size_t count,
                       size_t* done) {
  *done = 0;
  // Only a file this module made is ever written, and its descriptor was
  // opened for writing; any other has no writing descriptor at all.
  if (file->io_fd < 0 || file->io_fd != file->fd) return linux_error_of(SYS_EACCES, EBADF);
  ssize_t put;
  do {
    put = pwrite(file->fd, bytes, count, static_cast<off_t>(offset));
  } while (put < 0 && errno == EINTR);
  if (put < 0) return linux_write_error(errno);
  *done = static_cast<size_t>(put);
  return SYS_SUCCESS;
}

sys_error sys_sync(sys_file* file) {
  int result;
  do {
    result = fsync(file->fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? SYS_SUCCESS : linux_write_error(errno);
}

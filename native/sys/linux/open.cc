// Opening roots by path and children by one component relative to an open
// directory, never following a link in the final component and never opening
// a FIFO or device for I/O.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "errors.h"
#include "file.h"
#include "mount.h"
#include "names.h"

// The descriptor for reading is made later, so whether reading is allowed is
// asked of the object now, through the pinned descriptor, and a denied read
// fails the open rather than the first read. Kernels without faccessat2 make
// the reading descriptor at once instead.
static sys_error check_read_access(sys_file* file) {
  if (syscall(SYS_faccessat2, file->fd, "", R_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) {
    return SYS_SUCCESS;
  }
  // ENOSYS before Linux 5.8; EPERM from a container's filter that does not
  // know the call (a read check never asks for the write that EPERM refuses).
  if (errno != ENOSYS && errno != EPERM) return linux_error(errno);
  int io_fd = -1;
  sys_error error = linux_file_io_fd(file, &io_fd);
  // What is neither a directory nor a regular file is never read, so it has
  // no read permission to check.
  if (sys_failed(error) && error.system == ENOTDIR) return SYS_SUCCESS;
  return error;
}

// The bytes of a name that sys_name_prepare made; a name made otherwise names
// nothing that can be opened.
static sys_error name_for_open(const sys_name* name, char** bytes) {
  *bytes = name->encoded;
  return name->encoded != NULL ? SYS_SUCCESS : linux_error_of(SYS_EIO, EINVAL);
}

sys_error sys_open_root(const sys_name* path, sys_file** file) {
  char* bytes = NULL;
  int fd = -1;
  sys_file* made = NULL;
  *file = NULL;
  sys_error error = name_for_open(path, &bytes);
  if (sys_failed(error)) goto done;
  if (bytes[0] == '\0') {
    error = linux_error(ENOENT);
    goto done;
  }
  {
    // A trailing separator would make the kernel follow a link in the final
    // component, which is opened as itself; the root "/" keeps its one. The
    // bytes are the request's own, made for this open.
    size_t length = strlen(bytes);
    while (length > 1 && bytes[length - 1] == '/') bytes[--length] = '\0';
  }
  // Every component but the last resolves as the kernel resolves it, ".."
  // after a link included; the last is opened as itself. One open for a
  // directory: O_DIRECTORY refuses anything else before it is opened, so a
  // FIFO or device is never opened for I/O, O_NOFOLLOW refuses a link, and
  // reading it is checked by the open itself.
  fd = open(bytes, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    error = linux_file_new(fd, S_IFDIR, true, NULL, NULL, false, false, &made);
    if (sys_failed(error)) goto done;
    *file = made;
    goto done;
  }
  if (errno != ENOTDIR && errno != ELOOP) {
    error = linux_error(errno);
    goto done;
  }
  // No directory there, or no path to one: opened as a path, what is there
  // is seen and refused by the caller, and a path that leads nowhere fails
  // as before.
  fd = open(bytes, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = linux_error(errno);
    goto done;
  }
  error = linux_file_new(fd, 0, false, NULL, NULL, false, false, &made);
  if (sys_failed(error)) goto done;
  error = check_read_access(made);
  if (sys_failed(error)) {
    sys_close_file(made);
    goto done;
  }
  *file = made;
done:
  return error;
}

// One statx of the opened object says whether it is the root of another mount
// and what it is (kept in the record); kernels without the mount-root
// attribute ask as mount.cc does.
static sys_error mount_root_and_kind(sys_file* dir, sys_file* made, bool* mount_root) {
  struct statx seen;
  *mount_root = false;
  if (linux_statx(made->fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
                  STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO, &seen) == 0) {
    struct stat status;
    memset(&status, 0, sizeof(status));
    status.st_dev = makedev(seen.stx_dev_major, seen.stx_dev_minor);
    status.st_ino = seen.stx_ino;
    status.st_mode = seen.stx_mode;
    status.st_nlink = seen.stx_nlink;
    status.st_uid = seen.stx_uid;
    linux_file_note_status(made, &status);
    if (linux_statx_mount_root(&seen, mount_root)) return SYS_SUCCESS;
  } else if (errno != ENOSYS && errno != EPERM) {
    return linux_error(errno);
  }
  return linux_is_mount_root(dir->fd, made->fd, mount_root);
}

// A directory open that failed with ENOTDIR or ELOOP: the entry is no
// directory (a link is none either), unless dir itself is none, when the
// path is not found, as for any other component on the way.
static sys_error not_a_directory(sys_file* dir, int error_number) {
  mode_t dir_type = 0;
  linux_file_type(dir, &dir_type);
  if (error_number == ENOTDIR && dir_type != S_IFDIR) return linux_error_of(SYS_ENOENT, ENOTDIR);
  return linux_error_of(SYS_EIO, error_number);
}

sys_error sys_open_child(sys_file* dir, const sys_name* name, bool as_directory,
                         sys_child_access access, sys_file** file) {
  char* bytes = NULL;
  int fd = -1;
  sys_file* made = NULL;
  bool with_delete = access != SYS_CHILD_READ;
  bool mount_root = false;
  *file = NULL;
  sys_error error = name_for_open(name, &bytes);
  if (sys_failed(error)) goto done;
  if (as_directory) {
    // O_DIRECTORY refuses anything else before it is opened, so this one call
    // opens the directory for listing and never opens a FIFO or device.
    fd = openat(dir->fd, bytes, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int error_number = errno;
      error = error_number == ENOTDIR || error_number == ELOOP ? not_a_directory(dir, error_number)
                                                              : linux_error(error_number);
      goto done;
    }
    error = linux_file_new(fd, S_IFDIR, true, dir, bytes, with_delete, false, &made);
    if (sys_failed(error)) goto done;
  } else {
    fd = openat(dir->fd, bytes, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      error = linux_error(errno);
      goto done;
    }
    // A file opened to be read keeps its directory and name as well: without
    // /proc they are the only way to reopen it for that.
    error = linux_file_new(fd, 0, false, dir, bytes, with_delete, access == SYS_CHILD_READ, &made);
    if (sys_failed(error)) goto done;
    // An entry opened only to be removed is never read.
    if (access != SYS_CHILD_REMOVE) error = check_read_access(made);
    if (sys_failed(error)) {
      sys_close_file(made);
      goto done;
    }
  }
  // The root of another mount is refused as Windows refuses a mounted folder:
  // a bind mount of the same file system does not even change the device.
  // The same statx gives the kind that the caller checks next.
  error = mount_root_and_kind(dir, made, &mount_root);
  if (!sys_failed(error) && mount_root) error = linux_error_of(SYS_MOUNT, EXDEV);
  if (sys_failed(error)) {
    sys_close_file(made);
    goto done;
  }
  *file = made;
done:
  return error;
}

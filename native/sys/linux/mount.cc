// Mount roots among children: a bind mount of the same file system keeps the
// device number, so statx's mount-root attribute is asked first; kernels
// without it compare the mount IDs that /proc's fdinfo shows, and without
// /proc the device numbers.
#include "mount.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "errors.h"

// From the kernel's uapi, for headers older than the attribute.
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

int linux_statx(int dir_fd, const char* name, int flags, unsigned int mask, struct statx* status) {
  return static_cast<int>(syscall(SYS_statx, dir_fd, name, flags, mask, status));
}

bool linux_statx_mount_root(const struct statx* status, bool* mount_root) {
  if ((status->stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) return false;
  *mount_root = (status->stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return true;
}

// The "mnt_id:" line of /proc/self/fdinfo/fd (kernel 3.15 and later); false
// when there is none to read.
static bool fdinfo_mount_id(int fd, long* mount_id) {
  char path[64];
  char text[512];
  snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
  int info = open(path, O_RDONLY | O_CLOEXEC);
  if (info < 0) return false;
  ssize_t got = read(info, text, sizeof(text) - 1);
  linux_close_quietly(info);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* line = strstr(text, "mnt_id:");
  if (line == NULL) return false;
  *mount_id = strtol(line + strlen("mnt_id:"), NULL, 10);
  return true;
}

sys_error linux_is_mount_root(int dir_fd, int fd, bool* mount_root) {
  struct statx status;
  *mount_root = false;
  if (linux_statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &status) == 0) {
    if (linux_statx_mount_root(&status, mount_root)) return SYS_SUCCESS;
  } else if (errno != ENOSYS && errno != EPERM) {
    return linux_error(errno);
  }
  long dir_mount = 0;
  long child_mount = 0;
  if (fdinfo_mount_id(dir_fd, &dir_mount) && fdinfo_mount_id(fd, &child_mount)) {
    *mount_root = dir_mount != child_mount;
    return SYS_SUCCESS;
  }
  struct stat dir_status;
  struct stat child_status;
  if (fstat(dir_fd, &dir_status) != 0 || fstat(fd, &child_status) != 0) return linux_error(errno);
  *mount_root = dir_status.st_dev != child_status.st_dev;
  return SYS_SUCCESS;
}

// Telling the root of another mount: what statx says of it, or, on kernels
// before 5.8, the mount ID of /proc's fdinfo or the device number.
#ifndef CORVANE_SYS_LINUX_MOUNT_H
#define CORVANE_SYS_LINUX_MOUNT_H

#include <stdint.h>
#include <sys/stat.h>

#include "../sys.h"

// The kernel's statx, called directly: its C library function is newer than
// the glibc floor. -1 with errno set on failure.
int linux_statx(int dir_fd, const char* name, int flags, unsigned int mask, struct statx* status);

// True when the status statx gave says by itself whether the object is the
// root of its mount (kernel 5.8 and later); *mount_root is then set.
bool linux_statx_mount_root(const struct statx* status, bool* mount_root);

// Whether the object behind fd, opened in dir_fd, is the root of another
// mount than dir_fd's.
sys_error linux_is_mount_root(int dir_fd, int fd, bool* mount_root);

#endif
